// The UI process's side of the request bodies: the web process sends each
// time-capsule request's bytes as a message just ahead of the request, and
// the scheme handler takes them by the request's id. WebKit is never asked
// for a body: one that holds a blob brings its UI process down, and a page
// can shape a body in ways nothing here could check.
#pragma once

#include <webkit2/webkit2.h>

#include <cstdint>
#include <vector>

// Keeps the bodies the web processes of this context send. Main thread.
void WatchRequestBodies(WebKitWebContext* context);

// What the web process sent for a request: its bytes, or word that the body
// was over kMaxRequestBodyBytes (the bytes stayed there).
struct SentBody {
  enum class Kind { kNone, kBytes, kTooLarge };
  Kind kind = Kind::kNone;
  std::vector<uint8_t> bytes;
};

// What this request's own page sent for it, once; kNone when the request
// names no id, or one with nothing from that page.
SentBody TakeRequestBody(WebKitURISchemeRequest* request);
