// The engine's process-wide state: what CefInitialize, scheme registration
// and CefShutdown stand for on WebKitGTK.
#pragma once

#include <webkit2/webkit2.h>

#include "RefCounted.h"

class CCefBrowserApp;

// Lets the application adjust the global command line, sets up the shared
// web context and settings from it, and calls OnContextInitialized from the
// main loop once it runs.
void InitializeBrowserEngine(const CefRefPtr<CCefBrowserApp>& app);

// The context and settings every browser of the process shares.
WebKitWebContext* BrowserContext();
WebKitSettings* BrowserSettings();

// Routes scheme://domain/... to MySchemeHandlerFactory. WebKit refuses
// handlers for "http" itself, so the web extension rewrites such requests to
// an internal scheme served here.
void RegisterSchemeHandlerFactory(const char* scheme, const char* domain);

// Closes every browser. The process goes on.
void ShutdownBrowserEngine();
