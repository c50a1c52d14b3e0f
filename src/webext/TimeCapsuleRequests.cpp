#include "TimeCapsuleRequests.h"

#include <string>
#include <vector>

#include "GRef.h"
#include "OwnScript.h"
#include "SharedNames.h"
#include "UserMessages.h"
#include "WaitingBodies.h"

namespace {

constexpr const char kRequestBodies[] =
#include "RequestBodies.inc"
    ;

WebKitWebExtension* g_extension = nullptr;

// The script layer's `submit`: a copy of the bytes of a Uint8Array, kept
// under a fresh id; null for anything else or too large.
char* Submit(JSCValue* bytes, gpointer) {
  if (bytes == nullptr || !jsc_value_is_typed_array(bytes) ||
      jsc_value_typed_array_get_type(bytes) != JSC_TYPED_ARRAY_UINT8) {
    return nullptr;
  }
  gsize length = 0;
  const auto* data = static_cast<const uint8_t*>(jsc_value_typed_array_get_data(bytes, &length));
  if (length > kMaxRequestBodyBytes || (data == nullptr && length > 0)) return nullptr;
  auto id = Adopt(g_uuid_string_random());
  if (!PutWaitingBody(id.get(), std::vector<uint8_t>(data, data + length))) return nullptr;
  return id.release();
}

// The script layer's `oversize`: an id for a body over the limit, whose
// request is then answered as such without its bytes.
char* Oversize(gpointer) {
  auto id = Adopt(g_uuid_string_random());
  PutWaitingBody(std::string("!") + id.get(), {});
  return id.release();
}

bool IsTimeCapsule(GUri* uri) {
  return g_strcmp0(g_uri_get_scheme(uri), "http") == 0 &&
         g_strcmp0(g_uri_get_host(uri), kTimeCapsuleHost) == 0;
}

// The bytes to the UI process, ahead of the request on the same connection,
// for the page they came from.
void SendBody(WebKitWebPage* page, const std::string& id, bool tooLarge,
              std::vector<uint8_t> bytes) {
  auto* held = new std::vector<uint8_t>(std::move(bytes));
  GVariant* data = g_variant_new_from_data(
      G_VARIANT_TYPE_BYTESTRING, held->data(), held->size(), TRUE,
      [](gpointer owned) { delete static_cast<std::vector<uint8_t>*>(owned); }, held);
  GVariant* parameters =
      g_variant_new("(tsb@ay)", webkit_web_page_get_id(page), id.c_str(), tooLarge, data);
  webkit_web_extension_send_message_to_context(
      g_extension, webkit_user_message_new(kMessageRequestBody, parameters), nullptr, nullptr,
      nullptr);
}

gboolean OnSendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*,
                       gpointer) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  std::string id;
  if (headers != nullptr) {
    if (const char* value = soup_message_headers_get_one(headers, kRequestIdHeader)) id = value;
    soup_message_headers_remove(headers, kRequestIdHeader);
  }
  const auto parsed =
      Adopt(g_uri_parse(webkit_uri_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr));
  if (parsed == nullptr || !IsTimeCapsule(parsed.get())) return FALSE;
  // Only an id this process issued goes on, once, with its bytes.
  if (headers != nullptr && !id.empty()) {
    std::optional<std::vector<uint8_t>> bytes = TakeWaitingBody(id);
    const bool tooLarge = !bytes && TakeWaitingBody("!" + id);
    if (bytes || tooLarge) {
      SendBody(page, id, tooLarge, bytes ? std::move(*bytes) : std::vector<uint8_t>());
      soup_message_headers_replace(headers, kRequestIdHeader, id.c_str());
    }
  }
  // The same path, query and fragment under the scheme the UI process
  // serves.
  auto rewritten =
      Adopt(g_uri_join(G_URI_FLAGS_ENCODED, kTimeCapsuleInternalScheme, nullptr, kTimeCapsuleHost,
                       -1, g_uri_get_path(parsed.get()), g_uri_get_query(parsed.get()),
                       g_uri_get_fragment(parsed.get())));
  webkit_uri_request_set_uri(request, rewritten.get());
  return FALSE;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(OnSendRequest), nullptr);
}

}  // namespace

void InitTimeCapsuleRequests(WebKitWebExtension* extension) {
  g_extension = extension;
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
}

void InstallRequestBodies(JSCContext* context) {
  GRef<JSCValue> factory =
      EvaluateOwnScript(context, kRequestBodies, sizeof kRequestBodies - 1, "RequestBodies.js");
  if (!factory || !jsc_value_is_function(factory.get())) return;
  GRef<JSCValue> submit = Adopt(jsc_value_new_function(
      context, nullptr, G_CALLBACK(Submit), nullptr, nullptr, G_TYPE_STRING, 1, JSC_TYPE_VALUE));
  GRef<JSCValue> oversize = Adopt(jsc_value_new_function(
      context, nullptr, G_CALLBACK(Oversize), nullptr, nullptr, G_TYPE_STRING, 0, G_TYPE_NONE));
  GRef<JSCValue> limit =
      Adopt(jsc_value_new_number(context, static_cast<double>(kMaxRequestBodyBytes)));
  GRef<JSCValue> result = Adopt(jsc_value_function_call(
      factory.get(), JSC_TYPE_VALUE, submit.get(), JSC_TYPE_VALUE, oversize.get(), G_TYPE_STRING,
      kTimeCapsuleHost, G_TYPE_STRING, kRequestIdHeader, JSC_TYPE_VALUE, limit.get(), G_TYPE_STRING,
      kTimeCapsuleInternalScheme, G_TYPE_NONE));
  ReportOwnScriptException(context);
}
