// One browser: a web view and the window it is shown in. Stands for the
// engine's browser object in the client callbacks.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "GRef.h"
#include "RefCounted.h"

class CCefHandler;

class Browser : public RefCounted {
 public:
  int GetIdentifier() const { return identifier_; }
  bool IsSame(const CefRefPtr<Browser>& other) const {
    return other && other->identifier_ == identifier_;
  }
  WebKitWebView* view() const { return view_.get(); }
  // The top-level window that shows the browser (FrameWindow, a popup's or
  // the developer tools' window, or the Views window).
  GtkWidget* window() const { return window_; }
  bool isClosed() const { return closed_; }

  // Counterpart of closing the browser through its host: the view goes, and
  // with it every callback up to OnBeforeClose.
  void Close();

 private:
  friend CefRefPtr<Browser> CreateBrowser(GtkContainer*, GtkWidget*, const std::string&,
                                          const CefRefPtr<CCefHandler>&, WebKitWebView*);
  Browser(int identifier, WebKitWebView* view, GtkWidget* window, CefRefPtr<CCefHandler> client);
  static void OnViewDestroyed(GtkWidget* widget, gpointer self);

  const int identifier_;
  GRef<WebKitWebView> view_;
  GtkWidget* window_;
  CefRefPtr<CCefHandler> client_;
  bool closed_ = false;
};

// Creates a web view with the engine's shared context and settings inside
// parent (which belongs to window), loads url and reports it to client.
// related: the opener's view for a popup, so they share one web process.
CefRefPtr<Browser> CreateBrowser(GtkContainer* parent, GtkWidget* window, const std::string& url,
                                 const CefRefPtr<CCefHandler>& client,
                                 WebKitWebView* related = nullptr);
