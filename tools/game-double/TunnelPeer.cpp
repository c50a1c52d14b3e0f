#include "TunnelPeer.h"

#include <glib.h>
#include <nng/nng.h>
#include <nng/protocol/pair1/pair.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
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

#include "Hex.h"
#include "TunnelFrame.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kMaxFrameBytes = size_t{256} << 20;
constexpr int kSendQueueDepth = 4096;
// A reply that cannot be queued for this long is dropped, so a vanished
// client cannot wedge the peer's threads.
constexpr nng_duration kSendTimeoutMs = 1000;
// How often the waiting reader looks whether the peer is stopping.
constexpr nng_duration kReaderPollMs = 100;
constexpr size_t kShortFrameBytes = 5;

struct GFree {
  void operator()(gchar* text) const { g_free(text); }
};

std::string Describe(const char* what, int errorNumber) {
  return std::string(what) + ": " + std::strerror(errorNumber);
}

bool ParseNumber(std::string_view text, uint32_t max, uint32_t& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value <= max;
}

std::string Sha256Hex(const std::vector<uint8_t>& data) {
  static const uint8_t kNothing = 0;
  const std::unique_ptr<gchar, GFree> digest(g_compute_checksum_for_data(
      G_CHECKSUM_SHA256, data.empty() ? &kNothing : data.data(), data.size()));
  return digest != nullptr ? digest.get() : "";
}

bool ReadWholeFile(const std::string& path, std::vector<uint8_t>& out) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (static_cast<uint64_t>(info.st_size) > kMaxFrameBytes - kFrameHeaderBytes) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  out.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
  return !file.bad();
}

// The socket's directory is shared /tmp territory: only a directory of ours
// that no one else can write into is used.
bool EnsurePrivateDirectory(const std::string& directory, std::string& error) {
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    error = Describe(("cannot create " + directory).c_str(), errno);
    return false;
  }
  struct stat info {};
  if (lstat(directory.c_str(), &info) != 0) {
    error = Describe(("cannot inspect " + directory).c_str(), errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = directory + " is not a directory (symbolic links are refused)";
    return false;
  }
  if (info.st_uid != geteuid()) {
    error = directory + " belongs to another user";
    return false;
  }
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = directory + " is writable by group or others";
    return false;
  }
  return true;
}

// Clears a socket file left by a peer that died; anything else at the path,
// or a socket someone still listens on, is left alone and refused.
bool ClearStaleSocket(const std::string& path, std::string& error) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    error = Describe(("cannot inspect " + path).c_str(), errno);
    return false;
  }
  if (!S_ISSOCK(info.st_mode) || info.st_uid != geteuid()) {
    error = path + " exists and is not a socket of ours";
    return false;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    error = Describe("cannot create a probe socket", errno);
    return false;
  }
  const int connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  const int connectError = errno;
  close(probe);
  if (connected == 0) {
    error = path + " is in use by a running peer";
    return false;
  }
  if (connectError != ECONNREFUSED) {
    error = Describe(("cannot probe " + path).c_str(), connectError);
    return false;
  }
  if (unlink(path.c_str()) != 0) {
    error = Describe(("cannot remove stale " + path).c_str(), errno);
    return false;
  }
  return true;
}

bool IsValidTunnelId(const std::string& id) {
  if (id.empty() || id.size() > 19) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '_';
  });
}

}  // namespace

