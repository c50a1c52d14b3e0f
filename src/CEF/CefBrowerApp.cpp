#include "CefBrowerApp.h"

#include <gtk/gtk.h>

#include "Browser.h"
#include "CefHander.h"
#include "ContextMenu.h"
#include "DebugChecks.h"
#include "EngineContext.h"
#include "LaunchParams.h"
#include "ProcessState.h"
#include "SharedNames.h"
#include "UserMessages.h"
#include "ViewsWindow.h"

namespace {

// The delegate of the Views window, the framed top-level window that holds
// the browser with the "use-views" switch. It is not related to the game's
// window.
class cefWindow : public WindowDelegate {
 public:
  explicit cefWindow(CefRefPtr<Browser> browserView) : browserView_(std::move(browserView)) {}

  void OnWindowCreated(GtkWidget* window) override {
    if (browserView_ && !browserView_->closed()) {
      GtkWidget* view = GTK_WIDGET(browserView_->view());
      gtk_container_add(GTK_CONTAINER(window), view);
      gtk_widget_show(view);
    }
    gtk_widget_show(window);
    if (browserView_ && !browserView_->closed()) {
      gtk_widget_grab_focus(GTK_WIDGET(browserView_->view()));
    }
  }

  void OnWindowDestroyed(GtkWidget*) override { browserView_ = CefRefPtr<Browser>(); }

  // False keeps the window: the page was asked and "close" will follow if
  // it agrees.
  bool CanClose(GtkWidget*) override {
    if (!browserView_ || browserView_->closed()) return true;
    // TryCloseBrowser: beforeunload first; WebKit answers with "close",
    // which closes this window through the client.
    webkit_web_view_try_close(browserView_->view());
    return false;
  }

 private:
  CefRefPtr<Browser> browserView_;
};

}  // namespace

void CCefBrowserApp::OnBeforeCommandLineProcessing(const std::string&, CommandLine& commandLine) {
  commandLine.AppendSwitch("--disable-web-security");
  commandLine.AppendSwitch("no-proxy-server");
  commandLine.AppendSwitchWithValue("enable-gpu", "1");
  commandLine.AppendSwitchWithValue("enable-gpu-compositing", "1");
  commandLine.AppendSwitchWithValue("enable-webgl", "1");
  commandLine.AppendSwitchWithValue("ignore-gpu-blacklist", "1");
}

void CCefBrowserApp::OnContextInitialized() {
  CEF_REQUIRE_UI_THREAD();
  const CommandLine& commandLine = CommandLine::Global();
  bool useViews = commandLine.HasSwitch("use-views");
  CefRefPtr<CCefHandler> handler(new CCefHandler(useViews));

  std::string url = commandLine.GetSwitchValue("url");
  if (url.empty()) url = LaunchParams.startUrl;

  CefRefPtr<Browser> browser;
  if (!useViews) {
    GtkWidget* frame = FrameWindowWidget();
    if (frame == nullptr) return;
    // The only child of FrameWindow, at (0, 0) with the launch size.
    browser = CreateBrowser(GTK_CONTAINER(frame), url, handler);
  } else {
    // The browser view goes into a framed top-level window of its own;
    // FrameWindow stays empty.
    browser = CreateBrowser(nullptr, url, handler);
    CreateTopLevelWindow(CefRefPtr<WindowDelegate>(new cefWindow(browser)));
  }
  // For page developers: the page's developer tools open with it, as the
  // menu command would open them.
  if (commandLine.HasSwitch(kDevToolsSwitch)) {
    handler->OnContextMenuCommand(browser, MENU_ID_SHOW_DEVTOOLS, 0);
  }
}

bool CCefBrowserApp::OnProcessMessageReceived(const std::string& name, GVariant*) {
  if (name != kMessageStopFollower) return false;
  StopFollower();
  return true;
}
