/*
 * Runs a frame server that answers requests as the current policy says. Receive, called on the
 * server's thread, reports each frame to the observer and passes well-formed type 0 frames to
 * Answer, which replies at once, collects them in batch, or parks them in delayed for TimerLoop.
 * Both threads send through Reply or SendRaw, which report what went out. The mutex is released
 * before replies, observers and the server's close, since Reply and Receive take it themselves.
 * Start brings up the timer before the server, and Stop ends them in the same order.
 */
#include "TunnelPeer.h"

#include <glib.h>
#include <skylume/chanlink-server.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <numeric>
#include <random>
#include <thread>
#include <utility>

#include "GRef.h"
#include "TunnelFrame.h"
#include "UserDirectory.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxFrameBytes = SKYLUME_CHANLINK_SERVER_MAX_FRAME_BYTES;
constexpr size_t kShortFrameBytes = 5;

std::string Sha256Hex(const std::vector<uint8_t>& data) {
  // An empty vector may give a null data pointer, so a real address goes with the zero length.
  static const uint8_t kNothing = 0;
  const auto digest = Adopt(g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, data.empty() ? &kNothing : data.data(), data.size()));
  return digest != nullptr ? digest.get() : "";
}

// Only regular files pass, so a folder or a pipe named like a reply is refused before it is
// opened. The size limit leaves room for the header within one frame.
bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<uint64_t>(info.st_size) > kMaxFrameBytes - kFrameHeaderBytes) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

}  // namespace

namespace {

// Settles the folder before options becomes const, so SocketPath and Start use the same one.
TunnelPeerOptions WithDirectory(TunnelPeerOptions options) {
  if (options.directory.empty()) options.directory = skylume_chanlink_server::UserSocketDirectory();
  return options;
}

}  // namespace

struct TunnelPeer::State {
  explicit State(TunnelPeerOptions peerOptions) : options(WithDirectory(std::move(peerOptions))) {
    // options stays as given and can be read without the lock; this copy is the one SetPolicy
    // replaces.
    policy = options.policy;
    random.seed(options.shuffleSeed != 0 ? options.shuffleSeed : std::random_device{}());
  }

  std::string SocketPath() const { return options.directory + "/" + options.tunnelId + "_0.ipc"; }

  bool Start(std::string& error);
  void Stop();
  static void Receive(void* context, SkylumeChanlinkServer* from,
                      const SkylumeChanlinkFrame* frame);
  void TimerLoop();
  void Answer(PeerFrame request);
  void Reply(int32_t type, int32_t id, const std::vector<uint8_t>& payload);
  void SendRaw(const std::vector<uint8_t>& bytes);

  const TunnelPeerOptions options;

  // Guards everything below; start and stop are further serialised by
  // lifecycle so the threads are never joined twice.
  std::mutex lifecycle;
  mutable std::mutex mutex;
  std::condition_variable wake;
  TunnelPolicy policy;
  std::vector<PeerFrame> batch;
  // Keyed by due time, so begin() is the next to go; a multimap, as two requests may fall due at
  // the same instant.
  std::multimap<Clock::time_point, PeerFrame> delayed;
  std::mt19937_64 random;
  bool running = false;
  bool stopping = false;

  // Set while running; the server's thread and the timer reply through it.
  SkylumeChanlinkServer* server = nullptr;
  std::thread timer;
};

bool TunnelPeer::State::Start(std::string& error) {
  std::lock_guard life(lifecycle);
  {
    std::lock_guard guard(mutex);
    if (running) {
      error = "already running";
      return false;
    }
    // Cleared before the timer starts; left set by an earlier Stop, it would make TimerLoop return
    // at once.
    stopping = false;
  }
  SkylumeChanlinkServerOptions serverOptions;
  SKYLUME_INIT(&serverOptions);
  serverOptions.tunnel_id = options.tunnelId.c_str();
  serverOptions.directory = options.directory.c_str();
  serverOptions.receive = &State::Receive;
  serverOptions.context = this;
  SkylumeError reason{};
  // The server's thread may call in at once: everything it touches is ready.
  SkylumeChanlinkServer* opened = nullptr;
  timer = std::thread(&State::TimerLoop, this);
  {
    std::lock_guard guard(mutex);
    running = true;
  }
  if (skylume_chanlink_server_listen(&serverOptions, &opened, &reason) != SKYLUME_OK) {
    {
      std::lock_guard guard(mutex);
      running = false;
      // The timer is already running and has to be joined here, or the next Start would assign
      // over a joinable std::thread and end the process.
      stopping = true;
    }
    wake.notify_all();
    timer.join();
    error = reason.message;
    return false;
  }
  std::lock_guard guard(mutex);
  server = opened;
  return true;
}

