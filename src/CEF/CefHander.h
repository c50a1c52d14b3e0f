// CCefHandler: the one client of every browser of the process (the main
// view, the page's popups, the developer tools).
#pragma once

#include <cstdint>
#include <list>
#include <string>

#include "Browser.h"
#include "RefCounted.h"

// The frame a load error happened in: the main frame, or a sub-frame known
// by the web process extension's id for it.
class Frame {
 public:
  static Frame Main() { return Frame(true, 0); }
  static Frame Sub(uint64_t id) { return Frame(false, id); }
  bool IsMain() const { return main_; }
  uint64_t GetIdentifier() const { return id_; }

 private:
  Frame(bool main, uint64_t id) : main_(main), id_(id) {}
  bool main_;
  uint64_t id_;
};

class CCefHandler : public RefCounted {
 public:
  explicit CCefHandler(bool useViews);
  ~CCefHandler() override;

  static CCefHandler* GetInstance();

  // Connects the view's signals to the callbacks below.
  void Attach(const CefRefPtr<Browser>& browser);

  // Life span.
  void OnAfterCreated(const CefRefPtr<Browser>& browser);
  bool DoClose(const CefRefPtr<Browser>& browser);
  void OnBeforeClose(const CefRefPtr<Browser>& browser);

  // Display.
  void OnTitleChange(const CefRefPtr<Browser>& browser, const std::string& title);

  // Load. Shows the error document in frame unless the load was aborted.
  void OnLoadError(const CefRefPtr<Browser>& browser, const Frame& frame, int errorCode,
                   const std::string& errorText, const std::string& failedUrl);

  // Context menu. WebKit builds the menu and runs its own commands; the
  // model is trimmed before it shows, and typeFlags are CEF's.
  void OnBeforeContextMenu(const CefRefPtr<Browser>& browser, int typeFlags,
                           WebKitContextMenu* model);
  bool OnContextMenuCommand(const CefRefPtr<Browser>& browser, int commandId, int eventFlags);

  bool useViews() const { return useViews_; }
  const std::list<CefRefPtr<Browser>>& browsers() const { return browserList_; }

  // Closes every browser (the engine's shutdown).
  void CloseAllBrowsers();

 private:
  void SetNativeWindowTitle(const CefRefPtr<Browser>& browser, const std::string& title);
  void OpenDevTools(const CefRefPtr<Browser>& browser);

  const bool useViews_;
  std::list<CefRefPtr<Browser>> browserList_;
};

// What the engine's CefQuitMessageLoop() does here: the main loop is the
// program's own and nothing waits on this, so it only counts and reports
// ("skylume: quit-message-loop N" on stderr).
void QuitMessageLoop();
int QuitMessageLoopCount();

// A command for the main browser from outside a menu (the game's
// WM_COMMAND to FrameWindow): OnContextMenuCommand of the browser shown in
// FrameWindow or the Views window. False when not handled or no such
// browser is open.
bool RunBrowserCommand(int commandId);
