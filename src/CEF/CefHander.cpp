/*
 * Reacts to the events of the browsers it is attached to: it keeps the list of open ones, sets
 * window titles, shows error documents, brings back pages whose process died and trims the context
 * menu. OnAfterCreated adds to the list and OnBeforeClose removes from it, and the removal that
 * leaves it empty reports the quit. Failed loads and repeated process deaths both end in a
 * document from BuildLoadErrorPage.
 */
#include "CefHander.h"

#include <algorithm>
#include <cstdio>

#include "ContextMenu.h"
#include "DebugChecks.h"
#include "DevTools.h"
#include "GdkWindows.h"
#include "LoadErrorPage.h"
#include "NetErrors.h"
#include "ProcessState.h"
#include "SubFrameErrors.h"
#include "ViewsWindow.h"

namespace {

// Not a reference: the constructor sets it and the destructor clears it, so GetInstance returns
// null before and after the handler's life and does not keep it alive.
CCefHandler* g_instance = nullptr;
int quitCount = 0;

}  // namespace

void QuitMessageLoop() {
  ++quitCount;
  std::fprintf(stderr, "skylume: quit-message-loop %d\n", quitCount);
}

CCefHandler::CCefHandler(bool useViews) : useViews_(useViews) {
  SKYLUME_DCHECK(g_instance == nullptr, "Check failed: !g_instance. ");
  g_instance = this;
}

CCefHandler::~CCefHandler() { g_instance = nullptr; }

CCefHandler* CCefHandler::GetInstance() { return g_instance; }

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
  // Entries are matched by identifier, not by address. A browser that is not listed leaves the
  // list as it was.
  auto it = std::find_if(browserList_.begin(), browserList_.end(),
                         [&](const CefRefPtr<Browser>& entry) { return entry->IsSame(browser); });
  if (it != browserList_.end()) browserList_.erase(it);
  // Drops what recovery_ keeps under this identifier, as no further process death can matter for a
  // closed browser.
  recovery_.Forget(browser->GetIdentifier());
  if (browserList_.empty()) QuitMessageLoop();
}

void CCefHandler::OnTitleChange(const CefRefPtr<Browser>& browser, const std::string& title) {
  CEF_REQUIRE_UI_THREAD();
  if (useViews_) {
    // Only a browser shown in a Views window has a title to set.
    if (GtkWindow* window = ViewsWindowForBrowser(browser)) {
      gtk_window_set_title(window, title.c_str());
    }
    return;
  }
  SetNativeWindowTitle(browser, title);
}

void CCefHandler::SetNativeWindowTitle(const CefRefPtr<Browser>& browser,
                                       const std::string& title) {
  GtkWidget* window = browser->window();
  // A popup or tool window is a top-level window of its own and takes the title directly.
  // FrameWindow, or no window at all, falls through to the child window.
  if (window != nullptr && window != FrameWindowWidget()) {
    gtk_window_set_title(GTK_WINDOW(window), title.c_str());
    return;
  }
  // The main browser: its own window inside FrameWindow, never FrameWindow.
  if (xwin::NamedChildWindow* own = browser->childWindow()) own->SetName(title);
}

void CCefHandler::OnLoadError(const CefRefPtr<Browser>& browser, const Frame& frame, int errorCode,
                              const std::string& errorText, const std::string& failedUrl) {
  CEF_REQUIRE_UI_THREAD();
  // An aborted load was given up, for instance for a newer navigation; an error document would
  // replace the page that is wanted.
  if (errorCode == kNetErrorAborted) return;
  std::string html = BuildLoadErrorPage(failedUrl, errorText, errorCode);
  if (frame.IsMain()) {
    // The failed address is passed as the content's URI, so the view still reports it and a reload
    // tries it again.
    webkit_web_view_load_alternate_html(browser->view(), html.c_str(), failedUrl.c_str(), nullptr);
  } else {
    // The WebKit call above replaces the whole page, so a failure inside a sub-frame takes another
    // path that leaves the main document in place.
    browser->subFrames().ShowInFrame(frame.GetIdentifier(), failedUrl, html);
  }
}

namespace {

// The wording has to fit both uses: the start of a message on stderr and the error text inside the
// page.
const char* TerminationText(TerminationStatus status) {
  switch (status) {
    case TS_PROCESS_CRASHED:
      return "the page's process crashed";
    case TS_PROCESS_OOM:
      return "the page's process ran out of memory";
    case TS_PROCESS_WAS_KILLED:
      return "the page's process was ended";
    case TS_ABNORMAL_TERMINATION:
      break;
  }
  return "the page's process ended";
}

}  // namespace

void CCefHandler::OnRenderProcessTerminated(const CefRefPtr<Browser>& browser,
                                            TerminationStatus status) {
  CEF_REQUIRE_UI_THREAD();
  // The sweep ends the web processes with the program: nothing to bring back.
  if (!FollowerRunning.load()) return;
  WebKitWebView* view = browser->view();
  const char* current = webkit_web_view_get_uri(view);
  // Without an address there is nothing to load again, and recovery_ is not told of this death.
  if (current == nullptr || *current == '\0') return;
  // Copied because the view owns the string and may replace it once a new load starts.
  const std::string url = current;
  switch (recovery_.OnTerminated(browser->GetIdentifier(), RenderProcessRecovery::Clock::now())) {
    case RenderProcessRecovery::Action::kReload:
      std::fprintf(stderr, "skylume: %s, loading %s again\n", TerminationText(status), url.c_str());
      webkit_web_view_load_uri(view, url.c_str());
      break;
    case RenderProcessRecovery::Action::kShowError: {
      std::fprintf(stderr, "skylume: %s again, showing the error for %s\n", TerminationText(status),
                   url.c_str());
      // A dead process brings no network error code, so the general failure code stands in the
      // page next to the text.
      const std::string html = BuildLoadErrorPage(url, TerminationText(status), kNetErrorFailed);
      webkit_web_view_load_alternate_html(view, html.c_str(), url.c_str(), nullptr);
      break;
    }
  }
}

void CCefHandler::OnBeforeContextMenu(const CefRefPtr<Browser>&, int typeFlags,
                                      WebKitContextMenu* menu) {
  MenuModel model(menu);
  model.Remove(MENU_ID_PRINT);
  model.Remove(MENU_ID_VIEW_SOURCE);
  if ((typeFlags & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) != 0 && model.GetCount() > 0) {
    // The index counts the entries left by the two removals above, with Back and Forward still in
    // the menu. Moving this call before or after its neighbours changes which entry goes.
    model.RemoveAt(2);
    model.Remove(MENU_ID_BACK);
    model.Remove(MENU_ID_FORWARD);
  }
}

bool CCefHandler::OnContextMenuCommand(const CefRefPtr<Browser>& browser, int commandId, int) {
  if (commandId != MENU_ID_SHOW_DEVTOOLS) return false;
  OpenDevTools(browser);
  return true;
}

void CCefHandler::OpenDevTools(const CefRefPtr<Browser>& browser) {
  ShowDevTools(browser, CefRefPtr<CCefHandler>(this));
}
