// The UI process's side of the mark on time-capsule requests: a secret of
// this process, known to its web processes and never to a page.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

const std::string& VouchSecret();

// True when the web process marked the request's body as free of blobs.
bool BodyIsVouched(WebKitURISchemeRequest* request);
