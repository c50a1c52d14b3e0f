#include "Browser.h"

#include "CefHander.h"
#include "EngineContext.h"

namespace {
int nextIdentifier = 1;
}  // namespace

Browser::Browser(int identifier, WebKitWebView* view, GtkWidget* window,
                 CefRefPtr<CCefHandler> client)
    : identifier_(identifier),
      view_(GRef<WebKitWebView>::Retain(view)),
      window_(window),
      client_(std::move(client)) {}

void Browser::OnViewDestroyed(GtkWidget*, gpointer self) {
  auto* browser = static_cast<Browser*>(self);
  if (browser->closed_) return;
  browser->closed_ = true;
  CefRefPtr<Browser> keep(browser);
  browser->client_->OnBeforeClose(keep);
  browser->Release();  // the reference the view's signal held
}

void Browser::Close() {
  if (closed_ || !view_) return;
  gtk_widget_destroy(GTK_WIDGET(view_.get()));
}

CefRefPtr<Browser> CreateBrowser(GtkContainer* parent, GtkWidget* window, const std::string& url,
                                 const CefRefPtr<CCefHandler>& client, WebKitWebView* related) {
  GtkWidget* widget =
      related != nullptr
          ? webkit_web_view_new_with_related_view(related)
          : GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", BrowserContext(),
                                    "settings", BrowserSettings(), nullptr));
  WebKitWebView* view = WEBKIT_WEB_VIEW(widget);
  CefRefPtr<Browser> browser(new Browser(nextIdentifier++, view, window, client));
  browser->AddRef();  // released when the view is destroyed
  g_signal_connect(view, "destroy", G_CALLBACK(Browser::OnViewDestroyed), browser.get());
  client->Attach(browser);
  gtk_container_add(parent, widget);
  gtk_widget_show(widget);
  client->OnAfterCreated(browser);
  // The address is handed over as it is, empty included.
  webkit_web_view_load_uri(view, url.c_str());
  return browser;
}
