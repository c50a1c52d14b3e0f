// The web process's part of the time-capsule route: the script layer that
// reads request bodies into bytes, and the rewrite of http://timecapsule/...
// requests to the scheme the UI process serves, whose bytes go to the UI
// process beside the request rather than in it.
#pragma once

#include <webkit2/webkit-web-extension.h>

// Once per web process.
void InitTimeCapsuleRequests(WebKitWebExtension* extension);

// At the start of every document: the script layer in that frame's context.
void InstallRequestBodies(JSCContext* context);
