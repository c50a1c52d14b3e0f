// The game double's end of the message tunnel. The peer itself lives in
// TunnelPeer.*; this is the one place that creates it (from --reply and
// --tunnel-id), changes its policy (the "reply" command) and logs its frames.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "Log.h"

class TunnelPeer;

namespace gamedouble {

class TunnelSide {
 public:
  TunnelSide(Log& log, std::string tunnelId);
  ~TunnelSide();
  TunnelSide(const TunnelSide&) = delete;
  TunnelSide& operator=(const TunnelSide&) = delete;

  // True when the peer would take policy.
  static bool CheckPolicy(const std::string& policy, std::string* error);

  // Starts listening with policy, or changes the policy when it already is.
  bool SetPolicy(const std::string& policy, std::string* error);
  // The game's end goes away as if the game had died; "reply" brings it back.
  void Stop();

 private:
  Log& log_;
  std::string tunnelId_;
  std::mutex mutex_;
  std::unique_ptr<TunnelPeer> peer_;
};

}  // namespace gamedouble
