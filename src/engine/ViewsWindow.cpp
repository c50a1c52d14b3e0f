#include "ViewsWindow.h"

namespace {

// The engine's default size for a Views window with no preferred size.
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;
constexpr const char* kDelegateKey = "skylume-views-window";

WindowDelegate* DelegateOf(GtkWidget* window) {
  return window != nullptr
             ? static_cast<WindowDelegate*>(g_object_get_data(G_OBJECT(window), kDelegateKey))
             : nullptr;
}

gboolean OnDeleteEvent(GtkWidget* window, GdkEvent*, gpointer) {
  WindowDelegate* delegate = DelegateOf(window);
  return delegate != nullptr && !delegate->CanClose(window);
}

void OnDestroy(GtkWidget* window, gpointer) {
  CefRefPtr<WindowDelegate> delegate(DelegateOf(window));
  if (!delegate) return;
  delegate->OnWindowDestroyed(window);
  // Drops the window's reference to its delegate.
  g_object_set_data(G_OBJECT(window), kDelegateKey, nullptr);
}

}  // namespace

void CreateTopLevelWindow(const CefRefPtr<WindowDelegate>& delegate) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kDefaultWidth, kDefaultHeight);
  delegate->AddRef();
  g_object_set_data_full(G_OBJECT(window), kDelegateKey, delegate.get(),
                         [](gpointer data) { static_cast<WindowDelegate*>(data)->Release(); });
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDeleteEvent), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(OnDestroy), nullptr);
  delegate->OnWindowCreated(window);
}

GtkWindow* ViewsWindowForBrowser(const CefRefPtr<Browser>& browser) {
  GtkWidget* window = browser ? browser->window() : nullptr;
  return DelegateOf(window) != nullptr ? GTK_WINDOW(window) : nullptr;
}
