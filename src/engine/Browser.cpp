/*
 * Wraps a GTK view widget in a reference-counted browser and keeps it in one process-wide list
 * from registration until closing. Register does the set-up for both factories: it ties a
 * reference to the widget, hooks its destruction, lists the browser and tells the client. Close
 * undoes this indirectly: destroying a widget emits "destroy", which leads to NotifyClosed, and
 * that reports to the client and drops the references. The list and counters have no lock, so the
 * calls belong on one thread.
 */
#include "Browser.h"

#include "EngineContext.h"
#include "GdkWindows.h"
#include "SubFrameErrors.h"
#include "WebViewSignals.h"

namespace {
// The view's reference to its browser, dropped by NotifyClosed.
constexpr const char* kBrowserKey = "skylume-browser";

int nextIdentifier = 1;
int instances = 0;

// Allocated once and never freed, so process exit releases no browser through static destruction.
std::list<CefRefPtr<Browser>>& Live() {
  static auto* live = new std::list<CefRefPtr<Browser>>;
  return *live;
}
}  // namespace

const std::list<CefRefPtr<Browser>>& LiveBrowsers() { return Live(); }

void LoadInMainBrowser(const std::string& url) {
  for (const CefRefPtr<Browser>& browser : Live()) {
    if (browser->kind() == BrowserKind::kMain && !browser->closed() && browser->view() != nullptr) {
      webkit_web_view_load_uri(browser->view(), url.c_str());
      return;
    }
  }
}

// view() reads widget_, so widget_ must stay declared before subFrames_, because members are
// initialised in declaration order.
Browser::Browser(int identifier, GtkWidget* widget, BrowserKind kind, bool ownsTopLevel,
                 CefRefPtr<BrowserClient> client)
    : identifier_(identifier),
      widget_(Retain(widget)),
      kind_(kind),
      ownsTopLevel_(ownsTopLevel),
      client_(std::move(client)),
      subFrames_(std::make_unique<SubFrameErrors>(view())) {
  ++instances;
}

Browser::~Browser() { --instances; }

int Browser::InstanceCount() { return instances; }

WebKitWebView* Browser::view() const {
  return WEBKIT_IS_WEB_VIEW(widget_.get()) ? WEBKIT_WEB_VIEW(widget_.get()) : nullptr;
}

// For a widget in no window GTK returns the topmost ancestor, or the widget itself, hence the
// second check.
GtkWidget* Browser::window() const {
  if (!widget_) return nullptr;
  GtkWidget* top = gtk_widget_get_toplevel(widget_.get());
  return gtk_widget_is_toplevel(top) ? top : nullptr;
}

// self is a raw pointer: the reference tied to the widget keeps it valid until NotifyClosed
// disconnects this handler.
void Browser::OnViewDestroyed(GtkWidget*, gpointer self) {
  static_cast<Browser*>(self)->NotifyClosed();
}

void Browser::OnViewAllocated(GtkWidget*, GdkRectangle* allocation, gpointer self) {
  auto* browser = static_cast<Browser*>(self);
  if (browser->childWindow_) browser->childWindow_->Resize(allocation->width, allocation->height);
}

void Browser::NotifyClosed() {
  if (closed_) return;
  // Set before anything else, so that a nested call, from the client's callback for instance,
  // returns at once.
  closed_ = true;
  // The list and the widget may hold the last references, and both are dropped below; this one
  // keeps the object alive until the end.
  CefRefPtr<Browser> keep(this);
  // Nothing of the view reaches the client after OnBeforeClose.
  g_signal_handlers_disconnect_by_data(widget_.get(), this);
  childWindow_.reset();
  Live().remove(keep);
  client_->OnBeforeClose(keep);
  UntieFromObject(widget_.get(), kBrowserKey);
}

void Browser::Close() {
  if (closed_ || !widget_) return;
  // A closer replaces the widget destruction altogether, so it must itself bring about
  // NotifyClosed.
  if (closer_) {
    closer_();
    return;
  }
  GtkWidget* top = window();
  if (top != nullptr && ownsTopLevel_) {
    gtk_widget_destroy(top);
  } else {
    gtk_widget_destroy(widget_.get());
  }
}

CefRefPtr<Browser> Browser::Register(GtkWidget* widget, BrowserKind kind, bool ownsTopLevel,
                                     const CefRefPtr<BrowserClient>& client) {
  CefRefPtr<Browser> browser(new Browser(nextIdentifier++, widget, kind, ownsTopLevel, client));
  TieToObject(widget, kBrowserKey, new CefRefPtr<Browser>(browser));
  g_signal_connect(widget, "destroy", G_CALLBACK(Browser::OnViewDestroyed), browser.get());
  // The inspector's view has no title, loads, menus or messages to report.
  if (browser->view() != nullptr) ConnectViewSignals(browser);
  Live().push_back(browser);
  // Comes last, so the client finds the browser already listed and its signals connected.
  client->OnAfterCreated(browser);
  return browser;
}

CefRefPtr<Browser> WrapBrowser(GtkWidget* view, BrowserKind kind,
                               const CefRefPtr<BrowserClient>& client) {
  return Browser::Register(view, kind, true, client);
}

CefRefPtr<Browser> CreateBrowser(GtkContainer* parent, const std::string& url,
                                 const CefRefPtr<BrowserClient>& client) {
  // The container (or the Views window) owns the widget; until then, we do.
  const auto owned =
      Retain(GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", BrowserContext(),
                                     "settings", BrowserSettings(), nullptr)));
  GtkWidget* widget = owned.get();
  WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
  // Registered before it enters any container, so window() is still null during OnAfterCreated.
  CefRefPtr<Browser> browser =
      Browser::Register(widget, BrowserKind::kMain, parent == nullptr, client);
  if (parent != nullptr) {
    gtk_container_add(parent, widget);
    gtk_widget_show(widget);
    // The engine's child window, for the title. Not the view's own GDK
    // window made native: WebKit then paints nothing into it whenever it
    // does not composite (WEBKIT_DISABLE_COMPOSITING_MODE, no DMA-BUF
    // renderer, acceleration off).
    GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(parent));
    // An unrealized window has no GdkWindow, and the child window needs one as its parent.
    gtk_widget_realize(top);
    if (GdkWindow* topWindow = gtk_widget_get_window(top)) {
      // Starts at the size of the whole top-level window; OnViewAllocated then sets it to the
      // view's size.
      browser->childWindow_ = std::make_unique<xwin::NamedChildWindow>(
          topWindow, gdk_window_get_width(topWindow), gdk_window_get_height(topWindow));
      g_signal_connect(widget, "size-allocate", G_CALLBACK(Browser::OnViewAllocated),
                       browser.get());
    }
  }
  webkit_web_view_load_uri(view, url.c_str());
  return browser;
}
