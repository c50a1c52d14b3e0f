// Stand-in for the game's tunnel library: an AF_UNIX stream socket to the
// game's server, each frame behind its length (StreamWire.h).
//
// Send writes to the socket on the caller's thread when nothing waits
// before it; what the socket does not take at once waits in a queue of the
// link's own, bounded by bytes and frames. One thread per link runs a poll
// loop: it delivers incoming frames, writes what waits, drops what waited
// past the program's time-out (the page has been told "TIMEOUT.", and a late
// delivery would carry out what the page was told did not happen) and
// redials when the game goes away.
#include <fcntl.h>
#include <poll.h>
#include <skylume/chanlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>

#include "SendQueue.h"
#include "StreamWire.h"
#include "UnixSocket.h"
#include "UserDirectory.h"

namespace {

using Clock = std::chrono::steady_clock;
using skylume_tunnel_wire::FrameReader;
using skylume_tunnel_wire::SendQueue;

// Bounds of what waits for the peer; past them Send fails at once. One of
// the largest requests the program sends (64 MiB and its header) always fits
// an empty queue.
constexpr size_t kMaxQueuedBytes = CHANLINK_STANDIN_QUEUE_BYTES;
constexpr size_t kMaxQueuedFrames = CHANLINK_STANDIN_QUEUE_FRAMES;
static_assert(kMaxQueuedBytes == (size_t{64} << 20) + CHANLINK_FRAME_HEADER_BYTES);
static_assert(kMaxQueuedBytes <= skylume_tunnel_wire::kMaxFrameBytes);
constexpr auto kFrameLifetime = std::chrono::milliseconds(CHANLINK_REQUEST_TIMEOUT_MS);
// How often a link whose game has gone away dials again.
constexpr auto kRedialEvery = std::chrono::milliseconds(100);

struct Link {
  std::string path;
  ChanlinkReceive receive = nullptr;
  int32_t handle = 0;
  skylume_tunnel_wire::Wake wake;
  std::thread thread;
  // Set under mutex; read bare between deliveries.
  std::atomic<bool> closing{false};

  std::mutex mutex;  // guards fd (which only the link's thread opens and closes) and queue
  int fd = -1;
  SendQueue queue{kMaxQueuedBytes, kMaxQueuedFrames};

  ~Link() {
    if (fd >= 0) close(fd);
  }
};

int MillisecondsUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(when - now).count();
  return left > 60000 ? 60000 : static_cast<int>(left);
}

