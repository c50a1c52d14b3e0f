// WebKit's load errors in Chromium's numbers and names.
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include "GRef.h"
#include "NetErrors.h"

namespace {

struct ErrorCase {
  // A code has meaning only within its domain, so the two go together: NOT_FOUND gives -105 from
  // the resolver but -6 from GIO's own errors.
  GQuark domain;
  int code;
  // Matters where the code is too coarse. With the same domain, code and address, "Broken pipe"
  // gives -100 and "Connection reset by peer" gives -101.
  const char* message;
  // Decides between -302 and -300 for CANNOT_SHOW_URI: one address has a scheme that is not known,
  // the other is http with an IPv6 host whose closing bracket is absent, so it does not parse.
  const char* uri;
  int netCode;
  // Held without the "net::" prefix, which NetErrorText puts in front.
  const char* name;
};

class NetErrorTest : public testing::TestWithParam<ErrorCase> {};

// Different errors may share a number: a cancelled load and one interrupted by a policy change are
// both -3. A domain the mapping does not know, as in the WebKitInternal case, gives -2 rather than
// no answer.
TEST_P(NetErrorTest, MapsToChromiumsNumberAndName) {
  const ErrorCase& c = GetParam();
  const GErrorPtr error = Adopt(g_error_new_literal(c.domain, c.code, c.message));
  NetError net = NetErrorFromGError(error.get(), c.uri);
  EXPECT_EQ(net.code, c.netCode);
  // Compares the characters; EXPECT_EQ on two C strings would compare their pointers.
  EXPECT_STREQ(net.name, c.name);
  EXPECT_EQ(NetErrorText(net), std::string("net::") + c.name);
}

// What WebKit reported on this machine for each kind of failure, and the
// commonest others.
INSTANTIATE_TEST_SUITE_P(
    Errors, NetErrorTest,
    testing::Values(
        ErrorCase{WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED, "", "http://a/", -3,
                  "ERR_ABORTED"},
        ErrorCase{G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND, "Error resolving", "http://a/",
                  -105, "ERR_NAME_NOT_RESOLVED"},
        ErrorCase{G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "refused", "http://a/", -102,
                  "ERR_CONNECTION_REFUSED"},
        ErrorCase{G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "No such file", "file:///x", -6,
                  "ERR_FILE_NOT_FOUND"},
        ErrorCase{WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST, "", "file:///x",
                  -6, "ERR_FILE_NOT_FOUND"},
        ErrorCase{G_IO_ERROR, G_IO_ERROR_TIMED_OUT, "", "http://a/", -7, "ERR_TIMED_OUT"},
        ErrorCase{G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED, "", "file:///x", -10,
                  "ERR_ACCESS_DENIED"},
        ErrorCase{G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "Broken pipe", "http://a/", -100,
                  "ERR_CONNECTION_CLOSED"},
        ErrorCase{G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED, "Connection reset by peer", "http://a/",
                  -101, "ERR_CONNECTION_RESET"},
        ErrorCase{G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE, "", "http://a/", -106,
                  "ERR_INTERNET_DISCONNECTED"},
        ErrorCase{G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE, "", "http://a/", -109,
                  "ERR_ADDRESS_UNREACHABLE"},
        ErrorCase{G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE, "", "https://a/", -107,
                  "ERR_SSL_PROTOCOL_ERROR"},
        ErrorCase{G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE, "", "https://a/", -207,
                  "ERR_CERT_INVALID"},
        ErrorCase{WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT, "",
                  "http://a:1/", -312, "ERR_UNSAFE_PORT"},
        // WebKit says "cannot show" for both; the address tells them apart.
        ErrorCase{WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, "", "nosuch:a<b", -302,
                  "ERR_UNKNOWN_URL_SCHEME"},
        ErrorCase{WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI, "", "http://[::1", -300,
                  "ERR_INVALID_URL"},
        ErrorCase{WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE,
                  "", "http://a/", -3, "ERR_ABORTED"},
        ErrorCase{SOUP_SESSION_ERROR, SOUP_SESSION_ERROR_TOO_MANY_REDIRECTS, "", "http://a/", -310,
                  "ERR_TOO_MANY_REDIRECTS"},
        // Anything else, e.g. WebKit's "FTP URLs are disabled".
        ErrorCase{g_quark_from_static_string("WebKitInternal"), 0, "FTP URLs are disabled",
                  "ftp://a/", -2, "ERR_FAILED"}));

// The flags are a bit set, so the mapping has to test and rank bits rather than look up one value.
// Unknown CA is 1 and revoked is 16; together they make 17, which is no single flag, and the
// answer is revoked's -206, not -202. Expired and not yet activated share -201.
TEST(NetErrorTest, CertificateFlagsGiveTheCertErrors) {
  struct {
    GTlsCertificateFlags flags;
    int code;
  } cases[] = {
      {G_TLS_CERTIFICATE_UNKNOWN_CA, -202},
      {G_TLS_CERTIFICATE_BAD_IDENTITY, -200},
      {G_TLS_CERTIFICATE_EXPIRED, -201},
      {G_TLS_CERTIFICATE_NOT_ACTIVATED, -201},
      {G_TLS_CERTIFICATE_REVOKED, -206},
      {G_TLS_CERTIFICATE_INSECURE, -208},
      {G_TLS_CERTIFICATE_GENERIC_ERROR, -207},
      // Several at once: the gravest.
      {GTlsCertificateFlags(G_TLS_CERTIFICATE_UNKNOWN_CA | G_TLS_CERTIFICATE_REVOKED), -206},
  };
  for (const auto& c : cases) EXPECT_EQ(NetErrorFromTlsFlags(c.flags).code, c.code) << c.flags;
}

// Only a port written in the address counts, so an address without one is not restricted, nor is a
// file address or text that does not parse. The https scheme is checked like http, and the port's
// size says nothing: 10080 is refused while 8080 is not.
TEST(NetErrorTest, RestrictedPortsAreThoseWebKitRefuses) {
  struct {
    const char* uri;
    bool restricted;
  } cases[] = {
      {"http://127.0.0.1:1/x", true}, {"http://127.0.0.1:25/", true},
      {"https://h:6667/", true},      {"http://h:10080/", true},
      {"http://h:8080/", false},      {"http://h/", false},  // no port given
      {"http://h:80/", false},        {"file:///tmp/a", false},
      {"not a uri", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsRestrictedPortUri(c.uri), c.restricted) << c.uri;
}

}  // namespace
