// The message tunnel to the game: libchanlink.so, found and bound at run time.
// A missing library or export is not an error here; it makes the tunnel
// unusable and every operation reports kTunnelUnusable.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "CheckedLoad.h"

// Exports of the tunnel library (C linkage).
using TunnelReceiveFunction = void (*)(int32_t handle, const uint8_t* data, int32_t length);
using TunnelStartFunction = int32_t (*)();
using TunnelConnectFunction = int32_t (*)(const char* address, TunnelReceiveFunction receive);
using TunnelSendFunction = int32_t (*)(int32_t handle, const uint8_t* data, int32_t length);
using TunnelCloseFunction = int32_t (*)(int32_t handle);

// Receives one decoded frame on the library's delivery thread.
using TunnelMessageHandler = void (*)(int32_t handle, int32_t type, int32_t id,
                                      const uint8_t* payload, int32_t length);

inline constexpr int32_t kTunnelUnusable = -1000;
// SendFrame's answer to a payload it cannot frame (negative length, null data,
// or a frame longer than int32 can describe); nothing is sent.
inline constexpr int32_t kTunnelBadFrame = -1001;

class TunnelLibrary {
 public:
  // Starts the checks of the paths (CheckedLibraryLoad); the first call of
  // any method below finishes them, loads the first path that exists and
  // passes, and binds the exports. Forks a trial process per candidate
  // file: construct it before other threads start, on a thread that lasts
  // until the checks are finished (a trial's child ends with that thread).
  // The module is never unloaded.
  explicit TunnelLibrary(const std::vector<std::string>& paths);
  TunnelLibrary(const TunnelLibrary&) = delete;
  TunnelLibrary& operator=(const TunnelLibrary&) = delete;

  // Loaded, and all four exports present. The first call may wait for the
  // checks (a few milliseconds; at most their time limit).
  bool IsUsable() const;

  // Connect's handle (0 = failure), or kTunnelUnusable. A non-zero handle gets
  // handler registered for its incoming frames, replacing any earlier one.
  int32_t OpenConnection(const char* address, TunnelMessageHandler handler) const;

  // Sends one frame; Send's result (0 = sent), kTunnelUnusable or
  // kTunnelBadFrame.
  int32_t SendFrame(int32_t handle, int32_t type, int32_t id, const uint8_t* payload,
                    int32_t length) const;

  // The receive function given to Connect.
  static void DispatchIncoming(int32_t handle, const uint8_t* data, int32_t length);

 private:
  void Bind() const;

  mutable std::once_flag bound_;
  mutable std::unique_ptr<CheckedLibraryLoad> load_;  // until bound
  mutable void* module_ = nullptr;
  mutable TunnelStartFunction start_ = nullptr;
  mutable TunnelConnectFunction connect_ = nullptr;
  mutable TunnelSendFunction send_ = nullptr;
  mutable TunnelCloseFunction close_ = nullptr;
};

// Where the program looks: beside itself (through its RUNPATH $ORIGIN), then
// one folder above the working directory.
extern const char* const kTunnelLibraryName;
extern const char* const kTunnelLibraryFallback;

// The process-wide tunnel, never destroyed: delivery threads may call in
// while the process exits. The first call makes it and starts its checks;
// the entry makes that call first, while the process has one thread, so
// that the trial loads run beside the rest of its start-up.
TunnelLibrary& ProcessTunnel();

// "ipc:///tmp/norvale/<tunnelId>_0.ipc".
std::string MakeTunnelAddress(std::string_view tunnelId);
