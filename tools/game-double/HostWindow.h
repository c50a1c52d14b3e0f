// The game's main window, made and served by the game kit (libskylume-host):
// where the program pins its popup and where it sends its window messages,
// each of which is logged.
#pragma once

#include <skylume/host.h>

#include <atomic>
#include <cstdint>
#include <string>

#include "Log.h"
#include "Parsing.h"

namespace gamedouble {

inline constexpr char kHostTitle[] = "Zepra (game double)";
inline constexpr uint32_t kHostBackground = 0x202830;

class HostWindow {
 public:
  HostWindow(Log& log, const std::atomic<uint32_t>& slowMs);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  // Opens the kit's connection, creates the window and waits until it is
  // mapped; false with a reason on failure.
  bool Create(const Geometry& geometry, std::string* error);
  SkylumeHost* kit() const { return kit_; }
  unsigned long id() const { return window_; }
  int fd() const { return skylume_host_fd(kit_); }

  // Handles what is waiting; true once the window is gone.
  bool Dispatch();

 private:
  static int32_t OnMessage(void* context, const SkylumeMessage* message);
  static void OnClosed(void* context);

  Log& log_;
  const std::atomic<uint32_t>& slowMs_;
  SkylumeHost* kit_ = nullptr;
  unsigned long window_ = 0;
  // Set by the kit on whichever thread dispatches (a send may, while it waits).
  std::atomic<bool> closed_{false};
};

}  // namespace gamedouble
