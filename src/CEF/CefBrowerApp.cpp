#include "CefBrowerApp.h"

#include <gtk/gtk.h>

#include "Browser.h"
#include "CefHander.h"
#include "DebugChecks.h"
#include "EngineContext.h"
#include "LaunchParams.h"
#include "ProcessState.h"
#include "ViewsWindow.h"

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

  if (!useViews) {
    GtkWidget* frame = FrameWindowWidget();
    if (frame == nullptr) return;
    // The only child of FrameWindow, at (0, 0) with the launch size.
    CreateBrowser(GTK_CONTAINER(frame), url, handler);
    return;
  }
  // The browser view goes into a framed top-level window of its own;
  // FrameWindow stays empty.
  CefRefPtr<Browser> browserView = CreateBrowser(nullptr, url, handler);
  cefWindow::CreateTopLevelWindow(CefRefPtr<cefWindow>(new cefWindow(browserView)));
}
