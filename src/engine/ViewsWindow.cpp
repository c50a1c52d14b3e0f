/*
 * Builds top-level GTK windows steered by a delegate that is tied to the window object under one
 * key. The tie also marks a window as a Views window: the close and destroy handlers find their
 * delegate through it, and the lookup by browser gives null for a window without one.
 */
#include "ViewsWindow.h"

#include "GRef.h"

namespace {

// The engine's default size for a Views window with no preferred size.
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;
constexpr const char* kDelegateKey = "skylume-views-window";

WindowDelegate* DelegateOf(GtkWidget* window) {
  CefRefPtr<WindowDelegate>* held = TiedTo<CefRefPtr<WindowDelegate>>(window, kDelegateKey);
  return held != nullptr ? held->get() : nullptr;
}

gboolean OnDeleteEvent(GtkWidget* window, GdkEvent*, gpointer) {
  WindowDelegate* delegate = DelegateOf(window);
  // TRUE stops GTK's default destruction, hence the negation.
  return delegate != nullptr && !delegate->CanClose(window);
}

void OnDestroy(GtkWidget* window, gpointer) {
  // A reference of its own keeps the delegate alive past the untying below.
  CefRefPtr<WindowDelegate> delegate(DelegateOf(window));
  if (!delegate) return;
  delegate->OnWindowDestroyed(window);
  // Drops the window's reference to its delegate.
  UntieFromObject(window, kDelegateKey);
}

}  // namespace

void CreateTopLevelWindow(const CefRefPtr<WindowDelegate>& delegate) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kDefaultWidth, kDefaultHeight);
  // Tied before OnWindowCreated, so the delegate can already be found from inside that callback.
  TieToObject(window, kDelegateKey, new CefRefPtr<WindowDelegate>(delegate));
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDeleteEvent), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(OnDestroy), nullptr);
  delegate->OnWindowCreated(window);
}

GtkWindow* ViewsWindowForBrowser(const CefRefPtr<Browser>& browser) {
  GtkWidget* window = browser ? browser->window() : nullptr;
  return DelegateOf(window) != nullptr ? GTK_WINDOW(window) : nullptr;
}
