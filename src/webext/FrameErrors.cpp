#include "FrameErrors.h"

#include <cstring>
#include <map>
#include <string>

#include "GRef.h"
#include "OwnScript.h"
#include "UserMessages.h"

namespace {

// A world of our own: the page's scripts neither see nor disturb the walk
// and the replacement.
WebKitScriptWorld* PrivateWorld() {
  static WebKitScriptWorld* world = webkit_script_world_new_with_name("skylume-frame-errors");
  return world;
}

// The frames WebKit has made a WebKitFrame for, by id. Entries go when the
// frame is finalized.
struct KnownFrame {
  WebKitFrame* frame;  // weak
  guint64 pageId;
  std::string claimedUri;  // empty: not claimed
};
std::map<guint64, KnownFrame>& Frames() {
  static auto* frames = new std::map<guint64, KnownFrame>;
  return *frames;
}
// Each page's main frame, from the default world, where every document's
// window object is cleared.
std::map<guint64, WebKitFrame*>& MainFrames() {
  static auto* mainFrames = new std::map<guint64, WebKitFrame*>;  // weak
  return *mainFrames;
}

void OnFrameFinalized(gpointer id, GObject* frame) {
  Frames().erase(static_cast<guint64>(reinterpret_cast<uintptr_t>(id)));
  std::erase_if(MainFrames(), [&](const auto& entry) { return G_OBJECT(entry.second) == frame; });
}

// Each window object of our world a frame gets makes WebKit create (or
// hand out) its WebKitFrame: that is when a frame becomes known.
void OnWindowObjectCleared(WebKitScriptWorld*, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  guint64 id = webkit_frame_get_id(frame);
  if (webkit_frame_is_main_frame(frame)) MainFrames()[webkit_web_page_get_id(page)] = frame;
  if (Frames().count(id) != 0) return;
  Frames()[id] = KnownFrame{frame, webkit_web_page_get_id(page), {}};
  g_object_weak_ref(G_OBJECT(frame), OnFrameFinalized,
                    reinterpret_cast<gpointer>(static_cast<uintptr_t>(id)));
}

constexpr char kWalkFrames[] =
#include "WalkFrames.inc"
    ;

void WalkFrames(WebKitWebPage* page) {
  auto found = MainFrames().find(webkit_web_page_get_id(page));
  if (found == MainFrames().end()) return;
  WebKitFrame* main = found->second;
  GRef<JSCContext> context =
      Adopt(webkit_frame_get_js_context_for_script_world(main, PrivateWorld()));
  if (!context) return;
  GRef<JSCValue> result =
      EvaluateOwnScript(context.get(), kWalkFrames, sizeof kWalkFrames - 1, "WalkFrames.js");
}

bool MayBeFrameDocument(const char* uri) {
  // Documents the UI process never reports as failed resources, and the
  // game's data requests.
  for (const char* prefix :
       {"data:", "about:", "blob:", "javascript:", "http://timecapsule/", "skylume-timecapsule:"}) {
    if (g_str_has_prefix(uri, prefix)) return false;
  }
  return true;
}

// Before each request: if a sub-frame of this page is loading exactly this
// address and is not claimed yet, claim it and tell the UI process. One
// claim per frame keeps two frames with the same address apart.
gboolean OnSendRequest(WebKitWebPage* page, WebKitURIRequest* request, WebKitURIResponse*,
                       gpointer) {
  const char* uri = webkit_uri_request_get_uri(request);
  if (uri == nullptr || !MayBeFrameDocument(uri)) return FALSE;
  WalkFrames(page);
  guint64 pageId = webkit_web_page_get_id(page);
  for (auto& [id, known] : Frames()) {
    if (known.pageId != pageId || !known.claimedUri.empty()) continue;
    if (webkit_frame_is_main_frame(known.frame)) continue;
    if (g_strcmp0(webkit_frame_get_uri(known.frame), uri) != 0) continue;
    known.claimedUri = uri;
    webkit_web_page_send_message_to_view(
        page, webkit_user_message_new(kMessageFrameClaim, g_variant_new("(ts)", id, uri)), nullptr,
        nullptr, nullptr);
    break;
  }
  return FALSE;
}

constexpr char kReplaceFrame[] =
#include "ReplaceFrame.inc"
    ;

void ShowErrorDocument(WebKitFrame* frame, const char* html) {
  GRef<JSCContext> context =
      Adopt(webkit_frame_get_js_context_for_script_world(frame, PrivateWorld()));
  if (!context) return;
  auto base64 = Adopt(g_base64_encode(reinterpret_cast<const guchar*>(html), strlen(html)));
  std::string address = std::string("data:text/html;charset=utf-8;base64,") + base64.get();
  GRef<JSCValue> replace =
      EvaluateOwnScript(context.get(), kReplaceFrame, sizeof kReplaceFrame - 1, "ReplaceFrame.js");
  if (replace && jsc_value_is_function(replace.get())) {
    GRef<JSCValue> result = Adopt(jsc_value_function_call(
        replace.get(), G_TYPE_STRING, address.c_str(), G_TYPE_STRING, html, G_TYPE_NONE));
  }
  ReportOwnScriptException(context.get());
}

gboolean OnUserMessage(WebKitWebPage*, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  GVariant* parameters = webkit_user_message_get_parameters(message);
  if (g_strcmp0(name, kMessageFrameRelease) == 0) {
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(t)"))) {
      return TRUE;
    }
    guint64 id = 0;
    g_variant_get(parameters, "(t)", &id);
    if (auto it = Frames().find(id); it != Frames().end()) it->second.claimedUri.clear();
    return TRUE;
  }
  if (g_strcmp0(name, kMessageFrameErrorPage) == 0) {
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(tss)"))) {
      return TRUE;
    }
    guint64 id = 0;
    const char* uri = nullptr;
    const char* html = nullptr;
    g_variant_get(parameters, "(t&s&s)", &id, &uri, &html);
    auto it = Frames().find(id);
    if (it == Frames().end()) return TRUE;
    it->second.claimedUri.clear();
    // The frame may have gone on to another address meanwhile.
    if (g_strcmp0(webkit_frame_get_uri(it->second.frame), uri) == 0) {
      ShowErrorDocument(it->second.frame, html);
    }
    return TRUE;
  }
  return FALSE;
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(OnSendRequest), nullptr);
  g_signal_connect(page, "user-message-received", G_CALLBACK(OnUserMessage), nullptr);
}

}  // namespace

void InitFrameErrors(WebKitWebExtension* extension) {
  for (WebKitScriptWorld* world : {PrivateWorld(), webkit_script_world_get_default()}) {
    g_signal_connect(world, "window-object-cleared", G_CALLBACK(OnWindowObjectCleared), nullptr);
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
}
