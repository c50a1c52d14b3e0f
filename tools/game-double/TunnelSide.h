// The game double's end of the message tunnel. The peer itself lives in
// TunnelPeer.*; this is the one place that creates it (from --reply and
// --tunnel-id), changes its policy (the "reply" command) and logs its frames.
// Built without the peer, every call fails with a reason.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Log.h"

namespace gamedouble {

class TunnelSide {
 public:
  TunnelSide(Log& log, std::string tunnelId);
  ~TunnelSide();
  TunnelSide(const TunnelSide&) = delete;
  TunnelSide& operator=(const TunnelSide&) = delete;

  static bool Available();
  // True when the peer would take policy (always, when there is no peer to ask).
  static bool CheckPolicy(const std::string& policy, std::string* error);

  // Starts listening with policy, or changes the policy when it already is.
  bool SetPolicy(const std::string& policy, std::string* error);
  // The game's end goes away as if the game had died; "reply" brings it back.
  void Stop();

 private:
  struct Peer;
  [[maybe_unused]] Log& log_;  // unused without the peer
  std::string tunnelId_;
  std::mutex mutex_;
  std::unique_ptr<Peer> peer_;
};

}  // namespace gamedouble
