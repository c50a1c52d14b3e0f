#include "WebViewSignals.h"

#include <string>
#include <utility>

#include "ContextMenu.h"
#include "GRef.h"
#include "NetErrors.h"
#include "SubFrameErrors.h"
#include "UserMessages.h"

namespace {

// A popup's window when the page asks for no size: the engine's default.
constexpr int kPopupDefaultWidth = 800;
constexpr int kPopupDefaultHeight = 600;
constexpr const char* kPopupBrowserKey = "skylume-popup-browser";
constexpr const char* kViewStateKey = "skylume-view-state";

// What the handlers keep of a view between its signals, tied to the view.
struct ViewState {
  // The address the current main-frame load started with.
  std::string startedUri;
};

ViewState& StateOf(WebKitWebView* view) { return *TiedTo<ViewState>(view, kViewStateKey); }

Browser* BrowserOf(gpointer data) { return static_cast<Browser*>(data); }

void OnTitleNotify(WebKitWebView* view, GParamSpec*, gpointer data) {
  Browser* browser = BrowserOf(data);
  const char* title = webkit_web_view_get_title(view);
  browser->client()->OnTitleChange(browser, title != nullptr ? title : "");
}

// The page asked to close (window.close(), or yes to beforeunload after
// try_close): DoClose, then the default closing.
void OnViewClose(WebKitWebView*, gpointer data) {
  CefRefPtr<Browser> browser(BrowserOf(data));
  if (!browser->client()->DoClose(browser)) browser->Close();
}

// Messages from the web process extension.
gboolean OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, kMessageFrameClaim) == 0) {
    GVariant* parameters = webkit_user_message_get_parameters(message);
    if (parameters == nullptr || !g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ts)"))) {
      return TRUE;
    }
    guint64 frameId = 0;
    const char* uri = nullptr;
    g_variant_get(parameters, "(t&s)", &frameId, &uri);
    BrowserOf(data)->subFrames().OnClaim(frameId, uri);
    return TRUE;
  }
  CefRefPtr<Browser> browser(BrowserOf(data));
  return browser->client()->OnProcessMessageReceived(browser, name != nullptr ? name : "",
                                                     webkit_user_message_get_parameters(message))
             ? TRUE
             : FALSE;
}

void OnResourceLoadStarted(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*,
                           gpointer data) {
  BrowserOf(data)->subFrames().OnResourceStarted(resource);
}

gboolean OnLoadFailed(WebKitWebView* view, WebKitLoadEvent, gchar* uri, GError* error,
                      gpointer data) {
  CefRefPtr<Browser> browser(BrowserOf(data));
  std::string failed = uri != nullptr ? uri : "";
  StateOf(view).startedUri.clear();
  NetError net = NetErrorFromGError(error, failed);
  browser->client()->OnLoadError(browser, Frame::Main(), net.code, NetErrorText(net), failed);
  // Handled either way: WebKit's own error page never shows.
  return TRUE;
}

gboolean OnLoadFailedWithTlsErrors(WebKitWebView* view, gchar* uri, GTlsCertificate*,
                                   GTlsCertificateFlags flags, gpointer data) {
  CefRefPtr<Browser> browser(BrowserOf(data));
  std::string failed = uri != nullptr ? uri : "";
  StateOf(view).startedUri.clear();
  NetError net = NetErrorFromTlsFlags(flags);
  browser->client()->OnLoadError(browser, Frame::Main(), net.code, NetErrorText(net), failed);
  return TRUE;
}

// A load to a port WebKit refuses ends without "load-failed": it commits
// about:blank instead of the address it started with.
void OnLoadChanged(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  CefRefPtr<Browser> browser(BrowserOf(data));
  const char* current = webkit_web_view_get_uri(view);
  std::string uri = current != nullptr ? current : "";
  if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_REDIRECTED) {
    StateOf(view).startedUri = uri;
    return;
  }
  if (event != WEBKIT_LOAD_COMMITTED) return;
  std::string started = std::exchange(StateOf(view).startedUri, std::string());
  if (uri == "about:blank" && started != uri && IsRestrictedPortUri(started)) {
    NetError net = UnsafePortError();
    browser->client()->OnLoadError(browser, Frame::Main(), net.code, NetErrorText(net), started);
  }
}

TerminationStatus TerminationStatusOf(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return TS_PROCESS_CRASHED;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return TS_PROCESS_OOM;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return TS_PROCESS_WAS_KILLED;
  }
  return TS_ABNORMAL_TERMINATION;
}

void OnWebProcessTerminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                            gpointer data) {
  CefRefPtr<Browser> browser(BrowserOf(data));
  // No load of that process ends any more.
  StateOf(view).startedUri.clear();
  browser->client()->OnRenderProcessTerminated(browser, TerminationStatusOf(reason));
}

gboolean OnContextMenu(WebKitWebView* view, WebKitContextMenu* menu, GdkEvent*,
                       WebKitHitTestResult* hit, gpointer data) {
  CefRefPtr<Browser> browser(BrowserOf(data));
  // Inspect Element stays for page developers, who asked for the developer
  // tools with the switch that turns developer extras on.
  if (!webkit_settings_get_enable_developer_extras(webkit_web_view_get_settings(view))) {
    RemoveDeveloperExtras(menu);
  }
  browser->client()->OnBeforeContextMenu(browser, ContextMenuTypeFlags(hit, menu), menu);
  // Nothing left: no menu, as the engine shows none for an empty model.
  return webkit_context_menu_get_n_items(menu) == 0;
}

void OnPopupReadyToShow(WebKitWebView* view, gpointer) {
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  if (!GTK_IS_WINDOW(top)) return;
  GdkRectangle geometry{};
  webkit_window_properties_get_geometry(webkit_web_view_get_window_properties(view), &geometry);
  // What the page's window features asked for, as the engine honours them.
  if (geometry.width > 0 && geometry.height > 0) {
    gtk_window_resize(GTK_WINDOW(top), geometry.width, geometry.height);
  }
  if (geometry.x != 0 || geometry.y != 0) gtk_window_move(GTK_WINDOW(top), geometry.x, geometry.y);
  gtk_widget_show_all(top);
}

// Closing a popup's window asks its page first (beforeunload); the window
// goes when the page answers with "close".
gboolean OnPopupDelete(GtkWidget*, GdkEvent*, gpointer data) {
  Browser* browser = BrowserOf(data);
  if (browser->closed()) return FALSE;
  webkit_web_view_try_close(browser->view());
  return TRUE;
}

// window.open and target=_blank: a view related to the opener (its web
// process, context and settings) in a top-level window of its own, with
// the same client.
GtkWidget* OnCreate(WebKitWebView* opener, WebKitNavigationAction*, gpointer data) {
  Browser* openerBrowser = BrowserOf(data);
  GtkWidget* widget = webkit_web_view_new_with_related_view(opener);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kPopupDefaultWidth, kPopupDefaultHeight);
  gtk_container_add(GTK_CONTAINER(window), widget);
  CefRefPtr<Browser> popup = WrapBrowser(widget, BrowserKind::kPopup, openerBrowser->client());
  g_signal_connect(widget, "ready-to-show", G_CALLBACK(OnPopupReadyToShow), nullptr);
  // The window may outlive the browser's callbacks: it holds a reference of
  // its own for its handler.
  TieToObject(window, kPopupBrowserKey, new CefRefPtr<Browser>(popup));
  g_signal_connect(window, "delete-event", G_CALLBACK(OnPopupDelete), popup.get());
  return widget;
}

}  // namespace

void ConnectViewSignals(const CefRefPtr<Browser>& browser) {
  WebKitWebView* view = browser->view();
  gpointer data = browser.get();
  TieToObject(view, kViewStateKey, new ViewState);
  g_signal_connect(view, "notify::title", G_CALLBACK(OnTitleNotify), data);
  g_signal_connect(view, "close", G_CALLBACK(OnViewClose), data);
  g_signal_connect(view, "user-message-received", G_CALLBACK(OnUserMessage), data);
  g_signal_connect(view, "create", G_CALLBACK(OnCreate), data);
  g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), data);
  g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), data);
  g_signal_connect(view, "load-failed-with-tls-errors", G_CALLBACK(OnLoadFailedWithTlsErrors),
                   data);
  g_signal_connect(view, "context-menu", G_CALLBACK(OnContextMenu), data);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(OnWebProcessTerminated), data);
  g_signal_connect(view, "resource-load-started", G_CALLBACK(OnResourceLoadStarted), data);
  Browser* raw = browser.get();
  browser->subFrames().SetFailureHandler(
      [raw](uint64_t frameId, const std::string& uri, const GError* error) {
        NetError net = NetErrorFromGError(error, uri);
        raw->client()->OnLoadError(raw, Frame::Sub(frameId), net.code, NetErrorText(net), uri);
      });
}