void TunnelPeer::State::Stop() {
  std::lock_guard life(lifecycle);
  {
    std::lock_guard guard(mutex);
    if (!running) return;
    running = false;
    stopping = true;
  }
  wake.notify_all();
  // The timer replies through the server: it leaves first. Closing the
  // server waits for its thread, which may still answer meanwhile.
  timer.join();
  SkylumeChanlinkServer* closing = nullptr;
  {
    std::lock_guard guard(mutex);
    closing = server;
  }
  // Called without the mutex: the server's thread takes it in Receive and Reply, so holding it
  // here would deadlock the wait.
  skylume_chanlink_server_close(closing);
  std::lock_guard guard(mutex);
  server = nullptr;
  // Emptied only now, as the server's thread could add requests until the close.
  batch.clear();
  delayed.clear();
}

void TunnelPeer::State::Receive(void* context, SkylumeChanlinkServer* from,
                                const SkylumeChanlinkFrame* received) {
  auto* self = static_cast<State*>(context);
  {
    // The first frame may come before listen has returned.
    std::lock_guard guard(self->mutex);
    self->server = from;
  }
  PeerFrame frame;
  frame.malformed = received->malformed != 0;
  frame.type = received->type;
  frame.id = received->id;
  // Copied, since the request may wait in batch or delayed long after this call.
  frame.payload.assign(received->payload, received->payload + received->length);
  if (self->options.onReceived) self->options.onReceived(frame);
  if (!frame.malformed && frame.type == 0) self->Answer(std::move(frame));
}

void TunnelPeer::State::TimerLoop() {
  std::unique_lock guard(mutex);
  while (!stopping) {
    // Each wake goes round the loop again, so the earliest entry is looked up afresh. With one
    // reply due in 5000 ms, a request added under delay:100 wakes the thread, becomes begin() and
    // shortens the wait to 100 ms.
    if (delayed.empty()) {
      wake.wait(guard);
      continue;
    }
    const auto due = delayed.begin()->first;
    if (Clock::now() < due) {
      wake.wait_until(guard, due);
      continue;
    }
    // Taken out of the map before unlocking, because Answer may change delayed meanwhile; the
    // unlock itself is needed as Reply locks the mutex.
    PeerFrame frame = std::move(delayed.begin()->second);
    delayed.erase(delayed.begin());
    guard.unlock();
    Reply(0, frame.id, frame.payload);
    guard.lock();
  }
}