// The link's thread. Holds its link until it leaves, so a link closed from
// inside its receive function outlives the Close call.
void Run(std::shared_ptr<Link> link) {
  FrameReader reader;
  auto nextDial = Clock::now();
  const auto deliver = [&link](const uint8_t* data, size_t length) {
    if (link->closing.load()) return false;
    link->receive(link->handle, data, static_cast<int32_t>(length));
    return !link->closing.load();
  };
  for (;;) {
    pollfd watch[2] = {{link->wake.fd(), POLLIN, 0}, {-1, POLLIN, 0}};
    int timeout = -1;
    {
      std::lock_guard lock(link->mutex);
      if (link->closing.load()) return;
      const auto now = Clock::now();
      link->queue.DropExpired(now);
      watch[1].fd = link->fd;
      if (!link->queue.Empty()) watch[1].events |= POLLOUT;
      std::optional<Clock::time_point> wakeAt = link->queue.NextDeadline();
      if (link->fd < 0 && (!wakeAt || nextDial < *wakeAt)) wakeAt = nextDial;
      if (wakeAt) timeout = MillisecondsUntil(*wakeAt, now);
    }
    const int fd = watch[1].fd;
    if (poll(watch, fd >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) return;
    if ((watch[0].revents & POLLIN) != 0) link->wake.Drain();
    if (fd < 0) {
      const auto now = Clock::now();
      if (now < nextDial) continue;
      nextDial = now + kRedialEvery;
      const int dialled = skylume_tunnel_wire::Dial(link->path);
      if (dialled < 0) continue;
      std::lock_guard lock(link->mutex);
      link->fd = dialled;
      reader.Reset();
      continue;
    }
    bool broken = false;
    if ((watch[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      switch (reader.ReadFrom(fd, deliver)) {
        case FrameReader::Result::kAgain:
          break;
        case FrameReader::Result::kStopped:
          return;
        case FrameReader::Result::kClosed:
        case FrameReader::Result::kFailed:
        case FrameReader::Result::kTooLarge:
          broken = true;
          break;
      }
    }
    std::lock_guard lock(link->mutex);
    if (!broken && (watch[1].revents & POLLOUT) != 0) {
      broken = link->queue.WriteTo(fd) == SendQueue::Flush::kFailed;
    }
    if (broken) {
      // A frame half written went with the connection; the rest wait for
      // the next one. Not dialled at once: a server that turns this link
      // away (it serves another) would be dialled in a tight loop.
      close(fd);
      link->fd = -1;
      link->queue.DropBegun();
      nextDial = Clock::now() + kRedialEvery;
    }
  }
}

class Links {
 public:
  // Never destroyed: joining link threads from a static destructor would
  // race the process's exit.
  static Links& Instance() {
    static auto* links = new Links;
    return *links;
  }

  // Publishes the link with its thread already running, so a concurrent
  // Close always finds a thread to join.
  int32_t Add(const std::shared_ptr<Link>& link) {
    std::lock_guard lock(mutex_);
    do {
      next_ = next_ == INT32_MAX ? 1 : next_ + 1;
    } while (links_.count(next_) != 0);
    link->handle = next_;
    link->thread = std::thread(Run, link);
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

// One overlay per tunnel: the game's server talks to one connection at a
// time, so a second program dialling it would be turned away, or take the
// first's place whenever the first redials, and neither page would get its
// answers. The first to connect holds an exclusive lock on a file beside
// the address for the rest of its life (the kernel lets go when it ends); a
// later one is refused, once said on stderr, and its requests fail at once.
bool HoldTunnel(const std::string& target) {
  constexpr std::string_view kScheme = "ipc://";
  if (target.rfind(kScheme, 0) != 0) return true;
  const std::string path = target.substr(kScheme.size()) + ".lock";
  static std::mutex mutex;
  static auto* held = new std::set<std::string>;  // lives as long as the process
  std::lock_guard guard(mutex);
  if (held->count(path) != 0) return true;
  const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return true;  // no lock to be had: dial as before
  // A process's own lock (not flock's, nor an open description's): a child
  // forked later, such as the program's end-of-life watcher, does not keep it.
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  if (fcntl(fd, F_SETLK, &lock) != 0) {
    close(fd);
    static bool told = false;
    if (!told) {
      told = true;
      std::fprintf(stderr,
                   "chanlink: another program on this machine uses tunnel %s already (%s is "
                   "locked); this one's requests fail\n",
                   target.c_str(), path.c_str());
    }
    return false;
  }
  held->insert(path);  // the descriptor stays open, and with it the lock
  return true;
}

}  // namespace

extern "C" {

int32_t Start(void) { return 0; }

int32_t Connect(const char* address, ChanlinkReceive receive) {
  if (address == nullptr || receive == nullptr) return 0;
  // The program's one address for everyone lands in this user's folder, and
  // only a folder no one else controls is dialled: a stranger listening
  // there would be handed the page's requests.
  bool mapped = false;
  const std::string target = skylume_chanlink_server::UserAddress(address, &mapped);
  if (mapped && !skylume_chanlink_server::IsPrivateDirectory(
                    skylume_chanlink_server::UserSocketDirectory())) {
    return 0;
  }
  const std::string path = skylume_tunnel_wire::IpcPath(target);
  if (path.empty()) return 0;
  if (mapped && !HoldTunnel(target)) return 0;
  // Synchronous: a missing listener fails here rather than in the
  // background. Once connected, the link redials by itself if the peer goes
  // away and returns.
  const int fd = skylume_tunnel_wire::Dial(path);
  if (fd < 0) return 0;
  auto link = std::make_shared<Link>();
  link->fd = fd;
  if (!link->wake.ok()) return 0;
  link->path = path;
  link->receive = receive;
  return Links::Instance().Add(link);
}

int32_t Send(int32_t handle, const uint8_t* data, int32_t length) {
  if (length < 0 || (data == nullptr && length > 0)) return EINVAL;
  const std::shared_ptr<Link> link = Links::Instance().Find(handle);
  if (link == nullptr) return ENOENT;
  const auto size = static_cast<size_t>(length);
  if (size > kMaxQueuedBytes) return EMSGSIZE;
  std::lock_guard lock(link->mutex);
  if (link->closing.load()) return ESHUTDOWN;
  const auto now = Clock::now();
  link->queue.DropExpired(now);
  if (link->queue.Empty() && link->fd >= 0) {
    // Nothing waits before this frame: the socket takes it on this thread,
    // without a hop to the link's.
    ssize_t sent = skylume_tunnel_wire::WriteFrame(link->fd, data, size, 0);
    if (sent == static_cast<ssize_t>(skylume_tunnel_wire::kPrefixBytes + size)) return 0;
    // The socket is full, or broken (the link's thread finds out, and the
    // frame waits for the next connection).
    if (sent < 0) sent = 0;
    if (!link->queue.Push(data, size, nullptr, 0, static_cast<size_t>(sent),
                          now + kFrameLifetime)) {
      // Half a frame on the wire and no room for the rest: the peer must not
      // read the next frame's bytes as this one's.
      if (sent > 0) shutdown(link->fd, SHUT_RDWR);
      return ENOMEM;
    }
    link->wake.Signal();
    return 0;
  }
  if (!link->queue.Fits(size)) return EAGAIN;
  const bool first = link->queue.Empty();
  if (!link->queue.Push(data, size, nullptr, 0, 0, now + kFrameLifetime)) return ENOMEM;
  if (first) link->wake.Signal();
  return 0;
}

int32_t Close(int32_t handle) {
  const std::shared_ptr<Link> link = Links::Instance().Take(handle);
  if (link == nullptr) return ENOENT;
  {
    std::lock_guard lock(link->mutex);
    link->closing = true;
  }
  // Closing from inside the receive function cannot wait for its own
  // thread; that thread leaves once the function returns.
  if (link->thread.get_id() == std::this_thread::get_id()) {
    link->thread.detach();
    return 0;
  }
  link->wake.Signal();
  link->thread.join();
  return 0;
}

}  // extern "C"
