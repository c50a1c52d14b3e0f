#include "TimeCapsuleScheme.h"

#include <libsoup/soup.h>

#include <algorithm>
#include <climits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "DebugChecks.h"
#include "GRef.h"
#include "MainThread.h"
#include "RequestBodies.h"

template <>
struct GRefTraits<SoupMessageHeaders> {
  static SoupMessageHeaders* Ref(SoupMessageHeaders* h) { return soup_message_headers_ref(h); }
  static void Unref(SoupMessageHeaders* h) { soup_message_headers_unref(h); }
};

namespace {

GQuark SchemeErrorQuark() { return g_quark_from_static_string("skylume-timecapsule-scheme"); }

enum SchemeError { kNoBody = 1, kDeclined };

struct Registration {
  std::string scheme;
  CefRefPtr<SchemeHandlerFactory> factory;
};

// Finishes one WebKit request exactly once, on the main thread. Holds the
// request (and the handler) until then.
class SchemeRequestCallback final : public ResponseCallback {
 public:
  explicit SchemeRequestCallback(WebKitURISchemeRequest* request) : request_(Retain(request)) {}

  void Attach(CefRefPtr<ResourceHandler> handler) { handler_ = std::move(handler); }

  void Continue() override {
    OnMainThread([](SchemeRequestCallback& self) { self.FinishWithResponse(); });
  }

  void Cancel() override {
    OnMainThread([](SchemeRequestCallback& self) { self.Fail(kDeclined, "request declined"); });
  }

  void Fail(SchemeError code, const char* message) {
    if (finished_) return;
    finished_ = true;
    const auto error = Adopt(g_error_new_literal(SchemeErrorQuark(), code, message));
    webkit_uri_scheme_request_finish_error(request_.get(), error.get());
    LetGo();
  }

  // Answers with status and a text of the program's own, before any tunnel
  // call: the page learns at once, and apart from a time-out.
  void Refuse(int status, const std::string& text) {
    if (finished_) return;
    finished_ = true;
    FinishRequest(request_.get(), status, "text/plain; charset=utf-8",
                  new std::vector<uint8_t>(text.begin(), text.end()));
    LetGo();
  }

 private:
  // Completions normally arrive on the main thread already; any other thread
  // is handed over, since WebKit may only be called there.
  template <typename Step>
  void OnMainThread(Step step) {
    if (CurrentlyOnUiThread()) {
      step(*this);
      return;
    }
    PostToMainThread("skylume: scheme request finish",
                     [self = CefRefPtr<SchemeRequestCallback>(this), step] { step(*self); });
  }

  void FinishWithResponse() {
    if (finished_ || handler_ == nullptr) return;
    finished_ = true;
    TunnelResponse head;
    handler_->GetResponseHeaders(head);
    // Read straight into the buffer WebKit is given, sized as announced; a
    // read into no room tells whether more is left.
    auto* data = new std::vector<uint8_t>(static_cast<size_t>(std::max<int64_t>(head.length, 0)));
    constexpr size_t kMore = 64 * 1024;
    size_t filled = 0;
    int32_t got = 0;
    for (;;) {
      const size_t room = std::min<size_t>(data->size() - filled, INT32_MAX);
      if (!handler_->ReadResponse(data->data() + filled, static_cast<int32_t>(room), got)) break;
      if (got == 0) data->resize(data->size() + kMore);
      filled += static_cast<size_t>(got);
    }
    data->resize(filled);
    FinishRequest(request_.get(), head.status, head.mime, data);
    LetGo();
  }

  // Takes data.
  static void FinishRequest(WebKitURISchemeRequest* request, int status, const std::string& mime,
                            std::vector<uint8_t>* data) {
    const auto length = static_cast<gint64>(data->size());
    const auto bytes = Adopt(g_bytes_new_with_free_func(
        data->data(), data->size(),
        [](gpointer owned) { delete static_cast<std::vector<uint8_t>*>(owned); }, data));
    const auto stream = Adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
    const auto response = Adopt(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    webkit_uri_scheme_response_set_content_type(response.get(), mime.c_str());
    // The content type alone does not reach the page's Response headers.
    auto headers = Adopt(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
    soup_message_headers_replace(headers.get(), "Content-Type", mime.c_str());
    soup_message_headers_set_content_length(headers.get(), length);
    webkit_uri_scheme_response_set_http_headers(response.get(), headers.release());
    webkit_uri_scheme_request_finish_with_response(request, response.get());
  }

  void LetGo() {
    handler_ = nullptr;
    request_.reset();
  }

  GRef<WebKitURISchemeRequest> request_;
  CefRefPtr<ResourceHandler> handler_;
  bool finished_ = false;
};

// A handler that takes bodies gets the bytes its page's web process sent
// beside the request, never the engine's body, which page script may have
// shaped (a blob brings WebKit's UI process down); a request without such
// bytes is declined. Other handlers get no body.
void HandleSchemeRequest(WebKitURISchemeRequest* request, gpointer userData) {
  const auto& registration = *static_cast<const Registration*>(userData);
  const CefRefPtr<SchemeRequestCallback> callback(new SchemeRequestCallback(request));
  TunnelRequest tunnelRequest;
  tunnelRequest.url =
      TranslateSchemeUrl(webkit_uri_scheme_request_get_uri(request), registration.scheme.c_str());
  const CefRefPtr<ResourceHandler> handler = registration.factory->Create(tunnelRequest.url);
  if (handler->ReadsRequestBody()) {
    SentBody sent = TakeRequestBody(request);
    if (sent.kind == SentBody::Kind::kTooLarge) {
      handler->Decline();
      callback->Refuse(kRequestTooLargeStatus, kRequestTooLargeText);
      return;
    }
    if (sent.kind != SentBody::Kind::kBytes) {
      handler->Decline();
      callback->Fail(kNoBody, "request without a body");
      return;
    }
    tunnelRequest.body = std::move(sent.bytes);
  }
  callback->Attach(handler);
  if (!handler->ProcessRequest(std::move(tunnelRequest), callback)) {
    handler->Decline();
    callback->Fail(kDeclined, "request declined");
  }
}

}  // namespace

std::string TranslateSchemeUrl(const char* uri, const char* scheme) {
  if (uri == nullptr) return {};
  const std::string text(uri);
  if (scheme == nullptr) return text;
  const std::string prefix = std::string(scheme) + ":";
  if (text.size() >= prefix.size() &&
      g_ascii_strncasecmp(text.c_str(), prefix.c_str(), prefix.size()) == 0) {
    return "http:" + text.substr(prefix.size());
  }
  return text;
}

void RegisterTimeCapsuleScheme(WebKitWebContext* context, const char* scheme,
                               CefRefPtr<SchemeHandlerFactory> factory) {
  if (context == nullptr || scheme == nullptr || factory == nullptr) return;
  auto* registration = new Registration{scheme, std::move(factory)};
  webkit_web_context_register_uri_scheme(
      context, scheme, HandleSchemeRequest, registration,
      [](gpointer data) { delete static_cast<Registration*>(data); });
  WatchRequestBodies(context);
}
