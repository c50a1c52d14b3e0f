// The engine's load errors in Chromium's terms: WebKit reports GErrors of
// several domains where the client expects net error numbers and names.
#pragma once

#include <gio/gio.h>

#include <string>
#include <string_view>

struct NetError {
  int code;          // negative, as Chromium numbers them
  const char* name;  // "ERR_NAME_NOT_RESOLVED"
};

inline constexpr int kNetErrorFailed = -2;  // ERR_FAILED, no more particular cause
inline constexpr int kNetErrorAborted = -3;

// failedUri tells an address WebKit cannot parse (ERR_INVALID_URL) from one
// whose scheme it does not serve (ERR_UNKNOWN_URL_SCHEME): WebKit gives both
// the same policy error.
NetError NetErrorFromGError(const GError* error, std::string_view failedUri);

// A certificate rejected by "load-failed-with-tls-errors".
NetError NetErrorFromTlsFlags(GTlsCertificateFlags flags);

// The load blocked without a signal because of its port (STARTED, then
// COMMITTED about:blank).
NetError UnsafePortError();

// The error text the client gets: Chromium's "net::" form of the name.
std::string NetErrorText(const NetError& error);

// True when the address names an explicit port that WebKit never connects
// to (the "bad port" list of the Fetch standard, which WebKit applies).
bool IsRestrictedPortUri(std::string_view uri);
