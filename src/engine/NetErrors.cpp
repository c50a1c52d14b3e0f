/*
 * Translates the GErrors and certificate flags of a failed load into Chromium's numbers and names.
 * A GError goes through a table keyed by domain and code, with two cases decided in code because
 * the pair alone cannot tell them apart: an address that cannot be shown, and a connection that
 * was reset. Certificate flags go through an ordered list of tests instead, since several can be
 * set at once. Apart from these, the port check works on the address alone and needs no error.
 * Nothing here keeps state between calls.
 */
#include "NetErrors.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <iterator>

#include "GRef.h"

namespace {

// One row: an error of one GError domain and code, and its Chromium number.
struct Row {
  // A function and not a value: a GQuark is assigned at run time, so the table asks for it when a
  // row is compared.
  GQuark (*domain)();
  int gerrorCode;
  NetError net;
};

// These two take their numbers from the header, so that code comparing with kNetErrorFailed or
// kNetErrorAborted agrees with what the table returns.
constexpr NetError kFailed{kNetErrorFailed, "ERR_FAILED"};
constexpr NetError kAborted{kNetErrorAborted, "ERR_ABORTED"};
constexpr NetError kFileNotFound{-6, "ERR_FILE_NOT_FOUND"};
constexpr NetError kTimedOut{-7, "ERR_TIMED_OUT"};
constexpr NetError kAccessDenied{-10, "ERR_ACCESS_DENIED"};
constexpr NetError kSocketNotConnected{-15, "ERR_SOCKET_NOT_CONNECTED"};
constexpr NetError kConnectionClosed{-100, "ERR_CONNECTION_CLOSED"};
constexpr NetError kConnectionReset{-101, "ERR_CONNECTION_RESET"};
constexpr NetError kConnectionRefused{-102, "ERR_CONNECTION_REFUSED"};
constexpr NetError kNameNotResolved{-105, "ERR_NAME_NOT_RESOLVED"};
constexpr NetError kInternetDisconnected{-106, "ERR_INTERNET_DISCONNECTED"};
constexpr NetError kSslProtocol{-107, "ERR_SSL_PROTOCOL_ERROR"};
constexpr NetError kAddressUnreachable{-109, "ERR_ADDRESS_UNREACHABLE"};
constexpr NetError kSslClientCertNeeded{-110, "ERR_SSL_CLIENT_AUTH_CERT_NEEDED"};
constexpr NetError kSslVersionMismatch{-113, "ERR_SSL_VERSION_OR_CIPHER_MISMATCH"};
constexpr NetError kProxyFailed{-130, "ERR_PROXY_CONNECTION_FAILED"};
constexpr NetError kNameResolutionFailed{-137, "ERR_NAME_RESOLUTION_FAILED"};
constexpr NetError kCertCommonName{-200, "ERR_CERT_COMMON_NAME_INVALID"};
constexpr NetError kCertDate{-201, "ERR_CERT_DATE_INVALID"};
constexpr NetError kCertAuthority{-202, "ERR_CERT_AUTHORITY_INVALID"};
constexpr NetError kCertRevoked{-206, "ERR_CERT_REVOKED"};
constexpr NetError kCertInvalid{-207, "ERR_CERT_INVALID"};
constexpr NetError kCertWeakSignature{-208, "ERR_CERT_WEAK_SIGNATURE_ALGORITHM"};
constexpr NetError kInvalidUrl{-300, "ERR_INVALID_URL"};
constexpr NetError kUnknownScheme{-302, "ERR_UNKNOWN_URL_SCHEME"};
constexpr NetError kTooManyRedirects{-310, "ERR_TOO_MANY_REDIRECTS"};
constexpr NetError kUnsafeRedirect{-311, "ERR_UNSAFE_REDIRECT"};
constexpr NetError kUnsafePort{-312, "ERR_UNSAFE_PORT"};
constexpr NetError kInvalidResponse{-320, "ERR_INVALID_RESPONSE"};
constexpr NetError kContentDecoding{-330, "ERR_CONTENT_DECODING_FAILED"};

// The domain macros expand to expressions, not to functions of one name and type. These wrappers
// give the table something it can point to.
GQuark NetworkDomain() { return WEBKIT_NETWORK_ERROR; }
GQuark PolicyDomain() { return WEBKIT_POLICY_ERROR; }
GQuark IoDomain() { return G_IO_ERROR; }
GQuark ResolverDomain() { return G_RESOLVER_ERROR; }
GQuark TlsDomain() { return G_TLS_ERROR; }
GQuark SoupDomain() { return SOUP_SESSION_ERROR; }

// Every error not listed here is ERR_FAILED. Policy error 101 is decided
// apart (see NetErrorFromGError).
const Row kTable[] = {
    // WebKit's own network errors.
    {NetworkDomain, WEBKIT_NETWORK_ERROR_CANCELLED, kAborted},
    {NetworkDomain, WEBKIT_NETWORK_ERROR_FAILED, kFailed},
    {NetworkDomain, WEBKIT_NETWORK_ERROR_TRANSPORT, kFailed},
    {NetworkDomain, WEBKIT_NETWORK_ERROR_UNKNOWN_PROTOCOL, kUnknownScheme},
    {NetworkDomain, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, kFileNotFound},
    // Policy decisions. A response turned into a download and a navigation
    // replaced by another end as Chromium ends them: aborted, page kept.
    {PolicyDomain, WEBKIT_POLICY_ERROR_FAILED, kFailed},
    {PolicyDomain, WEBKIT_POLICY_ERROR_CANNOT_SHOW_MIME_TYPE, kAborted},
    {PolicyDomain, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE, kAborted},
    {PolicyDomain, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, kUnsafePort},
    // Host names.
    {ResolverDomain, G_RESOLVER_ERROR_NOT_FOUND, kNameNotResolved},
    {ResolverDomain, G_RESOLVER_ERROR_TEMPORARY_FAILURE, kNameNotResolved},
    {ResolverDomain, G_RESOLVER_ERROR_INTERNAL, kNameResolutionFailed},
    // Sockets and files (what the network process passes on from GIO).
    {IoDomain, G_IO_ERROR_CANCELLED, kAborted},
    {IoDomain, G_IO_ERROR_NOT_FOUND, kFileNotFound},
    {IoDomain, G_IO_ERROR_PERMISSION_DENIED, kAccessDenied},
    {IoDomain, G_IO_ERROR_TIMED_OUT, kTimedOut},
    {IoDomain, G_IO_ERROR_CONNECTION_REFUSED, kConnectionRefused},
    // GIO reports a reset peer as a closed connection (ECONNRESET and EPIPE
    // share G_IO_ERROR_CONNECTION_CLOSED), so ERR_CONNECTION_RESET comes
    // only from the message text below.
    {IoDomain, G_IO_ERROR_CONNECTION_CLOSED, kConnectionClosed},
    {IoDomain, G_IO_ERROR_NOT_CONNECTED, kSocketNotConnected},
    {IoDomain, G_IO_ERROR_HOST_UNREACHABLE, kAddressUnreachable},
    {IoDomain, G_IO_ERROR_NETWORK_UNREACHABLE, kInternetDisconnected},
    {IoDomain, G_IO_ERROR_PROXY_FAILED, kProxyFailed},
    {IoDomain, G_IO_ERROR_PROXY_NOT_ALLOWED, kProxyFailed},
    // TLS.
    {TlsDomain, G_TLS_ERROR_UNAVAILABLE, kSslProtocol},
    {TlsDomain, G_TLS_ERROR_MISC, kSslProtocol},
    {TlsDomain, G_TLS_ERROR_BAD_CERTIFICATE, kCertInvalid},
    {TlsDomain, G_TLS_ERROR_NOT_TLS, kSslProtocol},
    {TlsDomain, G_TLS_ERROR_HANDSHAKE, kSslProtocol},
    {TlsDomain, G_TLS_ERROR_CERTIFICATE_REQUIRED, kSslClientCertNeeded},
    {TlsDomain, G_TLS_ERROR_EOF, kConnectionClosed},
    {TlsDomain, G_TLS_ERROR_INAPPROPRIATE_FALLBACK, kSslVersionMismatch},
    // HTTP itself.
    {SoupDomain, SOUP_SESSION_ERROR_PARSING, kInvalidResponse},
    {SoupDomain, SOUP_SESSION_ERROR_ENCODING, kContentDecoding},
    {SoupDomain, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, kTooManyRedirects},
    {SoupDomain, SOUP_SESSION_ERROR_TOO_MANY_RESTARTS, kTooManyRedirects},
    {SoupDomain, SOUP_SESSION_ERROR_REDIRECT_NO_LOCATION, kInvalidResponse},
    {SoupDomain, SOUP_SESSION_ERROR_REDIRECT_BAD_URI, kUnsafeRedirect},
};

// The Fetch standard's bad ports, which WebKit refuses for every scheme but
// file.
constexpr int kRestrictedPorts[] = {
    0,    1,    7,    9,    11,   13,   15,   17,   19,   20,   21,   22,   23,   25,
    37,   42,   43,   53,   69,   77,   79,   87,   95,   101,  102,  103,  104,  109,
    110,  111,  113,  115,  117,  119,  123,  135,  137,  139,  143,  161,  179,  389,
    427,  465,  512,  513,  514,  515,  526,  530,  531,  532,  540,  548,  554,  556,
    563,  587,  601,  636,  989,  990,  993,  995,  1719, 1720, 1723, 2049, 3659, 4045,
    4190, 5060, 5061, 6000, 6566, 6665, 6666, 6667, 6668, 6669, 6679, 6697, 10080};

// Copied into a string because a string_view need not end in a null byte, which GLib requires. The
// ENCODED flag keeps percent escapes as they are while parsing.
bool IsValidUri(std::string_view uri) {
  return g_uri_is_valid(std::string(uri).c_str(), G_URI_FLAGS_ENCODED, nullptr);
}

}  // namespace

