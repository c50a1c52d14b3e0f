/*
 * Files each body that arrives as a user message under its page and request id, and hands it out
 * when the scheme handler asks for that request. Both sides build the key alike, so a message must
 * be handled before its request is looked up, and a page's id finds only what that page sent.
 */
#include "RequestBodies.h"

#include <string>

#include "GRef.h"
#include "UserMessages.h"
#include "WaitingBodies.h"

namespace {

// Page 7 and id "12" give "7:12", and "!7:12" when oversized. A plain key starts with a digit, so
// the two kinds cannot collide.
std::string Key(guint64 pageId, const char* id) { return std::to_string(pageId) + ":" + id; }
// An oversized body is kept as this mark alone, under its own key.
std::string OversizeKey(const std::string& key) { return "!" + key; }

gboolean OnContextMessage(WebKitWebContext*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), kMessageRequestBody) != 0) return FALSE;
  GVariant* parameters = webkit_user_message_get_parameters(message);
  // g_variant_get requires a matching type, so other shapes stop here; TRUE still marks the
  // message as handled.
  if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tsbay)"))) {
    return TRUE;
  }
  guint64 pageId = 0;
  const char* id = nullptr;
  gboolean tooLarge = FALSE;
  GVariantPtr data;
  // id is borrowed from parameters, while data holds its own reference to the array; the bytes are
  // copied out below before it is released.
  g_variant_get(parameters, "(t&sb@ay)", &pageId, &id, &tooLarge, data.outPtr());
  gsize length = 0;
  const auto* bytes =
      static_cast<const uint8_t*>(g_variant_get_fixed_array(data.get(), &length, 1));
  if (tooLarge || length > kMaxRequestBodyBytes) {
    PutWaitingBody(OversizeKey(Key(pageId, id)), {});
  } else {
    PutWaitingBody(Key(pageId, id), std::vector<uint8_t>(bytes, bytes + length));
  }
  return TRUE;
}

}  // namespace

void WatchRequestBodies(WebKitWebContext* context) {
  g_signal_connect(context, "user-message-received", G_CALLBACK(OnContextMessage), nullptr);
}

SentBody TakeRequestBody(WebKitURISchemeRequest* request) {
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* id =
      headers != nullptr ? soup_message_headers_get_one(headers, kRequestIdHeader) : nullptr;
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  SentBody sent;
  if (id == nullptr || view == nullptr) return sent;
  const std::string key = Key(webkit_web_view_get_page_id(view), id);
  if (std::optional<std::vector<uint8_t>> bytes = TakeWaitingBody(key)) {
    sent.kind = SentBody::Kind::kBytes;
    sent.bytes = std::move(*bytes);
  } else if (TakeWaitingBody(OversizeKey(key))) {
    sent.kind = SentBody::Kind::kTooLarge;
  }
  return sent;
}
