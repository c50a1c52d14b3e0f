/*
 * Opens, accepts and checks AF_UNIX stream sockets, and wraps an eventfd that wakes a poll loop.
 * Address builds the socket address for IpcPath, Dial and Listen, so they share one length limit.
 * Dial and Accept both hand a descriptor to PeerIsOwnUser before the caller gets it, and close it
 * when the check fails.
 */
#include "UnixSocket.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace skylume_tunnel_wire {

namespace {

constexpr char kScheme[] = "ipc://";

bool Address(const std::string& path, sockaddr_un& address) {
  address = {};
  address.sun_family = AF_UNIX;
  // The terminating zero must fit too: with the 108 bytes Linux gives sun_path, the longest path
  // is 107.
  if (path.empty() || path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

}  // namespace

std::string IpcPath(const std::string& address) {
  const size_t scheme = sizeof kScheme - 1;
  if (address.compare(0, scheme, kScheme) != 0) return {};
  std::string path = address.substr(scheme);
  sockaddr_un probe;
  // A zero byte inside the path would cut it short in the socket address and name another file.
  if (path.find('\0') != std::string::npos || !Address(path, probe)) return {};
  return path;
}

int Dial(const std::string& path) {
  sockaddr_un address;
  if (!Address(path, address)) return -1;
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int rv;
  do {
    rv = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } while (rv != 0 && errno == EINTR);
  // A connected AF_UNIX socket knows its listener's credentials before the
  // listener accepts.
  if (rv != 0 || !PeerIsOwnUser(fd)) {
    close(fd);
    return -1;
  }
  return fd;
}

int Listen(const std::string& path, std::string& error) {
  sockaddr_un address;
  if (!Address(path, address)) {
    error = "socket path too long: " + path;
    return -1;
  }
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = std::string("cannot create a socket: ") + std::strerror(errno);
    return -1;
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      listen(fd, 16) != 0) {
    error = "cannot listen at " + path + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

int Accept(int listener, bool& refused) {
  refused = false;
  for (;;) {
    const int fd = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      // The client gave up before it was accepted; others may be waiting behind it.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return -1;
    }
    if (PeerIsOwnUser(fd)) return fd;
    close(fd);
    // Lets the caller tell a refused peer from an empty backlog, as both return -1.
    refused = true;
    return -1;
  }
}

bool PeerIsOwnUser(int fd) {
  ucred peer{};
  socklen_t length = sizeof peer;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 && length == sizeof peer &&
         peer.uid == geteuid();
}

Wake::Wake() : fd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

Wake::~Wake() {
  if (fd_ >= 0) close(fd_);
}

void Wake::Signal() const {
  const uint64_t one = 1;
  // A full counter still wakes the loop; nothing is lost by a failed write.
  [[maybe_unused]] const ssize_t n = write(fd_, &one, sizeof one);
}

void Wake::Drain() const {
  // One read takes the whole counter, so three signals before it cost the loop one wakeup.
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = read(fd_, &count, sizeof count);
}

}  // namespace skylume_tunnel_wire
