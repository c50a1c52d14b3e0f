// One browser: a view and the window it is shown in. Stands for the engine's
// browser object in the client callbacks. The view is a WebKitWebView, except
// for the developer tools: the inspector's view is a WebKitWebViewBase, with
// none of a web view's signals, so that browser gets only its life span
// (OnAfterCreated, OnBeforeClose) and no other callback.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <list>
#include <memory>
#include <string>

#include "BrowserClient.h"
#include "GRef.h"
#include "RefCounted.h"

class SubFrameErrors;
namespace xwin {
class NamedChildWindow;
}

enum class BrowserKind {
  kMain,      // the one browser of OnContextInitialized
  kPopup,     // opened by a page
  kDevTools,  // the inspector of another browser
};

class Browser : public RefCounted {
 public:
  ~Browser() override;

  // Browser objects alive in the process; the life-cycle tests watch it.
  static int InstanceCount();

  int GetIdentifier() const { return identifier_; }
  bool IsSame(const CefRefPtr<Browser>& other) const {
    return other && other->identifier_ == identifier_;
  }
  // The web view; null for the developer tools.
  WebKitWebView* view() const;
  GtkWidget* widget() const { return widget_.get(); }
  BrowserKind kind() const { return kind_; }
  BrowserClient* client() const { return client_.get(); }
  // The top-level window that shows the view (FrameWindow, a popup's or the
  // developer tools' window, or the Views window); null while it is in none.
  GtkWidget* window() const;
  bool closed() const { return closed_; }
  // The window the engine makes for a browser put into a parent's window:
  // an X window of its own inside the parent's, the size of the view, that
  // takes the browser's title. Null for browsers with a window of their own,
  // and once the view is gone.
  xwin::NamedChildWindow* childWindow() const { return childWindow_.get(); }

  // The engine's default closing: a browser with a top-level window of its
  // own (popups, developer tools, the Views window) takes it along; a
  // browser made inside a parent's window goes alone.
  void Close();
  // How this browser closes, where that is not by destroying a widget.
  void SetCloser(std::function<void()> closer) { closer_ = std::move(closer); }

  // Reports OnBeforeClose once, whichever comes first: the view's
  // destruction or the engine dropping a view it owns.
  void NotifyClosed();

  // The sub-frame loads the client watches.
  SubFrameErrors& subFrames() { return *subFrames_; }

 private:
  friend CefRefPtr<Browser> WrapBrowser(GtkWidget*, BrowserKind, const CefRefPtr<BrowserClient>&);
  friend CefRefPtr<Browser> CreateBrowser(GtkContainer*, const std::string&,
                                          const CefRefPtr<BrowserClient>&);
  Browser(int identifier, GtkWidget* widget, BrowserKind kind, bool ownsTopLevel,
          CefRefPtr<BrowserClient> client);
  static CefRefPtr<Browser> Register(GtkWidget* widget, BrowserKind kind, bool ownsTopLevel,
                                     const CefRefPtr<BrowserClient>& client);
  static void OnViewDestroyed(GtkWidget* widget, gpointer self);
  static void OnViewAllocated(GtkWidget* widget, GdkRectangle* allocation, gpointer self);

  const int identifier_;
  GRef<GtkWidget> widget_;
  const BrowserKind kind_;
  // Whether the window the view is shown in is the browser's own.
  const bool ownsTopLevel_;
  CefRefPtr<BrowserClient> client_;
  std::unique_ptr<SubFrameErrors> subFrames_;
  std::unique_ptr<xwin::NamedChildWindow> childWindow_;
  std::function<void()> closer_;
  bool closed_ = false;
};

// Makes a browser of a view that exists already (a popup's web view, the
// inspector's view), enters it in LiveBrowsers and reports it to client:
// OnAfterCreated, and for a web view every later callback. The view is not
// loaded here.
CefRefPtr<Browser> WrapBrowser(GtkWidget* view, BrowserKind kind,
                               const CefRefPtr<BrowserClient>& client);

// The main browser: a web view with the engine's shared context and settings,
// put into parent when one is given (FrameWindow) or left for a Views window
// to take, then loaded with url. The address is handed over as it is, empty
// included.
CefRefPtr<Browser> CreateBrowser(GtkContainer* parent, const std::string& url,
                                 const CefRefPtr<BrowserClient>& client);

// The main browser loads url as at its creation; nothing when there is none
// (closed by ExitCommand).
void LoadInMainBrowser(const std::string& url);

// Every browser of the process from its creation until OnBeforeClose, in
// order of creation. Main thread only.
const std::list<CefRefPtr<Browser>>& LiveBrowsers();
