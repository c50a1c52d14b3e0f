// The stand-in tunnel library as it was on nng, kept for transport_bench to
// measure today's beside it (the "before" rows). Only for the benchmark: it
// dials the address it is given, without the user's folder or the tunnel
// lock of tools/chanlink.
//
// pair1: exactly one peer on each side, both may send at any time, and unlike
// req/rep nothing forces a reply before the next request, so any number of
// requests can be in flight and their replies may come back in any order.
//
// Frames wait in a queue of the library's own, bounded by bytes and frames,
// and a writer thread hands them to nng one at a time. nng's own send buffer
// is off: a frame still waiting when the program has given up on it (its
// request answered "TIMEOUT." in the page) must be dropped, not delivered
// when the game comes back.
#include <nng/nng.h>
#include <nng/protocol/pair1/pair.h>
#include <skylume/chanlink.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Bounds of what waits for the peer; past them Send fails at once. One of
// the largest requests the program sends (64 MiB and its header) always fits
// an empty queue.
constexpr size_t kMaxQueuedBytes = CHANLINK_STANDIN_QUEUE_BYTES;
constexpr size_t kMaxQueuedFrames = CHANLINK_STANDIN_QUEUE_FRAMES;
static_assert(kMaxQueuedBytes == (size_t{64} << 20) + CHANLINK_FRAME_HEADER_BYTES);
// A frame not handed to the peer within the program's request time-out is
// dropped: the page has been told the request failed.
constexpr auto kFrameLifetime = std::chrono::milliseconds(CHANLINK_REQUEST_TIMEOUT_MS);
// The largest frame accepted from the peer.
constexpr size_t kMaxFrameBytes = size_t{256} << 20;

// How often a waiting reader looks whether its link is closing. nng_close
// while another thread sits in nng_recvmsg can hang (seen with nng 1.5.2),
// so the reader leaves first and the socket is closed after.
constexpr nng_duration kReaderPollMs = 100;

struct Queued {
  nng_msg* message = nullptr;
  Clock::time_point deadline;
};

struct Link {
  nng_socket socket = NNG_SOCKET_INITIALIZER;
  ChanlinkReceive receive = nullptr;
  int32_t handle = 0;
  std::atomic<bool> closing{false};
  // Closed from inside the receive function: the reader, which nobody joins
  // then, closes the socket itself once the writer has left.
  std::atomic<bool> readerCloses{false};
  std::thread reader;
  std::thread writer;

  // The queue; bytes counts the frame the writer holds too.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Queued> queue;
  size_t bytes = 0;
  nng_aio* aio = nullptr;  // the writer's, cancelled by Close

  ~Link() {
    for (Queued& frame : queue) nng_msg_free(frame.message);
    if (aio != nullptr) nng_aio_free(aio);
  }
};

void WriteLoop(std::shared_ptr<Link> link) {
  for (;;) {
    Queued frame;
    {
      std::unique_lock lock(link->mutex);
      link->wake.wait(lock, [&] { return link->closing.load() || !link->queue.empty(); });
      if (link->closing.load()) return;
      frame = link->queue.front();
      link->queue.pop_front();
    }
    const size_t length = nng_msg_len(frame.message);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(frame.deadline - Clock::now());
    bool sent = false;
    if (left.count() > 0) {
      nng_aio_set_msg(link->aio, frame.message);
      nng_aio_set_timeout(link->aio, static_cast<nng_duration>(left.count()));
      nng_send_aio(link->socket, link->aio);
      // A Close that came before the send began could not cancel it.
      if (link->closing.load()) nng_aio_cancel(link->aio);
      nng_aio_wait(link->aio);
      sent = nng_aio_result(link->aio) == 0;  // on success nng owns the message
    }
    if (!sent) nng_msg_free(frame.message);
    std::lock_guard lock(link->mutex);
    link->bytes -= length;
  }
}