void TunnelPeer::State::Answer(PeerFrame request) {
  using Kind = TunnelPolicy::Kind;
  std::vector<PeerFrame> release;
  TunnelPolicy current;
  {
    std::lock_guard guard(mutex);
    // A copy, so that a SetPolicy during the replies below does not change how this request is
    // answered.
    current = policy;
    if (current.kind == Kind::kDelay) {
      delayed.emplace(Clock::now() + std::chrono::milliseconds(current.delayMs),
                      std::move(request));
      wake.notify_all();
      return;
    }
    if (current.kind == Kind::kShuffle) {
      batch.push_back(std::move(request));
      // The requests stay in batch until the Nth arrives, whose call then answers them all.
      if (batch.size() < current.shuffleCount) return;
      release.swap(batch);
      if (release.size() >= 2) {
        // Arrival order would prove nothing about out-of-order handling.
        std::vector<size_t> order(release.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::shuffle(order.begin(), order.end(), random);
        // Three requests shuffled into 0, 1, 2 become 1, 2, 0. Rotating a sorted order of two or
        // more by one always breaks it.
        if (std::is_sorted(order.begin(), order.end())) {
          std::rotate(order.begin(), order.begin() + 1, order.end());
        }
        std::vector<PeerFrame> shuffled;
        shuffled.reserve(order.size());
        for (const size_t i : order) shuffled.push_back(std::move(release[i]));
        release.swap(shuffled);
      }
    }
  }
  switch (current.kind) {
    case Kind::kEcho:
      Reply(0, request.id, request.payload);
      break;
    case Kind::kFixed:
      Reply(0, request.id, current.fixed);
      break;
    case Kind::kNever:
      break;
    case Kind::kEmpty:
      Reply(0, request.id, {});
      break;
    case Kind::kWrongType:
      Reply(1, request.id, request.payload);
      break;
    case Kind::kDuplicate:
      Reply(0, request.id, request.payload);
      Reply(0, request.id, request.payload);
      break;
    case Kind::kShuffle:
      for (const PeerFrame& frame : release) Reply(0, frame.id, frame.payload);
      break;
    case Kind::kShort: {
      std::vector<uint8_t> bytes =
          EncodeFrame(0, request.id, request.payload.data(), request.payload.size());
      bytes.resize(kShortFrameBytes);
      SendRaw(bytes);
      break;
    }
    case Kind::kDir: {
      std::vector<uint8_t> reply;
      const std::string base = current.directory + "/";
      // default.bin is tried only when the first read fails, and its assign replaces anything left
      // in reply. An empty file counts as read and gives an empty payload.
      if (ReadWholeFile(base + Sha256Hex(request.payload) + ".bin", reply) ||
          ReadWholeFile(base + "default.bin", reply)) {
        Reply(0, request.id, reply);
      }
      break;
    }
    case Kind::kDelay:
      break;
  }
}

// The server is set for as long as replies can come: Receive runs only
// while it is open, the timer only before it closes.
SkylumeChanlinkServer* CurrentServer(std::mutex& mutex, SkylumeChanlinkServer* const& server) {
  // server comes by reference so that it is read here, under the lock, and not by the caller while
  // making the call.
  std::lock_guard guard(mutex);
  return server;
}

void TunnelPeer::State::Reply(int32_t type, int32_t id, const std::vector<uint8_t>& payload) {
  SkylumeChanlinkServer* target = CurrentServer(mutex, server);
  if (target == nullptr || skylume_chanlink_server_reply(target, type, id, payload.data(),
                                                         payload.size(), nullptr) != SKYLUME_OK) {
    return;
  }
  if (options.onSent) options.onSent(PeerFrame{type, id, payload, false});
}

void TunnelPeer::State::SendRaw(const std::vector<uint8_t>& bytes) {
  SkylumeChanlinkServer* target = CurrentServer(mutex, server);
  if (target == nullptr ||
      skylume_chanlink_server_send_raw(target, bytes.data(), bytes.size(), nullptr) != SKYLUME_OK) {
    return;
  }
  // Marked malformed with all its bytes in payload, the same form a too short frame has when
  // received.
  if (options.onSent) options.onSent(PeerFrame{0, 0, bytes, true});
}

TunnelPeer::TunnelPeer(TunnelPeerOptions options)
    : state_(std::make_shared<State>(std::move(options))) {}

TunnelPeer::~TunnelPeer() { Stop(); }

bool TunnelPeer::Start(std::string& error) { return state_->Start(error); }

void TunnelPeer::Stop() { state_->Stop(); }

bool TunnelPeer::IsRunning() const {
  std::lock_guard guard(state_->mutex);
  return state_->running;
}

void TunnelPeer::SetPolicy(TunnelPolicy policy) {
  std::lock_guard guard(state_->mutex);
  state_->policy = std::move(policy);
  // Requests already in delayed stay and are still echoed at their time. The batch goes even when
  // the new policy is shuffle again.
  state_->batch.clear();
}

TunnelPolicy TunnelPeer::Policy() const {
  std::lock_guard guard(state_->mutex);
  return state_->policy;
}

std::string TunnelPeer::Address() const { return "ipc://" + state_->SocketPath(); }

std::string TunnelPeer::SocketPath() const { return state_->SocketPath(); }
