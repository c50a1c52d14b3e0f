/*
 * Makes one random secret per process and checks whether a request carries it in its mark header.
 */
#include "RequestVouch.h"

#include <sys/random.h>

#include <cstring>

#include "Hex.h"
#include "UserMessages.h"

const std::string& VouchSecret() {
  static const std::string secret = [] {
    unsigned char bytes[32] = {};
    size_t got = 0;
    while (got < sizeof bytes) {
      // getrandom may return fewer bytes than asked, or -1 when interrupted; the loop goes on
      // until all 32 are filled.
      ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
      if (n > 0) got += static_cast<size_t>(n);
    }
    return HexEncode(bytes);
  }();
  return secret;
}

bool BodyIsVouched(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* mark =
      headers != nullptr ? soup_message_headers_get_one(headers, kVouchHeader) : nullptr;
  if (mark == nullptr) return false;
  // Compared in full whatever the content, so timing tells nothing.
  const std::string& secret = VouchSecret();
  size_t length = strlen(mark);
  // A wrong length already counts as a difference. Past the end of a short mark the loop compares
  // with 0, so it never reads beyond it.
  unsigned char difference = length == secret.size() ? 0 : 1;
  for (size_t i = 0; i < secret.size(); ++i) {
    difference |= static_cast<unsigned char>(secret[i] ^ (i < length ? mark[i] : 0));
  }
  return difference == 0;
}
