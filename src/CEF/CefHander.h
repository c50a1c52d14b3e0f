// CCefHandler: the one client of every browser of the process (the main
// view, the page's popups, the developer tools).
#pragma once

#include <list>
#include <string>

#include "Browser.h"
#include "RefCounted.h"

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

  bool useViews() const { return useViews_; }
  const std::list<CefRefPtr<Browser>>& browsers() const { return browserList_; }

  // Closes every browser (the engine's shutdown).
  void CloseAllBrowsers();

 private:
  void SetNativeWindowTitle(const CefRefPtr<Browser>& browser, const std::string& title);

  const bool useViews_;
  std::list<CefRefPtr<Browser>> browserList_;
};

// What the engine's CefQuitMessageLoop() does here: the main loop is the
// program's own and nothing waits on this, so it only counts and reports.
void QuitMessageLoop();
int QuitMessageLoopCount();
