// The web process's part of the time-capsule route: the script layer that
// turns blob bodies into bytes, and the rewrite of http://timecapsule/...
// requests to the scheme the UI process serves.
#pragma once

#include <webkit2/webkit-web-extension.h>

#include <string>

// Once per web process, with the secret from the UI process.
void InitTimeCapsuleRequests(WebKitWebExtension* extension, std::string secret);

// At the start of every document: the script layer in that frame's context.
void InstallBodyShim(JSCContext* context);
