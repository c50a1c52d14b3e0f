// The AF_UNIX stream sockets of the stand-in tunnel and the event that wakes
// a poll loop. Both ends talk only to a peer of their own user: the socket's
// folder keeps others out, and the peer's credentials are checked as well.
#pragma once

#include <string>

namespace skylume_tunnel_wire {

// The socket path of an "ipc://<path>" address; empty when the address is
// not one or the path does not fit a socket address.
std::string IpcPath(const std::string& address);

// A non-blocking, connected socket to path, or -1. Fails at once rather than
// wait when the listener's backlog is full, and when the listener is
// another user's.
int Dial(const std::string& path);

// A non-blocking listening socket bound at path, or -1 with error set.
int Listen(const std::string& path, std::string& error);

// The next waiting connection, non-blocking; -1 when there is none. One of
// another user is closed at once and reported as refused.
int Accept(int listener, bool& refused);

// Whether the process at the other end runs as this process's user.
bool PeerIsOwnUser(int fd);

// An eventfd a poll loop watches; any thread may wake it.
class Wake {
 public:
  Wake();
  ~Wake();
  Wake(const Wake&) = delete;
  Wake& operator=(const Wake&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  void Signal() const;
  void Drain() const;

 private:
  int fd_;
};

}  // namespace skylume_tunnel_wire
