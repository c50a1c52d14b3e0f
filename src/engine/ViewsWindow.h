// cefWindow: the delegate of the Views window, the framed top-level window
// that holds the browser with the "use-views" switch. The window has the
// default frame, title bar, size and position; it is not related to the
// game's window.
#pragma once

#include <gtk/gtk.h>

#include <string>

#include "Browser.h"
#include "RefCounted.h"

class cefWindow : public RefCounted {
 public:
  explicit cefWindow(CefRefPtr<Browser> browserView) : browserView_(std::move(browserView)) {}

  // CefWindow::CreateTopLevelWindow: makes the window and calls
  // OnWindowCreated; the window keeps its delegate until it is destroyed.
  static void CreateTopLevelWindow(const CefRefPtr<cefWindow>& delegate);

  // CefBrowserView::GetForBrowser + GetWindow: the Views window that shows
  // browser, if any.
  static CefRefPtr<cefWindow> GetForBrowser(const CefRefPtr<Browser>& browser);

  void OnWindowCreated(GtkWidget* window);
  void OnWindowDestroyed(GtkWidget* window);
  // False keeps the window: the page was asked and "close" will follow if
  // it agrees.
  bool CanClose(GtkWidget* window);

  void SetTitle(const std::string& title);
  GtkWidget* window() const { return window_; }

 private:
  CefRefPtr<Browser> browserView_;
  GtkWidget* window_ = nullptr;
};
