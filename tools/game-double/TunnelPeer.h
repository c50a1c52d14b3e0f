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

// How requests are answered. Textual forms, as ParseTunnelPolicy reads them:
//   echo         type 0, same id, same payload
//   fixed:HEX    type 0, same id, payload = the hex bytes (may be empty)
//   delay:MS     echo after MS milliseconds; other requests are not held up
//   never        no reply
//   empty        type 0, same id, empty payload
//   wrongtype    type 1, same id, same payload
//   duplicate    echo twice
//   shuffle:N    collect N requests, then echo them all shuffled; for N >= 2
//                never in their arrival order
//   short        a 5-byte frame (the first 5 bytes of the echo)
//   dir:PATH     payload = PATH/<sha256 of the request payload, lowercase
//                hex>.bin, else PATH/default.bin, else no reply; files are
//                read per request, so they may change while the peer runs
struct TunnelPolicy {
  enum class Kind {
    kEcho,
    kFixed,
    kDelay,
    kNever,
    kEmpty,
    kWrongType,
    kDuplicate,
    kShuffle,
    kShort,
    kDir
  };
  Kind kind = Kind::kEcho;
  std::vector<uint8_t> fixed;
  uint32_t delayMs = 0;
  uint32_t shuffleCount = 0;
  std::string directory;
};

inline constexpr uint32_t kMaxPolicyDelayMs = 3600 * 1000;
inline constexpr uint32_t kMaxShuffleCount = 100000;

struct PolicyParseResult {
  std::optional<TunnelPolicy> policy;
  std::string error;  // set when policy is empty
};

PolicyParseResult ParseTunnelPolicy(std::string_view text);
// The textual form ParseTunnelPolicy accepts back.
std::string DescribeTunnelPolicy(const TunnelPolicy& policy);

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
