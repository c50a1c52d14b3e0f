#include "DevTools.h"

namespace {

constexpr const char* kWindowName = "DevTools";
// The platform leaves a new window's size to the program: the engine's
// default for a top-level browser window.
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;
constexpr const char* kStateKey = "skylume-devtools";

// One per inspected browser, kept on its inspector.
struct DevToolsState {
  CefRefPtr<BrowserClient> client;
  CefRefPtr<Browser> devtools;  // while the window is open
  GtkWidget* window = nullptr;
};

DevToolsState* StateOf(WebKitWebInspector* inspector) {
  return TiedTo<DevToolsState>(inspector, kStateKey);
}

// Closing the window closes the inspector; WebKit then reports "closed".
gboolean OnWindowDelete(GtkWidget*, GdkEvent*, gpointer inspector) {
  webkit_web_inspector_close(WEBKIT_WEB_INSPECTOR(inspector));
  return TRUE;
}

void OnWindowDestroyed(GtkWidget*, gpointer inspector) {
  DevToolsState* state = StateOf(WEBKIT_WEB_INSPECTOR(inspector));
  if (state == nullptr) return;
  state->window = nullptr;
  // WebKit may keep its view alive after our window went: the browser has
  // closed all the same.
  if (CefRefPtr<Browser> devtools = std::exchange(state->devtools, CefRefPtr<Browser>())) {
    devtools->NotifyClosed();
  }
}

gboolean OnOpenWindow(WebKitWebInspector* inspector, gpointer) {
  DevToolsState* state = StateOf(inspector);
  WebKitWebViewBase* base = webkit_web_inspector_get_web_view(inspector);
  if (state == nullptr || base == nullptr) return FALSE;
  if (state->window != nullptr) {
    gtk_window_present(GTK_WINDOW(state->window));
    return TRUE;
  }
  GtkWidget* view = GTK_WIDGET(base);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), kWindowName);
  gtk_window_set_default_size(GTK_WINDOW(window), kDefaultWidth, kDefaultHeight);
  if (GtkWidget* old = gtk_widget_get_parent(view)) gtk_container_remove(GTK_CONTAINER(old), view);
  gtk_container_add(GTK_CONTAINER(window), view);
  state->window = window;
  g_signal_connect(window, "delete-event", G_CALLBACK(OnWindowDelete), inspector);
  g_signal_connect(window, "destroy", G_CALLBACK(OnWindowDestroyed), inspector);
  state->devtools = WrapBrowser(view, BrowserKind::kDevTools, state->client);
  state->devtools->SetCloser([inspector] { webkit_web_inspector_close(inspector); });
  gtk_widget_show_all(window);
  return TRUE;
}

// The inspector closed (its window, the inspected page, or the engine).
void OnInspectorClosed(WebKitWebInspector* inspector, gpointer) {
  DevToolsState* state = StateOf(inspector);
  if (state != nullptr && state->window != nullptr) gtk_widget_destroy(state->window);
}

// Never inside the inspected view: the tools always get their own window.
gboolean OnAttach(WebKitWebInspector*, gpointer) { return TRUE; }

}  // namespace

void ShowDevTools(const CefRefPtr<Browser>& browser, const CefRefPtr<BrowserClient>& client) {
  // The developer tools have no developer tools of their own.
  if (!browser || browser->closed() || browser->view() == nullptr) return;
  WebKitWebInspector* inspector = webkit_web_view_get_inspector(browser->view());
  if (StateOf(inspector) == nullptr) {
    TieToObject(inspector, kStateKey, new DevToolsState{client, {}, nullptr});
    g_signal_connect(inspector, "open-window", G_CALLBACK(OnOpenWindow), nullptr);
    g_signal_connect(inspector, "closed", G_CALLBACK(OnInspectorClosed), nullptr);
    g_signal_connect(inspector, "attach", G_CALLBACK(OnAttach), nullptr);
  }
  DevToolsState* state = StateOf(inspector);
  if (state->window != nullptr) {
    gtk_window_present(GTK_WINDOW(state->window));
    return;
  }
  // WebKit's inspector runs only with developer extras, which the program
  // leaves off unless asked for them: whoever opens the tools turns them on.
  WebKitSettings* settings = webkit_web_view_get_settings(browser->view());
  if (!webkit_settings_get_enable_developer_extras(settings)) {
    webkit_settings_set_enable_developer_extras(settings, TRUE);
  }
  webkit_web_inspector_show(inspector);
  webkit_web_inspector_detach(inspector);
}
