// Stand-in for the game's tunnel library on nng.
//
// pair1: exactly one peer on each side, both may send at any time, and unlike
// req/rep nothing forces a reply before the next request, so any number of
// requests can be in flight and their replies may come back in any order.
#include "chanlink.h"

#include <nng/nng.h>
#include <nng/protocol/pair1/pair.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Messages queued while the pipe is busy or the peer is reconnecting; past
// that Send fails at once instead of blocking the caller's thread.
constexpr int kSendQueueDepth = 4096;
// The largest frame accepted from the peer.
constexpr size_t kMaxFrameBytes = size_t{256} << 20;

// How often a waiting reader looks whether its link is closing. nng_close
// while another thread sits in nng_recvmsg can hang (seen with nng 1.5.2),
// so the reader leaves first and the socket is closed after.
constexpr nng_duration kReaderPollMs = 100;

struct Link {
  nng_socket socket = NNG_SOCKET_INITIALIZER;
  ChanlinkReceive receive = nullptr;
  int32_t handle = 0;
  std::atomic<bool> closing{false};
  // Closed from inside the receive function: the reader, which nobody joins
  // then, closes the socket itself.
  std::atomic<bool> readerCloses{false};
  std::thread reader;
};

// Holds its link until it leaves, so a reader that closes its own link
// outlives the Close call.
void ReadLoop(std::shared_ptr<Link> link) {
  const nng_socket socket = link->socket;
  for (;;) {
    if (link->closing.load()) {
      if (link->readerCloses.load()) nng_close(socket);
      return;
    }
    nng_msg* message = nullptr;
    const int rv = nng_recvmsg(socket, &message, 0);
    if (rv == NNG_ECLOSED) return;
    if (rv != 0) continue;
    const size_t length = nng_msg_len(message);
    if (length <= INT32_MAX) {
      link->receive(link->handle, static_cast<const uint8_t*>(nng_msg_body(message)),
                    static_cast<int32_t>(length));
    }
    nng_msg_free(message);
  }
}

class Links {
 public:
  // Never destroyed: joining reader threads from a static destructor would
  // race the process's exit.
  static Links& Instance() {
    static auto* links = new Links;
    return *links;
  }

  // Publishes the link with its reader already running, so a concurrent
  // Close always finds a thread to join.
  int32_t Add(const std::shared_ptr<Link>& link) {
    std::lock_guard lock(mutex_);
    do {
      next_ = next_ == INT32_MAX ? 1 : next_ + 1;
    } while (links_.count(next_) != 0);
    link->handle = next_;
    link->reader = std::thread(ReadLoop, link);
    links_[next_] = link;
    return next_;
  }

  std::shared_ptr<Link> Find(int32_t handle) {
    std::lock_guard lock(mutex_);
    const auto it = links_.find(handle);
    return it == links_.end() ? nullptr : it->second;
  }

  std::shared_ptr<Link> Take(int32_t handle) {
    std::lock_guard lock(mutex_);
    const auto it = links_.find(handle);
    if (it == links_.end()) return nullptr;
    std::shared_ptr<Link> link = std::move(it->second);
    links_.erase(it);
    return link;
  }

 private:
  std::mutex mutex_;
  std::map<int32_t, std::shared_ptr<Link>> links_;
  int32_t next_ = 0;
};

}  // namespace

extern "C" {

int32_t Start(void) { return 0; }

int32_t Connect(const char* address, ChanlinkReceive receive) {
  if (address == nullptr || receive == nullptr) return 0;
  nng_socket socket;
  if (nng_pair1_open(&socket) != 0) return 0;
  nng_socket_set_int(socket, NNG_OPT_SENDBUF, kSendQueueDepth);
  nng_socket_set_size(socket, NNG_OPT_RECVMAXSZ, kMaxFrameBytes);
  nng_socket_set_ms(socket, NNG_OPT_RECVTIMEO, kReaderPollMs);
  // Synchronous: a missing listener fails here rather than in the background.
  // Once connected, nng redials by itself if the peer goes away and returns.
  if (nng_dial(socket, address, nullptr, 0) != 0) {
    nng_close(socket);
    return 0;
  }
  auto link = std::make_shared<Link>();
  link->socket = socket;
  link->receive = receive;
  return Links::Instance().Add(link);
}

int32_t Send(int32_t handle, const uint8_t* data, int32_t length) {
  if (length < 0 || (data == nullptr && length > 0)) return NNG_EINVAL;
  const std::shared_ptr<Link> link = Links::Instance().Find(handle);
  if (link == nullptr) return NNG_ENOENT;
  // nng copies the bytes; a full queue fails instead of blocking the caller.
  uint8_t empty = 0;
  void* bytes = length > 0 ? const_cast<uint8_t*>(data) : &empty;
  return nng_send(link->socket, bytes, static_cast<size_t>(length), NNG_FLAG_NONBLOCK);
}

int32_t Close(int32_t handle) {
  const std::shared_ptr<Link> link = Links::Instance().Take(handle);
  if (link == nullptr) return NNG_ENOENT;
  // Closing from inside the receive function cannot wait for its own thread;
  // that thread closes the socket once the function returns.
  if (link->reader.get_id() == std::this_thread::get_id()) {
    link->readerCloses = true;
    link->closing = true;
    link->reader.detach();
    return 0;
  }
  link->closing = true;
  if (link->reader.joinable()) link->reader.join();
  nng_close(link->socket);
  return 0;
}

}  // extern "C"
