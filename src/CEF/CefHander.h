// CCefHandler: the one client of every browser of the process (the main
// view, the page's popups, the developer tools).
#pragma once

#include <list>
#include <string>

#include "Browser.h"
#include "BrowserClient.h"
#include "RefCounted.h"
#include "RenderProcessRecovery.h"

class CCefHandler : public BrowserClient {
 public:
  explicit CCefHandler(bool useViews);
  ~CCefHandler() override;

  static CCefHandler* GetInstance();

  // Life span.
  void OnAfterCreated(const CefRefPtr<Browser>& browser) override;
  bool DoClose(const CefRefPtr<Browser>& browser) override;
  void OnBeforeClose(const CefRefPtr<Browser>& browser) override;

  // A dead web process: the page again, or its load-error document after a
  // second death within RenderProcessRecovery::kRepeatWindow; nothing once
  // the program is ending.
  void OnRenderProcessTerminated(const CefRefPtr<Browser>& browser,
                                 TerminationStatus status) override;

  // Display.
  void OnTitleChange(const CefRefPtr<Browser>& browser, const std::string& title) override;

  // Load. Shows the error document in frame unless the load was aborted.
  void OnLoadError(const CefRefPtr<Browser>& browser, const Frame& frame, int errorCode,
                   const std::string& errorText, const std::string& failedUrl) override;

  // Context menu (see BrowserClient).
  void OnBeforeContextMenu(const CefRefPtr<Browser>& browser, int typeFlags,
                           WebKitContextMenu* model) override;
  bool OnContextMenuCommand(const CefRefPtr<Browser>& browser, int commandId,
                            int eventFlags) override;

  bool useViews() const { return useViews_; }
  const std::list<CefRefPtr<Browser>>& browsers() const { return browserList_; }

 private:
  void SetNativeWindowTitle(const CefRefPtr<Browser>& browser, const std::string& title);
  void OpenDevTools(const CefRefPtr<Browser>& browser);

  const bool useViews_;
  std::list<CefRefPtr<Browser>> browserList_;
  RenderProcessRecovery recovery_;
};

// What the engine's CefQuitMessageLoop() does here: the main loop is the
// program's own and nothing waits on this, so it only counts and reports
// ("skylume: quit-message-loop N" on stderr).
void QuitMessageLoop();
