// WebKit side of the resource handlers: a URI scheme whose requests are
// answered through a scheme handler factory. The page's http://timecapsule/...
// requests arrive here rewritten to "<scheme>://timecapsule/...".
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "ResourceHandler.h"

// Requests whose handler takes a body get the bytes their web process sent
// beside them (RequestBodies.h), and are declined without. Main thread.
void RegisterTimeCapsuleScheme(WebKitWebContext* context, const char* scheme,
                               CefRefPtr<SchemeHandlerFactory> factory);

// "<scheme>:rest" -> "http:rest", so routing sees the page's original host;
// any other URL is returned unchanged.
std::string TranslateSchemeUrl(const char* uri, const char* scheme);

// A request whose body is over kMaxRequestBodyBytes is answered at once,
// before anything reaches the tunnel, with status 413 and this text (a
// time-out is 500 "TIMEOUT.").
inline constexpr int kRequestTooLargeStatus = 413;
inline constexpr char kRequestTooLargeText[] = "request body over 67108864 bytes";
