/*
 * Keeps at most one tunnel peer and logs its traffic. The first accepted SetPolicy creates and
 * starts the peer, later ones change the policy of the running one, and after Stop the next
 * SetPolicy starts a new one. mutex_ guards peer_.
 */
#include "TunnelSide.h"

#include "TunnelPeer.h"

namespace gamedouble {

namespace {

PeerFrameObserver LogFrames(Log& log, const char* direction) {
  // Holds the log by reference and direction as a bare pointer, so both must outlive the peer; the
  // callers pass string literals.
  return [&log, direction](const PeerFrame& frame) {
    std::optional<std::pair<int32_t, int32_t>> typeId;
    if (!frame.malformed) typeId = std::pair{frame.type, frame.id};
    log.Write(json::Tunnel(direction, typeId, frame.payload));
  };
}

}  // namespace

bool TunnelSide::CheckPolicy(const std::string& policy, std::string* error) {
  PolicyParseResult parsed = ParseTunnelPolicy(policy);
  if (!parsed.policy) *error = "bad reply policy '" + policy + "': " + parsed.error;
  return parsed.policy.has_value();
}

bool TunnelSide::SetPolicy(const std::string& policy, std::string* error) {
  PolicyParseResult parsed = ParseTunnelPolicy(policy);
  if (!parsed.policy) {
    *error = "bad reply policy '" + policy + "': " + parsed.error;
    return false;
  }
  std::lock_guard lock(mutex_);
  if (peer_ != nullptr) {
    peer_->SetPolicy(*parsed.policy);
    return true;
  }
  TunnelPeerOptions options;
  options.tunnelId = tunnelId_;
  options.policy = *parsed.policy;
  options.onReceived = LogFrames(log_, "request");
  options.onSent = LogFrames(log_, "reply");
  auto peer = std::make_unique<TunnelPeer>(std::move(options));
  std::string reason;
  if (!peer->Start(reason)) {
    *error = "tunnel: " + reason;
    return false;
  }
  // Kept only once it listens: after a failed Start the local peer is destroyed, and the next
  // SetPolicy tries again.
  peer_ = std::move(peer);
  return true;
}

void TunnelSide::Stop() {
  // Destroyed at the end of the function, after the lock is released, so waiting for the peer's
  // threads does not hold up SetPolicy.
  std::unique_ptr<TunnelPeer> gone;
  {
    std::lock_guard lock(mutex_);
    gone = std::move(peer_);
  }
}

TunnelSide::TunnelSide(Log& log, std::string tunnelId)
    : log_(log), tunnelId_(std::move(tunnelId)) {}

// The peer stops (and stops calling the log) before the log can go.
TunnelSide::~TunnelSide() = default;

}  // namespace gamedouble