// Holds its link until it leaves, so a reader that closes its own link
// outlives the Close call.
void ReadLoop(std::shared_ptr<Link> link) {
  const nng_socket socket = link->socket;
  for (;;) {
    if (link->closing.load()) {
      if (link->readerCloses.load()) {
        if (link->writer.joinable()) link->writer.join();
        nng_close(socket);
      }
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

  // Publishes the link with its threads already running, so a concurrent
  // Close always finds threads to join.
  int32_t Add(const std::shared_ptr<Link>& link) {
    std::lock_guard lock(mutex_);
    do {
      next_ = next_ == INT32_MAX ? 1 : next_ + 1;
    } while (links_.count(next_) != 0);
    link->handle = next_;
    link->writer = std::thread(WriteLoop, link);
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

// Wakes the writer and its pending send so that it leaves.
void StopWriter(Link& link) {
  {
    std::lock_guard lock(link.mutex);
    link.closing = true;
  }
  link.wake.notify_all();
  nng_aio_cancel(link.aio);
}

}  // namespace

extern "C" {

int32_t Start(void) { return 0; }

int32_t Connect(const char* address, ChanlinkReceive receive) {
  if (address == nullptr || receive == nullptr) return 0;
  const std::string target = address;
  nng_socket socket;
  if (nng_pair1_open(&socket) != 0) return 0;
  // Unbuffered: frames stay in the link's queue until a pipe takes them.
  nng_socket_set_int(socket, NNG_OPT_SENDBUF, 0);
  nng_socket_set_size(socket, NNG_OPT_RECVMAXSZ, kMaxFrameBytes);
  nng_socket_set_ms(socket, NNG_OPT_RECVTIMEO, kReaderPollMs);
  // Synchronous: a missing listener fails here rather than in the background.
  // Once connected, nng redials by itself if the peer goes away and returns.
  if (nng_dial(socket, target.c_str(), nullptr, 0) != 0) {
    nng_close(socket);
    return 0;
  }
  auto link = std::make_shared<Link>();
  if (nng_aio_alloc(&link->aio, nullptr, nullptr) != 0) {
    nng_close(socket);
    return 0;
  }
  link->socket = socket;
  link->receive = receive;
  return Links::Instance().Add(link);
}

int32_t Send(int32_t handle, const uint8_t* data, int32_t length) {
  if (length < 0 || (data == nullptr && length > 0)) return NNG_EINVAL;
  const std::shared_ptr<Link> link = Links::Instance().Find(handle);
  if (link == nullptr) return NNG_ENOENT;
  const auto size = static_cast<size_t>(length);
  // The room is taken before the copy is made, so concurrent senders cannot
  // overshoot the bound between them.
  {
    std::lock_guard lock(link->mutex);
    if (link->closing.load()) return NNG_ECLOSED;
    if (link->bytes + size > kMaxQueuedBytes || link->queue.size() >= kMaxQueuedFrames) {
      return NNG_EAGAIN;
    }
    link->bytes += size;
  }
  nng_msg* message = nullptr;
  if (nng_msg_alloc(&message, size) != 0) {
    std::lock_guard lock(link->mutex);
    link->bytes -= size;
    return NNG_ENOMEM;
  }
  if (size > 0) std::memcpy(nng_msg_body(message), data, size);
  {
    std::lock_guard lock(link->mutex);
    if (!link->closing.load()) {
      link->queue.push_back(Queued{message, Clock::now() + kFrameLifetime});
      link->wake.notify_one();
      return 0;
    }
    link->bytes -= size;
  }
  nng_msg_free(message);
  return NNG_ECLOSED;
}

int32_t Close(int32_t handle) {
  const std::shared_ptr<Link> link = Links::Instance().Take(handle);
  if (link == nullptr) return NNG_ENOENT;
  // Closing from inside the receive function cannot wait for its own thread;
  // that thread closes the socket once the function returns.
  if (link->reader.get_id() == std::this_thread::get_id()) {
    link->readerCloses = true;
    StopWriter(*link);
    link->reader.detach();
    return 0;
  }
  StopWriter(*link);
  if (link->writer.joinable()) link->writer.join();
  if (link->reader.joinable()) link->reader.join();
  nng_close(link->socket);
  return 0;
}

}  // extern "C"
