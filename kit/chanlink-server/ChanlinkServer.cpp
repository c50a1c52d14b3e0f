// The game's end of the stand-in tunnel: a listening AF_UNIX stream socket
// at the address the program dials, one connection at a time, and a thread
// whose poll loop accepts, hands each frame to the game and writes what the
// socket did not take at once. Replies go out from any thread, straight to
// the socket when nothing waits before them.
#include <poll.h>
#include <skylume/chanlink-server.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "KitStatus.h"
#include "SendQueue.h"
#include "SocketDirectory.h"
#include "StreamWire.h"
#include "TunnelFrame.h"
#include "UnixSocket.h"
#include "UserDirectory.h"

namespace {

// What waits for the program: one largest frame always fits.
constexpr size_t kMaxQueuedBytes = SKYLUME_CHANLINK_SERVER_MAX_FRAME_BYTES;
constexpr size_t kSendQueueDepth = 4096;
static_assert(kMaxQueuedBytes == skylume_tunnel_wire::kMaxFrameBytes);
// A reply that finds no room for this long is dropped, so a program that
// stopped reading cannot wedge the game's threads.
constexpr auto kRoomWait = std::chrono::seconds(1);

}  // namespace

struct SkylumeChanlinkServer {
  SkylumeChanlinkReceive receive = nullptr;
  void* context = nullptr;
  std::string address;
  std::string path;
  int listener = -1;
  dev_t device = 0;  // the socket file's, so that close removes only ours
  ino_t inode = 0;
  skylume_tunnel_wire::Wake wake;
  std::thread thread;

  std::mutex mutex;  // guards what follows
  std::condition_variable room;
  bool stopping = false;
  std::thread::id loop;  // the server's thread, once it runs
  int peer = -1;         // the program's connection; only the server's thread opens or closes it
  skylume_tunnel_wire::SendQueue queue{kMaxQueuedBytes, kSendQueueDepth};

  ~SkylumeChanlinkServer() {
    if (peer >= 0) close(peer);
    if (listener >= 0) close(listener);
  }
};

