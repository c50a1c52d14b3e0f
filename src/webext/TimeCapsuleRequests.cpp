#include "TimeCapsuleRequests.h"

#include <deque>
#include <string>
#include <unordered_map>

#include "GRef.h"
#include "SharedNames.h"
#include "UserMessages.h"

namespace {

constexpr const char kBodyShim[] =
#include "BodyShim.inc"
    ;

// Tokens handed to the script layer and not yet seen on a request, each for
// the URL it was given for. Bounded: a page that asks for tokens and never
// sends cannot grow it without end.
class TokenStore {
 public:
  std::string Issue(const std::string& url) {
    GCharPtr token(g_uuid_string_random());
    tokens_.emplace(token.get(), url);
    order_.push_back(token.get());
    while (order_.size() > kLimit) {
      tokens_.erase(order_.front());
      order_.pop_front();
    }
    return token.get();
  }
  // True once for a token issued for this URL.
  bool Redeem(const std::string& token, const std::string& url) {
    auto it = tokens_.find(token);
    if (it == tokens_.end() || it->second != url) return false;
    tokens_.erase(it);
    return true;
  }

 private:
  static constexpr size_t kLimit = 4096;
  std::unordered_map<std::string, std::string> tokens_;
  std::deque<std::string> order_;
};

TokenStore tokens;
std::string secret;

// Where the script layer's own errors say they come from.
constexpr const char kBodyShimSourceUri[] = "skylume://webext/BodyShim.js";

// An exception thrown by our own script: shown in debug builds (a broken
// script layer would otherwise show only as declined requests), never in a
// release build, which has no log. Cleared either way, so the page's scripts
// start clean.
void ReportOwnScriptException(JSCContext* context) {
#ifndef NDEBUG
  if (JSCException* exception = jsc_context_get_exception(context)) {
    GCharPtr report(jsc_exception_report(exception));
    g_debug("%s", report.get());
  }
#endif
  jsc_context_clear_exception(context);
}

char* Vouch(const char* url, gpointer) { return g_strdup(tokens.Issue(url).c_str()); }

bool IsTimeCapsule(GUri* uri) {
  return g_strcmp0(g_uri_get_scheme(uri), "http") == 0 &&
         g_strcmp0(g_uri_get_host(uri), kTimeCapsuleHost) == 0;
}

gboolean OnSendRequest(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  const char* uriText = webkit_uri_request_get_uri(request);
  std::string token;
  if (headers != nullptr) {
    // Whatever the page put there itself never counts.
    if (const char* value = soup_message_headers_get_one(headers, kBodyTokenHeader)) token = value;
    soup_message_headers_remove(headers, kBodyTokenHeader);
    soup_message_headers_remove(headers, kVouchHeader);
  }
  const GUriPtr parsed(g_uri_parse(uriText, G_URI_FLAGS_ENCODED, nullptr));
  if (parsed == nullptr || !IsTimeCapsule(parsed.get())) return FALSE;
  if (headers != nullptr && !secret.empty() && !token.empty() && tokens.Redeem(token, uriText)) {
    soup_message_headers_replace(headers, kVouchHeader, secret.c_str());
  }
  // The same path and query under the scheme the UI process serves.
  GCharPtr rewritten(g_uri_join(G_URI_FLAGS_ENCODED, kTimeCapsuleInternalScheme, nullptr,
                                kTimeCapsuleHost, -1, g_uri_get_path(parsed.get()),
                                g_uri_get_query(parsed.get()), nullptr));
  webkit_uri_request_set_uri(request, rewritten.get());
  return FALSE;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(OnSendRequest), nullptr);
}

}  // namespace

void InitTimeCapsuleRequests(WebKitWebExtension* extension, std::string processSecret) {
  secret = std::move(processSecret);
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
}

void InstallBodyShim(JSCContext* context) {
  GRef<JSCValue> factory = GRef<JSCValue>::Adopt(jsc_context_evaluate_with_source_uri(
      context, kBodyShim, sizeof kBodyShim - 1, kBodyShimSourceUri, 1));
  ReportOwnScriptException(context);
  if (!factory || !jsc_value_is_function(factory.get())) return;
  GRef<JSCValue> vouch = GRef<JSCValue>::Adopt(jsc_value_new_function(
      context, nullptr, G_CALLBACK(Vouch), nullptr, nullptr, G_TYPE_STRING, 1, G_TYPE_STRING));
  GRef<JSCValue> result = GRef<JSCValue>::Adopt(
      jsc_value_function_call(factory.get(), JSC_TYPE_VALUE, vouch.get(), G_TYPE_STRING,
                              kTimeCapsuleHost, G_TYPE_STRING, kBodyTokenHeader, G_TYPE_NONE));
  ReportOwnScriptException(context);
}
