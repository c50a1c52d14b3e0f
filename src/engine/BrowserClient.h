// What the engine calls on the program's side of a browser: the client's
// life-span, display, load and context-menu callbacks. The engine knows
// clients only through this interface.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "Frame.h"
#include "RefCounted.h"

class Browser;

// Why a browser's web process ended, in the engine's terms.
enum TerminationStatus : int {
  TS_ABNORMAL_TERMINATION,
  TS_PROCESS_WAS_KILLED,  // ended on request
  TS_PROCESS_CRASHED,
  TS_PROCESS_OOM,  // over its memory limit
};

class BrowserClient : public RefCounted {
 public:
  // Life span. OnAfterCreated comes first, OnBeforeClose last, once each.
  virtual void OnAfterCreated(const CefRefPtr<Browser>&) {}
  // The page asked to close; false lets the engine close the browser.
  virtual bool DoClose(const CefRefPtr<Browser>&) { return false; }
  virtual void OnBeforeClose(const CefRefPtr<Browser>&) {}

  // A message from the page's web process that the engine does not handle
  // itself; true when the client took it.
  virtual bool OnProcessMessageReceived(const CefRefPtr<Browser>&, const std::string& /*name*/,
                                        GVariant* /*parameters*/) {
    return false;
  }

  // The web process behind the browser ended while the browser lives on:
  // it shows nothing until it loads again.
  virtual void OnRenderProcessTerminated(const CefRefPtr<Browser>&, TerminationStatus) {}

  // Display.
  virtual void OnTitleChange(const CefRefPtr<Browser>&, const std::string&) {}

  // Load.
  virtual void OnLoadError(const CefRefPtr<Browser>&, const Frame&, int /*errorCode*/,
                           const std::string& /*errorText*/, const std::string& /*failedUrl*/) {}

  // Context menu. WebKit builds the menu and runs its own commands; the
  // model may be trimmed before it shows. typeFlags are the engine's.
  virtual void OnBeforeContextMenu(const CefRefPtr<Browser>&, int /*typeFlags*/,
                                   WebKitContextMenu*) {}
  virtual bool OnContextMenuCommand(const CefRefPtr<Browser>&, int /*commandId*/,
                                    int /*eventFlags*/) {
    return false;
  }
};
