// WebKit side of the resource handlers: a URI scheme whose requests are
// answered through a scheme handler factory. The page's http://timecapsule/...
// requests arrive here rewritten to "<scheme>://timecapsule/...".
#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "ResourceHandler.h"

// Whether the request's body may be read. Reading some bodies (blobs) can
// bring WebKit down, so only requests the caller vouches for are read.
using BodyVouchPredicate = bool (*)(WebKitURISchemeRequest* request);

// Requests the predicate does not vouch for (all of them while it is null)
// are declined with an error. Must be called on the main thread.
void RegisterTimeCapsuleScheme(WebKitWebContext* context, const char* scheme,
                               std::shared_ptr<const SchemeHandlerFactory> factory,
                               BodyVouchPredicate bodyIsVouched = nullptr);

// "<scheme>:rest" -> "http:rest", so routing sees the page's original host;
// any other URL is returned unchanged.
std::string TranslateSchemeUrl(const char* uri, const char* scheme);

// The largest request body read. A larger one is answered at once, before
// anything reaches the tunnel, with status 413 and this text (a time-out is
// 500 "TIMEOUT.").
inline constexpr size_t kMaxRequestBodyBytes = size_t{64} << 20;
inline constexpr int kRequestTooLargeStatus = 413;
inline constexpr char kRequestTooLargeText[] = "request body over 67108864 bytes";
