#include "CefBrowerApp.h"

#include <gtk/gtk.h>

#include "Browser.h"
#include "CefHander.h"
#include "DebugChecks.h"
#include "EngineContext.h"
#include "FrameWindow.h"
#include "LaunchParams.h"

namespace {

// The Views window: a framed top-level window of the default size that holds
// the browser view, unrelated to the game's window.
constexpr int kViewsDefaultWidth = 800;
constexpr int kViewsDefaultHeight = 600;

GtkWidget* CreateViewsWindow() {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kViewsDefaultWidth, kViewsDefaultHeight);
  g_object_set_data(G_OBJECT(window), "skylume-views-window", GINT_TO_POINTER(1));
  return window;
}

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

  if (!useViews) {
    GtkWidget* frame = FrameWindowWidget();
    if (frame == nullptr) return;
    // The only child of FrameWindow, at (0, 0) with the launch size.
    CreateBrowser(GTK_CONTAINER(frame), frame, url, handler);
    return;
  }
  GtkWidget* window = CreateViewsWindow();
  CefRefPtr<Browser> browser = CreateBrowser(GTK_CONTAINER(window), window, url, handler);
  gtk_widget_show(window);
  gtk_widget_grab_focus(GTK_WIDGET(browser->view()));
}
