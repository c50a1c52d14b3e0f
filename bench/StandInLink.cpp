#include "StandInLink.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "Harness.h"
#include "TunnelLibrary.h"

namespace bench {

namespace {

// The receive function has no context: one reply slot for the process.
std::mutex replyMutex;
std::condition_variable replied;
int lastReply = 0;

void OnReply(int32_t, int32_t, int32_t id, const uint8_t*, int32_t) {
  std::lock_guard lock(replyMutex);
  lastReply = id;
  replied.notify_all();
}

// Request ids across every link of the process, so that a late echo of one
// link never answers another's wait.
int nextId = 1;

}  // namespace

struct StandInLink::State {
  e2e::GameDouble peer;
  TunnelLibrary library;
  int32_t handle = 0;

  explicit State(const std::string& tunnelId)
      : peer({"--no-launch", "--reply", "echo", "--tunnel-id", tunnelId}),
        library({e2e::BinDir() + "/libchanlink.so"}) {}
};

StandInLink::StandInLink(const std::string& tunnelId) : state_(std::make_unique<State>(tunnelId)) {
  const std::string address = "ipc:///tmp/norvale/" + tunnelId + "_0.ipc";
  e2e::WaitUntil(
      [&] {
        return (state_->handle = state_->library.OpenConnection(address.c_str(), OnReply)) != 0;
      },
      std::chrono::seconds(5));
}

StandInLink::~StandInLink() = default;

bool StandInLink::Connected() const { return state_->handle != 0; }

std::optional<double> StandInLink::RoundTripUs(size_t size) {
  if (!Connected()) return std::nullopt;
  const std::vector<uint8_t> payload(size, 7);
  const int want = nextId++;
  const auto t0 = std::chrono::steady_clock::now();
  state_->library.SendFrame(state_->handle, 0, want, payload.data(), static_cast<int32_t>(size));
  std::unique_lock lock(replyMutex);
  if (!replied.wait_for(lock, std::chrono::seconds(5), [&] { return lastReply == want; })) {
    return std::nullopt;
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace bench