PolicyParseResult ParseTunnelPolicy(std::string_view text) {
  using Kind = TunnelPolicy::Kind;
  PolicyParseResult result;
  TunnelPolicy policy;
  const size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  const std::string_view argument =
      colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  const bool hasArgument = colon != std::string_view::npos;

  static const std::pair<std::string_view, Kind> kPlain[] = {
      {"echo", Kind::kEcho},           {"never", Kind::kNever},         {"empty", Kind::kEmpty},
      {"wrongtype", Kind::kWrongType}, {"duplicate", Kind::kDuplicate}, {"short", Kind::kShort}};
  for (const auto& [plainName, kind] : kPlain) {
    if (name != plainName) continue;
    if (hasArgument) {
      result.error = "policy '" + std::string(name) + "' takes no argument";
      return result;
    }
    policy.kind = kind;
    result.policy = policy;
    return result;
  }

  if (name == "fixed" && hasArgument) {
    policy.kind = Kind::kFixed;
    std::optional<std::vector<uint8_t>> bytes = HexDecode(argument);
    if (!bytes) {
      result.error =
          "fixed: needs an even number of hex digits, got '" + std::string(argument) + "'";
      return result;
    }
    policy.fixed = std::move(*bytes);
  } else if (name == "delay" && hasArgument) {
    policy.kind = Kind::kDelay;
    if (!ParseNumber(argument, kMaxPolicyDelayMs, policy.delayMs)) {
      result.error = "delay: needs milliseconds from 0 to " + std::to_string(kMaxPolicyDelayMs) +
                     ", got '" + std::string(argument) + "'";
      return result;
    }
  } else if (name == "shuffle" && hasArgument) {
    policy.kind = Kind::kShuffle;
    if (!ParseNumber(argument, kMaxShuffleCount, policy.shuffleCount) || policy.shuffleCount == 0) {
      result.error = "shuffle: needs a count from 1 to " + std::to_string(kMaxShuffleCount) +
                     ", got '" + std::string(argument) + "'";
      return result;
    }
  } else if (name == "dir" && hasArgument) {
    policy.kind = Kind::kDir;
    policy.directory = std::string(argument);
    struct stat info {};
    if (policy.directory.empty() || stat(policy.directory.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode)) {
      result.error = "dir: '" + policy.directory + "' is not a directory";
      return result;
    }
  } else {
    result.error = "unknown policy '" + std::string(text) +
                   "' (expected echo, fixed:HEX, delay:MS, never, empty, wrongtype, duplicate, "
                   "shuffle:N, short or dir:PATH)";
    return result;
  }
  result.policy = std::move(policy);
  return result;
}

std::string DescribeTunnelPolicy(const TunnelPolicy& policy) {
  using Kind = TunnelPolicy::Kind;
  switch (policy.kind) {
    case Kind::kEcho:
      return "echo";
    case Kind::kFixed:
      return "fixed:" + HexEncode(policy.fixed);
    case Kind::kDelay:
      return "delay:" + std::to_string(policy.delayMs);
    case Kind::kNever:
      return "never";
    case Kind::kEmpty:
      return "empty";
    case Kind::kWrongType:
      return "wrongtype";
    case Kind::kDuplicate:
      return "duplicate";
    case Kind::kShuffle:
      return "shuffle:" + std::to_string(policy.shuffleCount);
    case Kind::kShort:
      return "short";
    case Kind::kDir:
      return "dir:" + policy.directory;
  }
  return "echo";
}

struct TunnelPeer::State {
  explicit State(TunnelPeerOptions peerOptions) : options(std::move(peerOptions)) {
    policy = options.policy;
    random.seed(options.shuffleSeed != 0 ? options.shuffleSeed : std::random_device{}());
  }

  std::string SocketPath() const { return options.directory + "/" + options.tunnelId + "_0.ipc"; }

  bool Start(std::string& error);
  void Stop();
  void ReadLoop();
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
  std::multimap<Clock::time_point, PeerFrame> delayed;
  std::mt19937_64 random;
  bool running = false;
  bool stopping = false;

  nng_socket socket = NNG_SOCKET_INITIALIZER;
  std::thread reader;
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
  }
  if (!IsValidTunnelId(options.tunnelId)) {
    error = "tunnel id must be 1 to 19 letters, digits, '-' or '_'";
    return false;
  }
  const std::string path = SocketPath();
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    error = "socket path too long: " + path;
    return false;
  }
  if (!EnsurePrivateDirectory(options.directory, error) || !ClearStaleSocket(path, error)) {
    return false;
  }
  nng_socket opened;
  int rv = nng_pair1_open(&opened);
  if (rv == 0) {
    nng_socket_set_size(opened, NNG_OPT_RECVMAXSZ, kMaxFrameBytes);
    nng_socket_set_int(opened, NNG_OPT_SENDBUF, kSendQueueDepth);
    nng_socket_set_ms(opened, NNG_OPT_SENDTIMEO, kSendTimeoutMs);
    nng_socket_set_ms(opened, NNG_OPT_RECVTIMEO, kReaderPollMs);
    rv = nng_listen(opened, ("ipc://" + path).c_str(), nullptr, 0);
    if (rv != 0) nng_close(opened);
  }
  if (rv != 0) {
    error = "cannot listen at ipc://" + path + ": " + nng_strerror(rv);
    return false;
  }
  {
    std::lock_guard guard(mutex);
    socket = opened;
    running = true;
    stopping = false;
  }
  reader = std::thread(&State::ReadLoop, this);
  timer = std::thread(&State::TimerLoop, this);
  return true;
}

