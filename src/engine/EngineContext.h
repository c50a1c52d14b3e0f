// The engine's process-wide state: what CefInitialize, scheme registration
// and CefShutdown stand for on WebKitGTK.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

#include "BrowserApp.h"
#include "RefCounted.h"
#include "ResourceHandler.h"

// Lets the application adjust the global command line, sets up the shared
// web context and settings from it, and calls OnContextInitialized from the
// main loop once it runs. Once per process: the engine holds app from then
// on.
void InitializeBrowserEngine(const CefRefPtr<BrowserApp>& app);

// The context and settings every browser of the process shares.
WebKitWebContext* BrowserContext();
WebKitSettings* BrowserSettings();

// Routes scheme://domain/... to factory. WebKit refuses handlers for "http"
// itself, so the web extension rewrites such requests to an internal scheme
// served here.
void RegisterSchemeHandlerFactory(const char* scheme, const char* domain,
                                  CefRefPtr<SchemeHandlerFactory> factory);

// Closes every browser. The process goes on.
void ShutdownBrowserEngine();
