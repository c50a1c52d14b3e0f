// CCEFV8HandlerEx: turns the page's calls of the three window functions into
// window messages to the game's window.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "GameWindow.h"
#include "RefCounted.h"
#include "V8Value.h"

// What the handler needs of the window system and of the UI process.
class GameMessenger {
 public:
  using WindowId = unsigned long;
  virtual ~GameMessenger() = default;
  // The HostWindow, looked up afresh by class; 0 when there is none.
  virtual WindowId FindHostWindow() = 0;
  // Synchronous: returns once the game handled the message (or at once
  // when the window is not there).
  virtual void SendNotice(WindowId host, uint32_t code) = 0;
  virtual void SendString(WindowId host, std::span<const uint8_t> utf8) = 0;
  // Clears FollowerRunning, which lives in the UI process.
  virtual void StopFollower() = 0;
};

inline constexpr const char* kWindowFunctionNames[] = {"PostClientMsg", "callback2game",
                                                       "PostClientString"};

class CCEFV8HandlerEx : public RefCounted {
 public:
  explicit CCEFV8HandlerEx(GameMessenger& messenger) : messenger_(messenger) {}

  // Always false: the page gets undefined and no exception.
  bool Execute(const std::string& name, const std::vector<V8Value>& arguments);

 private:
  GameMessenger& messenger_;
  GameMessenger::WindowId hostWindow_ = 0;  // the last lookup's result
};
