/*
 * Ties the life of a browser object to a GTK web view and tells the client when it begins and
 * ends. CreateBrowser makes the widget and WrapBrowser numbers it, hooks its destroy signal and
 * announces it, all before the first load starts. When the view is destroyed, the signal leads
 * through OnViewDestroyed to NotifyClosed, which reports the end once.
 */
#include "Browser.h"

#include "CefHander.h"
#include "EngineContext.h"
#include "FrameWindow.h"
#include "SubFrameErrors.h"

namespace {
// WrapBrowser advances this without a lock, so browsers have to be wrapped on one thread.
int nextIdentifier = 1;
}  // namespace

Browser::Browser(int identifier, WebKitWebView* view, BrowserKind kind,
                 CefRefPtr<CCefHandler> client)
    : identifier_(identifier),
      view_(GRef<WebKitWebView>::Retain(view)),
      kind_(kind),
      client_(std::move(client)),
      subFrames_(std::make_unique<SubFrameErrors>(view)) {}

Browser::~Browser() = default;

GtkWidget* Browser::window() const {
  if (!view_) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view_.get()));
  // For a view that sits in no window, GTK returns the topmost ancestor or the view itself, hence
  // the check.
  return gtk_widget_is_toplevel(top) ? top : nullptr;
}

void Browser::OnViewDestroyed(GtkWidget*, gpointer self) {
  static_cast<Browser*>(self)->NotifyClosed();
}

void Browser::NotifyClosed() {
  if (closed_) return;
  closed_ = true;
  // The client may drop its reference in OnBeforeClose, and Release drops another; this one keeps
  // the object alive until the function returns.
  CefRefPtr<Browser> keep(this);
  // Nothing of the view reaches the client after OnBeforeClose.
  g_signal_handlers_disconnect_by_data(view_.get(), this);
  client_->OnBeforeClose(keep);
  Release();  // the reference the view's lifetime held
}

void Browser::Close() {
  if (closed_ || !view_) return;
  if (closer_) {
    closer_();
    return;
  }
  GtkWidget* top = window();
  // FrameWindow outlives its browser, so there only the view is destroyed. A window of the
  // browser's own goes as a whole and takes the view along.
  if (top != nullptr && top != FrameWindowWidget()) {
    gtk_widget_destroy(top);
  } else {
    gtk_widget_destroy(GTK_WIDGET(view_.get()));
  }
}

CefRefPtr<Browser> WrapBrowser(WebKitWebView* view, BrowserKind kind,
                               const CefRefPtr<CCefHandler>& client) {
  CefRefPtr<Browser> browser(new Browser(nextIdentifier++, view, kind, client));
  browser->AddRef();  // released by NotifyClosed
  // The signal carries a bare pointer; the reference added above keeps it valid until the view is
  // destroyed.
  g_signal_connect(view, "destroy", G_CALLBACK(Browser::OnViewDestroyed), browser.get());
  client->Attach(browser);
  client->OnAfterCreated(browser);
  return browser;
}

CefRefPtr<Browser> CreateBrowser(GtkContainer* parent, const std::string& url,
                                 const CefRefPtr<CCefHandler>& client) {
  GtkWidget* widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", BrowserContext(),
                                              "settings", BrowserSettings(), nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
  // The container (or the Views window) owns the widget; until then, we do.
  g_object_ref_sink(widget);
  CefRefPtr<Browser> browser = WrapBrowser(view, BrowserKind::kMain, client);
  if (parent != nullptr) {
    gtk_container_add(parent, widget);
    gtk_widget_show(widget);
    // A window of its own inside the parent's, as the engine's child window
    // is: the title goes there.
    gtk_widget_realize(widget);
    if (GdkWindow* own = gtk_widget_get_window(widget)) gdk_window_ensure_native(own);
  }
  webkit_web_view_load_uri(view, url.c_str());
  g_object_unref(widget);
  return browser;
}
