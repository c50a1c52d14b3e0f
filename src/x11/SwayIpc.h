// sway's command socket (the i3 IPC protocol), for what sway does not take
// from an X window: it centres a floating XWayland window and puts it back
// there on every configure request, and its XWayland window manager undoes
// a focus change that one client makes to another client's window.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "WindowId.h"

namespace xwin {

class SwayIpc {
 public:
  // The socket named by $SWAYSOCK, when there is one and sway answers there;
  // else null.
  static std::unique_ptr<SwayIpc> FromEnvironment();
  static std::unique_ptr<SwayIpc> Connect(const std::string& path);
  ~SwayIpc();
  SwayIpc(const SwayIpc&) = delete;
  SwayIpc& operator=(const SwayIpc&) = delete;

  // Runs sway commands (separated by "," or ";"), waiting for the answer;
  // true when sway ran every one. Any thread.
  bool Run(const std::string& commands);

  // From then on this connection carries the events named (a JSON array,
  // as ["window"]), and serves nothing else.
  bool Subscribe(const std::string& events);
  // Waits for the next event; false once the connection is gone.
  bool NextEvent(std::string& payload);

  // The popup floats without a border at x, y (root coordinates, as X has
  // them).
  bool Place(WindowId window, int x, int y);
  // sway's keyboard focus, which its X window manager passes on to X.
  bool Focus(WindowId window);
  // Onto the workspace that holds owner (where it already is: nothing moves).
  bool MoveToWorkspaceOf(WindowId window, WindowId owner);

 private:
  explicit SwayIpc(int fd) : fd_(fd) {}
  bool Exchange(uint32_t type, const std::string& payload, std::string& answer,
                uint32_t& answerType);
  bool Receive(std::string& payload, uint32_t& type, int limitMs);
  std::mutex mutex_;
  int fd_;  // -1 once the stream failed
};

// The protocol's message (magic, length, type, payload), and whether an
// answer to RUN_COMMAND (or SUBSCRIBE) says that every command succeeded.
std::string SwayMessage(uint32_t type, const std::string& payload);
bool SwayCommandsSucceeded(const std::string& answer);
// Whether a window event tells that the X window moved (to another
// workspace, among others): {"change": "move", "container": {... "window": N ...}}.
bool SwayEventMovedWindow(const std::string& event, WindowId window);

}  // namespace xwin
