// The Views host: a framed top-level window run by a delegate of the
// program's, as the engine's CefWindow is. The window has the default frame,
// title bar, size and position.
#pragma once

#include <gtk/gtk.h>

#include "Browser.h"
#include "RefCounted.h"

class WindowDelegate : public RefCounted {
 public:
  virtual void OnWindowCreated(GtkWidget* /*window*/) {}
  virtual void OnWindowDestroyed(GtkWidget* /*window*/) {}
  // False keeps the window open.
  virtual bool CanClose(GtkWidget* /*window*/) { return true; }
};

// CefWindow::CreateTopLevelWindow: makes the window and calls
// OnWindowCreated; the window keeps its delegate until it is destroyed.
void CreateTopLevelWindow(const CefRefPtr<WindowDelegate>& delegate);

// CefBrowserView::GetForBrowser + GetWindow: the Views window that shows
// browser, or null.
GtkWindow* ViewsWindowForBrowser(const CefRefPtr<Browser>& browser);
