// The developer tools of a browser: WebKit's inspector, detached into a
// top-level window of ours named "DevTools", its view a browser of the
// same client.
#pragma once

#include "Browser.h"
#include "BrowserClient.h"

// Opens them, or brings them up when they are open already.
void ShowDevTools(const CefRefPtr<Browser>& browser, const CefRefPtr<BrowserClient>& client);