void TunnelPeer::State::Stop() {
  std::lock_guard life(lifecycle);
  nng_socket closing;
  {
    std::lock_guard guard(mutex);
    if (!running) return;
    running = false;
    stopping = true;
    closing = socket;
  }
  wake.notify_all();
  // The reader leaves at its next look at `stopping`; only then is the socket
  // closed (which removes the socket file): nng_close while another thread
  // sits in nng_recvmsg can hang.
  reader.join();
  nng_close(closing);
  timer.join();
  std::lock_guard guard(mutex);
  batch.clear();
  delayed.clear();
}

void TunnelPeer::State::ReadLoop() {
  for (;;) {
    nng_msg* message = nullptr;
    const int rv = nng_recvmsg(socket, &message, 0);
    if (rv == NNG_ECLOSED) return;
    if (rv == NNG_ETIMEDOUT) {
      std::lock_guard guard(mutex);
      if (stopping) return;
      continue;
    }
    if (rv != 0) continue;
    const auto* data = static_cast<const uint8_t*>(nng_msg_body(message));
    const size_t length = nng_msg_len(message);
    PeerFrame frame;
    if (length < kFrameHeaderBytes) {
      frame.malformed = true;
      frame.payload.assign(data, data + length);
    } else {
      frame.type = LoadLe32(data);
      frame.id = LoadLe32(data + 4);
      frame.payload.assign(data + kFrameHeaderBytes, data + length);
    }
    nng_msg_free(message);
    if (options.onReceived) options.onReceived(frame);
    if (!frame.malformed && frame.type == 0) Answer(std::move(frame));
  }
}

void TunnelPeer::State::TimerLoop() {
  std::unique_lock guard(mutex);
  while (!stopping) {
    if (delayed.empty()) {
      wake.wait(guard);
      continue;
    }
    const auto due = delayed.begin()->first;
    if (Clock::now() < due) {
      wake.wait_until(guard, due);
      continue;
    }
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
    current = policy;
    if (current.kind == Kind::kDelay) {
      delayed.emplace(Clock::now() + std::chrono::milliseconds(current.delayMs),
                      std::move(request));
      wake.notify_all();
      return;
    }
    if (current.kind == Kind::kShuffle) {
      batch.push_back(std::move(request));
      if (batch.size() < current.shuffleCount) return;
      release.swap(batch);
      if (release.size() >= 2) {
        // Arrival order would prove nothing about out-of-order handling.
        std::vector<size_t> order(release.size());
        std::iota(order.begin(), order.end(), size_t{0});
        std::shuffle(order.begin(), order.end(), random);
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

void TunnelPeer::State::Reply(int32_t type, int32_t id, const std::vector<uint8_t>& payload) {
  const std::vector<uint8_t> bytes = EncodeFrame(type, id, payload.data(), payload.size());
  if (nng_send(socket, const_cast<uint8_t*>(bytes.data()), bytes.size(), 0) != 0) return;
  if (options.onSent) options.onSent(PeerFrame{type, id, payload, false});
}

void TunnelPeer::State::SendRaw(const std::vector<uint8_t>& bytes) {
  if (nng_send(socket, const_cast<uint8_t*>(bytes.data()), bytes.size(), 0) != 0) return;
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
  state_->batch.clear();
}

TunnelPolicy TunnelPeer::Policy() const {
  std::lock_guard guard(state_->mutex);
  return state_->policy;
}

std::string TunnelPeer::Address() const { return "ipc://" + state_->SocketPath(); }

std::string TunnelPeer::SocketPath() const { return state_->SocketPath(); }
