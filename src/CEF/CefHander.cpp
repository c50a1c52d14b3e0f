#include "CefHander.h"

#include <X11/Xatom.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cstdio>

#include "DebugChecks.h"
#include "FrameWindow.h"
#include "HostFollower.h"
#include "UserMessages.h"

namespace {

CCefHandler* g_instance = nullptr;
int quitCount = 0;

void OnTitleNotify(WebKitWebView* view, GParamSpec*, gpointer data) {
  auto* handler = static_cast<CCefHandler*>(data);
  for (const auto& browser : handler->browsers()) {
    if (browser->view() == view) {
      const char* title = webkit_web_view_get_title(view);
      handler->OnTitleChange(browser, title != nullptr ? title : "");
      return;
    }
  }
}

void OnViewClose(WebKitWebView* view, gpointer data) {
  auto* handler = static_cast<CCefHandler*>(data);
  for (const auto& browser : handler->browsers()) {
    if (browser->view() != view) continue;
    CefRefPtr<Browser> keep = browser;
    // false: go on with the default closing.
    if (!handler->DoClose(keep)) {
      GtkWidget* window = keep->window();
      if (window != nullptr && window != FrameWindowWidget()) {
        gtk_widget_destroy(window);
      } else {
        keep->Close();
      }
    }
    return;
  }
}

// Messages from the web process extension.
gboolean OnUserMessage(WebKitWebView*, WebKitUserMessage* message, gpointer) {
  const char* name = webkit_user_message_get_name(message);
  if (g_strcmp0(name, kMessageStopFollower) == 0) {
    FollowerRunning = false;
    return TRUE;
  }
  return FALSE;
}

// Sets the X window's name directly: GDK names only top-level windows, and
// the main view's window is a child of FrameWindow.
void SetXWindowName(GdkWindow* window, const std::string& title) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(window));
  Window xid = gdk_x11_window_get_xid(window);
  Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  Atom netName = XInternAtom(display, "_NET_WM_NAME", False);
  auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
  auto length = static_cast<int>(title.size());
  gdk_x11_display_error_trap_push(gdk_window_get_display(window));
  XChangeProperty(display, xid, netName, utf8, 8, PropModeReplace, bytes, length);
  XChangeProperty(display, xid, XA_WM_NAME, utf8, 8, PropModeReplace, bytes, length);
  gdk_x11_display_error_trap_pop_ignored(gdk_window_get_display(window));
}

}  // namespace

bool CurrentlyOnUiThread() { return g_main_context_is_owner(g_main_context_default()); }

void QuitMessageLoop() {
  ++quitCount;
  std::fprintf(stderr, "skylume: quit-message-loop %d\n", quitCount);
}

int QuitMessageLoopCount() { return quitCount; }

CCefHandler::CCefHandler(bool useViews) : useViews_(useViews) {
  SKYLUME_DCHECK(g_instance == nullptr, "Check failed: !g_instance. ");
  g_instance = this;
}

CCefHandler::~CCefHandler() { g_instance = nullptr; }

CCefHandler* CCefHandler::GetInstance() { return g_instance; }

void CCefHandler::Attach(const CefRefPtr<Browser>& browser) {
  WebKitWebView* view = browser->view();
  g_signal_connect(view, "notify::title", G_CALLBACK(OnTitleNotify), this);
  g_signal_connect(view, "close", G_CALLBACK(OnViewClose), this);
  g_signal_connect(view, "user-message-received", G_CALLBACK(OnUserMessage), this);
}

void CCefHandler::OnAfterCreated(const CefRefPtr<Browser>& browser) {
  CEF_REQUIRE_UI_THREAD();
  browserList_.push_back(browser);
}

bool CCefHandler::DoClose(const CefRefPtr<Browser>&) {
  CEF_REQUIRE_UI_THREAD();
  return false;
}

void CCefHandler::OnBeforeClose(const CefRefPtr<Browser>& browser) {
  CEF_REQUIRE_UI_THREAD();
  auto it = std::find_if(browserList_.begin(), browserList_.end(),
                         [&](const CefRefPtr<Browser>& entry) { return entry->IsSame(browser); });
  if (it != browserList_.end()) browserList_.erase(it);
  if (browserList_.empty()) QuitMessageLoop();
}

void CCefHandler::OnTitleChange(const CefRefPtr<Browser>& browser, const std::string& title) {
  CEF_REQUIRE_UI_THREAD();
  if (useViews_) {
    GtkWidget* window = browser->window();
    // Only a browser shown in a Views window has a title to set.
    if (window != nullptr && g_object_get_data(G_OBJECT(window), "skylume-views-window")) {
      gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    }
    return;
  }
  SetNativeWindowTitle(browser, title);
}

void CCefHandler::SetNativeWindowTitle(const CefRefPtr<Browser>& browser,
                                       const std::string& title) {
  GtkWidget* window = browser->window();
  if (window != nullptr && window != FrameWindowWidget()) {
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    return;
  }
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(browser->view()));
  if (own != nullptr) SetXWindowName(own, title);
}

void CCefHandler::CloseAllBrowsers() {
  std::list<CefRefPtr<Browser>> open = browserList_;
  for (const auto& browser : open) {
    GtkWidget* window = browser->window();
    if (window != nullptr && window != FrameWindowWidget()) {
      gtk_widget_destroy(window);
    } else {
      browser->Close();
    }
  }
}
