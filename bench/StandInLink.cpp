/*
 * Times a frame and its echo over a tunnel library. A link loads the library and dials until it
 * has a handle; RoundTripUs then sends a frame with a fresh id and sleeps until OnReply has stored
 * that id. The reply slot and the id counter belong to the whole process, not to a link, so round
 * trips have to be made one at a time, even on different links.
 */
#include "StandInLink.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Harness.h"
#include "TunnelLibrary.h"

namespace bench {

namespace {

// The receive function has no context: one reply slot for the process.
std::mutex replyMutex;
std::condition_variable replied;
// Ids start at 1, so 0 matches no request before the first reply.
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

// Members are destroyed in reverse order, so the library goes before the peer it talks to. The
// peer stays null when the caller brings its own echo.
struct StandInLink::State {
  std::unique_ptr<e2e::GameDouble> peer;
  TunnelLibrary library;
  int32_t handle = 0;

  explicit State(const std::string& path) : library({path}) {}

  void Dial(const std::string& address) {
    // The peer may not be listening yet, so dialling is repeated while the handle is 0. A handle
    // still 0 afterwards is what Connected reports as false.
    e2e::WaitUntil([&] { return (handle = library.OpenConnection(address.c_str(), OnReply)) != 0; },
                   std::chrono::seconds(5));
  }
};

StandInLink::StandInLink(const std::string& tunnelId)
    : state_(std::make_unique<State>(e2e::BinDir() + "/libchanlink.so")) {
  state_->peer = std::make_unique<e2e::GameDouble>(
      std::vector<std::string>{"--no-launch", "--reply", "echo", "--tunnel-id", tunnelId});
  state_->Dial("ipc:///tmp/norvale/" + tunnelId + "_0.ipc");
}

StandInLink::StandInLink(const std::string& library, const std::string& address)
    : state_(std::make_unique<State>(library)) {
  state_->Dial(address);
}

// Defined here because unique_ptr needs the complete State to delete it.
StandInLink::~StandInLink() = default;

bool StandInLink::Connected() const { return state_->handle != 0; }

std::optional<double> StandInLink::RoundTripUs(size_t size) {
  if (!Connected()) return std::nullopt;
  const std::vector<uint8_t> payload(size, 7);
  const int want = nextId++;
  const auto t0 = std::chrono::steady_clock::now();
  state_->library.SendFrame(state_->handle, 0, want, payload.data(), static_cast<int32_t>(size));
  std::unique_lock lock(replyMutex);
  // The predicate is tested before sleeping, so an echo that arrived before the lock was taken is
  // not missed.
  if (!replied.wait_for(lock, std::chrono::seconds(5), [&] { return lastReply == want; })) {
    return std::nullopt;
  }
  return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

}  // namespace bench
