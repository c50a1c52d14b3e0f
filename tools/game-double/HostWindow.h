// The game's main window: where the program pins its popup and where it sends
// its window messages, each of which is logged.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "Log.h"
#include "Parsing.h"
#include "WindowLayer.h"

namespace gamedouble {

inline constexpr char kHostClass[] = "ZEPRA_HOST_WINDOW";
inline constexpr char kHostTitle[] = "Zepra (game double)";

class HostWindow {
 public:
  // Messages are received, read and acknowledged on connection, which must be
  // the one whose events are handed to Handle.
  HostWindow(xwin::Connection& connection, Log& log, const std::atomic<uint32_t>& slowMs);

  // Creates and maps the window; false with a reason on failure.
  bool Create(const Geometry& geometry, std::string* error);
  xwin::WindowId id() const { return window_; }

  enum class Change { kNone, kMapped, kDestroyed };
  Change Handle(const _XEvent& event);

 private:
  static int32_t OnMessage(const xwin::IncomingMessage& message, void* context);

  xwin::Connection& connection_;
  Log& log_;
  const std::atomic<uint32_t>& slowMs_;
  xwin::MessageReceiver receiver_;
  xwin::WindowId window_ = 0;
  unsigned long wmProtocols_ = 0;
  unsigned long wmDeleteWindow_ = 0;
  bool closing_ = false;  // a second close request must not destroy it twice
};

}  // namespace gamedouble
