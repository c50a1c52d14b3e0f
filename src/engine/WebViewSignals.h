// The web view's signals, translated into the client callbacks of the
// browser that shows it.
#pragma once

#include "Browser.h"

// Connects the view's signals to browser's client; the handlers go with
// the browser's OnBeforeClose.
void ConnectViewSignals(const CefRefPtr<Browser>& browser);
