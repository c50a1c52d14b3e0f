// The web process side of sub-frame load errors: tells the UI process which
// frame each frame request belongs to, and shows the error document the UI
// sends back in that frame (see src/engine/SubFrameErrors.h).
#pragma once

#include <webkit2/webkit-web-extension.h>

void InitFrameErrors(WebKitWebExtension* extension);
