// Plain blocking AF_UNIX stream ends for the tunnel tests: a peer that says
// on the wire whatever a test wants, well formed or not.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace raw_stream {

// The 4-byte little-endian length the wire puts before a frame.
inline std::vector<uint8_t> Prefix(uint32_t length) {
  return {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(length >> 16), static_cast<uint8_t>(length >> 24)};
}

inline std::vector<uint8_t> Prefixed(const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> bytes = Prefix(static_cast<uint32_t>(frame.size()));
  bytes.insert(bytes.end(), frame.begin(), frame.end());
  return bytes;
}

inline sockaddr_un AddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  return address;
}

inline bool WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t at = 0;
  while (at < bytes.size()) {
    const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Reads and discards until the other end closes: true, or false when it is
// still open after waitMs.
inline bool ClosedByPeer(int fd, int waitMs) {
  uint8_t sink[4096];
  for (int waited = 0; waited < waitMs; waited += 50) {
    pollfd watch{fd, POLLIN, 0};
    if (poll(&watch, 1, 50) <= 0) continue;
    const ssize_t n = recv(fd, sink, sizeof sink, 0);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
  return false;
}

// A blocking connection to path, or -1.
inline int Dial(const std::string& path) {
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const sockaddr_un address = AddressOf(path);
  if (fd >= 0 && connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    return fd;
  }
  if (fd >= 0) close(fd);
  return -1;
}

// A listener at path that accepts one connection at a time when asked.
class Listener {
 public:
  explicit Listener(std::string path) : path_(std::move(path)) {
    fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = AddressOf(path_);
    if (fd_ >= 0 && (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
                     listen(fd_, 8) != 0)) {
      close(fd_);
      fd_ = -1;
    }
  }
  ~Listener() {
    if (fd_ >= 0) close(fd_);
    unlink(path_.c_str());
  }
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  bool ok() const { return fd_ >= 0; }
  std::string Address() const { return "ipc://" + path_; }

  // The next connection within waitMs, or -1.
  int Accept(int waitMs) const {
    pollfd watch{fd_, POLLIN, 0};
    if (poll(&watch, 1, waitMs) != 1) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace raw_stream