namespace {

using skylume_chanlink_server::PlaceError;
using skylume_kit::Fail;
using skylume_kit::Ok;
using skylume_kit::ReadSized;
using skylume_tunnel_wire::FrameReader;
using skylume_tunnel_wire::SendQueue;

bool Deliver(SkylumeChanlinkServer* server, const uint8_t* data, size_t length) {
  SkylumeChanlinkFrame frame{};
  if (length < kFrameHeaderBytes) {
    frame.malformed = true;
    frame.payload = data;
    frame.length = length;
  } else {
    frame.type = LoadLe32(data);
    frame.id = LoadLe32(data + 4);
    frame.payload = data + kFrameHeaderBytes;
    frame.length = length - kFrameHeaderBytes;
  }
  server->receive(server->context, server, &frame);
  return true;
}

// Ends the program's connection; what waited for it goes with it (a reply
// to a program that is gone has no one to go to).
void DropPeer(SkylumeChanlinkServer* server) {
  close(server->peer);
  server->peer = -1;
  server->queue.Clear();
  server->room.notify_all();
}

void Run(SkylumeChanlinkServer* server) {
  FrameReader reader(SKYLUME_CHANLINK_SERVER_MAX_FRAME_BYTES);
  const auto deliver = [server](const uint8_t* data, size_t length) {
    return Deliver(server, data, length);
  };
  {
    std::lock_guard lock(server->mutex);
    server->loop = std::this_thread::get_id();
  }
  for (;;) {
    pollfd watch[3] = {
        {server->wake.fd(), POLLIN, 0}, {server->listener, POLLIN, 0}, {-1, POLLIN, 0}};
    {
      std::lock_guard lock(server->mutex);
      if (server->stopping) return;
      watch[2].fd = server->peer;
      if (!server->queue.Empty()) watch[2].events |= POLLOUT;
    }
    const int peer = watch[2].fd;
    if (poll(watch, peer >= 0 ? 3 : 2, -1) < 0 && errno != EINTR) return;
    if ((watch[0].revents & POLLIN) != 0) server->wake.Drain();
    if (peer >= 0) {
      bool broken = false;
      if ((watch[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
        const FrameReader::Result read = reader.ReadFrom(peer, deliver);
        broken = read == FrameReader::Result::kClosed || read == FrameReader::Result::kFailed ||
                 read == FrameReader::Result::kTooLarge;
      }
      std::lock_guard lock(server->mutex);
      if (!broken && (watch[2].revents & POLLOUT) != 0) {
        broken = server->queue.WriteTo(peer) == SendQueue::Flush::kFailed;
        server->room.notify_all();
      }
      if (broken) DropPeer(server);
    }
    if ((watch[1].revents & POLLIN) != 0) {
      for (;;) {
        bool refused = false;  // another user's: closed already
        const int fd = skylume_tunnel_wire::Accept(server->listener, refused);
        if (fd < 0 && !refused) break;
        if (fd < 0) continue;
        std::lock_guard lock(server->mutex);
        // One program at a time: a second one's frames would be answered
        // with the first's replies mixed in.
        if (server->peer >= 0) {
          close(fd);
          continue;
        }
        server->peer = fd;
        reader.Reset();
      }
    }
  }
}

// Sends the frame (head followed by tail) to the program: straight to the
// socket when nothing waits before it, else after what waits.
SkylumeStatus SendBytes(SkylumeChanlinkServer* server, const uint8_t* head, size_t headLength,
                        const uint8_t* tail, size_t tailLength, SkylumeError* error) {
  const size_t length = headLength + tailLength;
  std::unique_lock lock(server->mutex);
  // The server's own thread drains the queue: it cannot wait for room.
  const bool own = server->loop == std::this_thread::get_id();
  const auto until = std::chrono::steady_clock::now() + kRoomWait;
  for (;;) {
    if (server->stopping) return Fail(error, SKYLUME_E_SEND, "the server is closing");
    if (server->peer < 0) return Fail(error, SKYLUME_E_SEND, "no program is connected");
    if (server->queue.Empty()) {
      ssize_t sent =
          skylume_tunnel_wire::WriteFrame(server->peer, head, headLength, tail, tailLength, 0);
      if (sent == static_cast<ssize_t>(skylume_tunnel_wire::kPrefixBytes + length)) {
        return Ok(error);
      }
      if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        return Fail(error, SKYLUME_E_SEND,
                    std::string("the program's connection failed: ") + std::strerror(errno));
      }
      if (sent < 0) sent = 0;
      if (!server->queue.Push(head, headLength, tail, tailLength, static_cast<size_t>(sent),
                              SendQueue::Clock::time_point::max())) {
        // Half a frame on the wire and no room for the rest: the program
        // must not read the next frame's bytes as this one's.
        if (sent > 0) shutdown(server->peer, SHUT_RDWR);
        return Fail(error, SKYLUME_E_SEND, "no memory for the frame");
      }
      server->wake.Signal();
      return Ok(error);
    }
    if (server->queue.Fits(length)) {
      if (!server->queue.Push(head, headLength, tail, tailLength, 0,
                              SendQueue::Clock::time_point::max())) {
        return Fail(error, SKYLUME_E_SEND, "no memory for the frame");
      }
      return Ok(error);
    }
    if (own || server->room.wait_until(lock, until) == std::cv_status::timeout) {
      if (!own && server->queue.Fits(length)) continue;
      return Fail(error, SKYLUME_E_SEND,
                  "the program is not reading: " + std::to_string(server->queue.Bytes()) +
                      " bytes wait for it");
    }
  }
}

}  // namespace

extern "C" {

SkylumeStatus skylume_chanlink_server_listen(const SkylumeChanlinkServerOptions* given,
                                             SkylumeChanlinkServer** server, SkylumeError* error) {
  if (given == nullptr || server == nullptr) {
    return Fail(error, SKYLUME_E_INVALID, "options and a place for the server are required");
  }
  *server = nullptr;
  SkylumeChanlinkServerOptions options;
  if (const SkylumeStatus read =
          ReadSized(*given, options, "SkylumeChanlinkServerOptions", error)) {
    return read;
  }
  if (options.tunnel_id == nullptr || options.receive == nullptr) {
    return Fail(error, SKYLUME_E_INVALID, "a tunnel id and a receive function are required");
  }
  const std::string id = options.tunnel_id;
  if (!skylume_chanlink_server::IsValidTunnelId(id)) {
    return Fail(error, SKYLUME_E_INVALID, "tunnel id must be 1 to 19 letters, digits, '-' or '_'");
  }
  const std::string directory = options.directory != nullptr
                                    ? options.directory
                                    : skylume_chanlink_server::UserSocketDirectory();
  const std::string path = directory + "/" + id + "_0.ipc";
  if (path.size() >= sizeof(sockaddr_un{}.sun_path)) {
    return Fail(error, SKYLUME_E_INVALID, "socket path too long: " + path);
  }
  std::string reason;
  if (!skylume_chanlink_server::EnsurePrivateDirectory(directory, reason)) {
    return Fail(error, SKYLUME_E_DIRECTORY, reason);
  }
  switch (skylume_chanlink_server::ClearStaleSocket(path, reason)) {
    case PlaceError::kNone:
      break;
    case PlaceError::kInUse:
      return Fail(error, SKYLUME_E_IN_USE, reason);
    default:
      return Fail(error, SKYLUME_E_DIRECTORY, reason);
  }
  auto created = std::make_unique<SkylumeChanlinkServer>();
  created->address = "ipc://" + path;
  created->path = path;
  created->receive = options.receive;
  created->context = options.context;
  if (!created->wake.ok()) {
    return Fail(error, SKYLUME_E_LISTEN,
                std::string("cannot make an event: ") + std::strerror(errno));
  }
  created->listener = skylume_tunnel_wire::Listen(path, reason);
  if (created->listener < 0) return Fail(error, SKYLUME_E_LISTEN, reason);
  struct stat info {};
  if (lstat(path.c_str(), &info) == 0) {
    created->device = info.st_dev;
    created->inode = info.st_ino;
  }
  SkylumeChanlinkServer* listening = created.release();
  *server = listening;
  listening->thread = std::thread(Run, listening);
  return Ok(error);
}

SkylumeStatus skylume_chanlink_server_reply(SkylumeChanlinkServer* server, int32_t type, int32_t id,
                                            const void* payload, size_t length,
                                            SkylumeError* error) {
  if (server == nullptr || (payload == nullptr && length > 0)) {
    return Fail(error, SKYLUME_E_INVALID, "a server, and a payload when the length is not 0");
  }
  if (length > SKYLUME_CHANLINK_SERVER_MAX_FRAME_BYTES - kFrameHeaderBytes) {
    return Fail(error, SKYLUME_E_TOO_LARGE,
                "the payload is " + std::to_string(length) + " bytes; at most " +
                    std::to_string(SKYLUME_CHANLINK_SERVER_MAX_FRAME_BYTES - kFrameHeaderBytes) +
                    " fit a frame");
  }
  uint8_t header[kFrameHeaderBytes];
  StoreLe32(header, type);
  StoreLe32(header + 4, id);
  return SendBytes(server, header, sizeof header, static_cast<const uint8_t*>(payload), length,
                   error);
}

SkylumeStatus skylume_chanlink_server_send_raw(SkylumeChanlinkServer* server, const void* bytes,
                                               size_t length, SkylumeError* error) {
  if (server == nullptr || (bytes == nullptr && length > 0)) {
    return Fail(error, SKYLUME_E_INVALID, "a server, and bytes when the length is not 0");
  }
  if (length > SKYLUME_CHANLINK_SERVER_MAX_FRAME_BYTES) {
    return Fail(error, SKYLUME_E_TOO_LARGE,
                "the message is " + std::to_string(length) + " bytes; at most " +
                    std::to_string(SKYLUME_CHANLINK_SERVER_MAX_FRAME_BYTES) + " cross");
  }
  return SendBytes(server, static_cast<const uint8_t*>(bytes), length, nullptr, 0, error);
}

const char* skylume_chanlink_server_address(const SkylumeChanlinkServer* server) {
  return server != nullptr ? server->address.c_str() : "";
}

void skylume_chanlink_server_close(SkylumeChanlinkServer* server) {
  if (server == nullptr) return;
  {
    std::lock_guard lock(server->mutex);
    server->stopping = true;
  }
  server->room.notify_all();
  server->wake.Signal();
  if (server->thread.joinable()) server->thread.join();
  // The socket file goes first, while it is surely ours, then the listener.
  struct stat info {};
  if (lstat(server->path.c_str(), &info) == 0 && info.st_dev == server->device &&
      info.st_ino == server->inode) {
    unlink(server->path.c_str());
  }
  delete server;
}

}  // extern "C"