// Always yields an error, even for null or an unlisted GError, which both become ERR_FAILED (-2).
// The result's name points to a string literal, so it can be kept without copying.
NetError NetErrorFromGError(const GError* error, std::string_view failedUri) {
  if (error == nullptr) return kFailed;
  // Decided before the table, because the answer depends on the address: one that parses has a
  // scheme nobody serves (-302), one that does not parse is invalid (-300).
  if (error->domain == WEBKIT_POLICY_ERROR && error->code == WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI) {
    return IsValidUri(failedUri) ? kUnknownScheme : kInvalidUrl;
  }
  for (const Row& row : kTable) {
    // Both must match, since a code is unique only within its domain: the same number means
    // something else in another one.
    if (error->domain == row.domain() && error->code == row.gerrorCode) {
      // Applies to every row that gives ERR_CONNECTION_CLOSED, so to the GIO closed connection and
      // to the TLS end of file alike. A message containing "reset", in lower case, turns -100 into
      // -101; a null message leaves -100.
      if (row.net.code == kConnectionClosed.code && error->message != nullptr &&
          g_strrstr(error->message, "reset") != nullptr) {
        return kConnectionReset;
      }
      return row.net;
    }
  }
  return kFailed;
}

// Returns one error however many flags are set, so the order of the tests decides. A certificate
// that is both expired and from an unknown authority gives ERR_CERT_AUTHORITY_INVALID (-202), as
// that test comes before the date.
NetError NetErrorFromTlsFlags(GTlsCertificateFlags flags) {
  // The first problem in Chromium's order of importance.
  if (flags & G_TLS_CERTIFICATE_REVOKED) return kCertRevoked;
  if (flags & G_TLS_CERTIFICATE_BAD_IDENTITY) return kCertCommonName;
  if (flags & G_TLS_CERTIFICATE_UNKNOWN_CA) return kCertAuthority;
  // Chromium has one number for both ends of the validity period, so expired and not yet valid
  // share it.
  if (flags & (G_TLS_CERTIFICATE_EXPIRED | G_TLS_CERTIFICATE_NOT_ACTIVATED)) return kCertDate;
  if (flags & G_TLS_CERTIFICATE_INSECURE) return kCertWeakSignature;
  // Reached with no flag set or only flags not tested above, such as
  // G_TLS_CERTIFICATE_GENERIC_ERROR.
  return kCertInvalid;
}

NetError UnsafePortError() { return kUnsafePort; }

std::string NetErrorText(const NetError& error) { return std::string("net::") + error.name; }

bool IsRestrictedPortUri(std::string_view uri) {
  const auto parsed = Adopt(g_uri_parse(std::string(uri).c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (parsed == nullptr) return false;
  // GLib gives -1 when the address names no port. Port 0 is a real entry of the list, hence the
  // test for below zero and not for zero.
  const int port = g_uri_get_port(parsed.get());
  const bool file = g_strcmp0(g_uri_get_scheme(parsed.get()), "file") == 0;
  if (port < 0 || file) return false;
  // The binary search relies on kRestrictedPorts being in ascending order; a port added out of
  // place could be missed, or hide others.
  return std::binary_search(std::begin(kRestrictedPorts), std::end(kRestrictedPorts), port);
}
