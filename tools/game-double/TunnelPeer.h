// The game's end of the message tunnel, for the game double: listens where
// the program dials, reports every frame it receives and answers requests
// (type 0) according to a policy that can be changed while it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "TunnelPolicy.h"

// One frame as it crossed the tunnel. A frame shorter than the 8-byte header
// is malformed: type and id are 0 and payload holds all its bytes.
struct PeerFrame {
  int32_t type = 0;
  int32_t id = 0;
  std::vector<uint8_t> payload;
  bool malformed = false;
};

// Called on the peer's own threads (more than one), never under its locks.
// An observer must not stop the peer: Stop waits for those threads.
using PeerFrameObserver = std::function<void(const PeerFrame& frame)>;

struct TunnelPeerOptions {
  std::string tunnelId;
  // Holds the socket; created 0700 when absent; empty: this user's folder,
  // where the stand-in dials the program's address. An existing one must be
  // a real directory of ours, writable by no one else.
  std::string directory;
  TunnelPolicy policy;
  PeerFrameObserver onReceived;
  PeerFrameObserver onSent;
  // Seed of the shuffle order; 0 picks one at random.
  uint64_t shuffleSeed = 0;
};

class TunnelPeer {
 public:
  explicit TunnelPeer(TunnelPeerOptions options);
  // Stops the peer: the listener closes, pending delayed or collected replies
  // are dropped.
  ~TunnelPeer();
  TunnelPeer(const TunnelPeer&) = delete;
  TunnelPeer& operator=(const TunnelPeer&) = delete;

  // Starts listening; false with a reason when it cannot. May be called
  // again after Stop.
  bool Start(std::string& error);
  void Stop();
  bool IsRunning() const;

  // Takes effect for the next request. Requests collected for a shuffle are
  // dropped when the policy changes.
  void SetPolicy(TunnelPolicy policy);
  TunnelPolicy Policy() const;

  // "ipc://<directory>/<tunnelId>_0.ipc" and the socket's file name.
  std::string Address() const;
  std::string SocketPath() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};
