#include "ViewsWindow.h"

namespace {

// The engine's default size for a Views window with no preferred size.
constexpr int kDefaultWidth = 800;
constexpr int kDefaultHeight = 600;
constexpr const char* kDelegateKey = "skylume-views-window";

cefWindow* DelegateOf(GtkWidget* window) {
  return window != nullptr
             ? static_cast<cefWindow*>(g_object_get_data(G_OBJECT(window), kDelegateKey))
             : nullptr;
}

gboolean OnDeleteEvent(GtkWidget* window, GdkEvent*, gpointer) {
  cefWindow* delegate = DelegateOf(window);
  return delegate != nullptr && !delegate->CanClose(window);
}

void OnDestroy(GtkWidget* window, gpointer) {
  CefRefPtr<cefWindow> delegate(DelegateOf(window));
  if (!delegate) return;
  delegate->OnWindowDestroyed(window);
  // Drops the window's reference to its delegate.
  g_object_set_data(G_OBJECT(window), kDelegateKey, nullptr);
}

}  // namespace

void cefWindow::CreateTopLevelWindow(const CefRefPtr<cefWindow>& delegate) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kDefaultWidth, kDefaultHeight);
  delegate->AddRef();
  g_object_set_data_full(G_OBJECT(window), kDelegateKey, delegate.get(),
                         [](gpointer data) { static_cast<cefWindow*>(data)->Release(); });
  g_signal_connect(window, "delete-event", G_CALLBACK(OnDeleteEvent), nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(OnDestroy), nullptr);
  delegate->OnWindowCreated(window);
}

CefRefPtr<cefWindow> cefWindow::GetForBrowser(const CefRefPtr<Browser>& browser) {
  return browser ? CefRefPtr<cefWindow>(DelegateOf(browser->window())) : CefRefPtr<cefWindow>();
}

void cefWindow::OnWindowCreated(GtkWidget* window) {
  window_ = window;
  if (browserView_ && !browserView_->isClosed()) {
    GtkWidget* view = GTK_WIDGET(browserView_->view());
    gtk_container_add(GTK_CONTAINER(window), view);
    gtk_widget_show(view);
  }
  gtk_widget_show(window);
  if (browserView_ && !browserView_->isClosed()) {
    gtk_widget_grab_focus(GTK_WIDGET(browserView_->view()));
  }
}

void cefWindow::OnWindowDestroyed(GtkWidget*) {
  browserView_ = CefRefPtr<Browser>();
  window_ = nullptr;
}

bool cefWindow::CanClose(GtkWidget*) {
  if (!browserView_ || browserView_->isClosed()) return true;
  // TryCloseBrowser: beforeunload first; WebKit answers with "close", which
  // closes this window through the client.
  webkit_web_view_try_close(browserView_->view());
  return false;
}

void cefWindow::SetTitle(const std::string& title) {
  if (window_ != nullptr) gtk_window_set_title(GTK_WINDOW(window_), title.c_str());
}
