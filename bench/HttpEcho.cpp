/*
 * Serves HTTP/1.1 on loopback and times the same exchange from a client of its own. The
 * constructor opens the listener and starts the acceptor thread, which gives each accepted
 * connection a thread that loops in Serve: read a message, build the answer, write it. Posted
 * reports pass from those threads through a queue to whoever waits in WaitReport. One mutex guards
 * that queue and the lists of connections. The destructor shuts sockets down to wake blocked
 * calls, then joins the threads.
 */
#include "HttpEcho.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>

namespace bench {

namespace {

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    // send may take only part of the data, so the loop goes on from the first unsent byte.
    // MSG_NOSIGNAL turns a connection the peer has closed into a failed call instead of a SIGPIPE
    // that would end the process.
    ssize_t n = send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Reads one request or response head and its Content-Length body from fd,
// with buffer holding what was read ahead. False at the end of the stream.
bool ReadMessage(int fd, std::string& buffer, std::string& head, std::string& body) {
  size_t end;
  // The search comes before any recv because the buffer may already hold the next message. It
  // covers the whole buffer, so an end mark split between two reads is still found.
  while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
    char chunk[65536];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  head = buffer.substr(0, end + 4);
  size_t length = 0;
  // Each step lands just past a line break, at the start of a header line. Header names are
  // compared without regard to case, 15 is the length of the name with its colon, and strtoul
  // skips the space after it. Without the header the length stays 0 and the body is empty.
  for (size_t at = 0; (at = head.find("\r\n", at)) != std::string::npos;) {
    at += 2;
    if (strncasecmp(head.c_str() + at, "content-length:", 15) == 0) {
      length = std::strtoul(head.c_str() + at + 15, nullptr, 10);
    }
  }
  while (buffer.size() < end + 4 + length) {
    char chunk[65536];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer.append(chunk, static_cast<size_t>(n));
  }
  body = buffer.substr(end + 4, length);
  // Only this message is taken out. With a head of 40 bytes, a body of 10 and 60 bytes buffered,
  // the last 10 stay for the next call.
  buffer.erase(0, end + 4 + length);
  return true;
}

// Turns off Nagle's algorithm, which can hold back a small write until earlier data is
// acknowledged; that wait would show up in the measured times.
void NoDelay(int fd) {
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

}  // namespace

HttpEcho::HttpEcho(std::string pagesDir) : pagesDir_(std::move(pagesDir)) {
  listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
  listen(listener_, 512);
  socklen_t size = sizeof address;
  // The port in the zeroed address was 0, which lets the kernel choose a free one; this reads the
  // choice back. The socket listens before the constructor returns, so a client can connect at
  // once, even if the acceptor has not yet run.
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { Accept(); });
}

HttpEcho::~HttpEcho() {
  // The flag is set before the shutdown, so that when accept4 fails the acceptor sees it and
  // returns. Once it is joined, nothing adds to the connection lists any more.
  stopping_ = true;
  shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  close(listener_);
  {
    std::lock_guard lock(mutex_);
    for (int fd : fds_) shutdown(fd, SHUT_RDWR);
  }
  // Joined without the lock: a connection thread may still need the mutex to queue its report, and
  // would otherwise block for ever.
  for (auto& thread : connections_) thread.join();
}

std::string HttpEcho::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void HttpEcho::Accept() {
  while (!stopping_) {
    int fd = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_) return;
      continue;
    }
    NoDelay(fd);
    std::lock_guard lock(mutex_);
    fds_.push_back(fd);
    connections_.emplace_back([this, fd] {
      Serve(fd);
      close(fd);
    });
  }
}

// Answers one connection's requests in turn until the peer closes or a write fails. The buffer
// lives across the rounds because it may hold the start of the next request.
void HttpEcho::Serve(int fd) {
  std::string buffer, head, body;
  while (ReadMessage(fd, buffer, head, body)) {
    bool report = head.starts_with("POST /report");
    bool echo = head.starts_with("POST /echo");
    bool preflight = head.starts_with("OPTIONS ");
    std::string answer = echo ? body : std::string();
    const char* type = "application/protobuf";
    if (head.starts_with("GET /pages/")) {
      // "GET /pages/" has 11 characters, and the name runs up to the next space: "GET
      // /pages/a.html HTTP/1.1" gives "a.html". A name with ".." falls through to the empty 200; a
      // file that cannot be opened also gives an empty body with 200.
      std::string name = head.substr(11, head.find(' ', 11) - 11);
      if (name.find("..") == std::string::npos) {
        std::ifstream file(pagesDir_ + "/" + name, std::ios::binary);
        answer.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        type = "text/html";
      }
    }
    // The connection stays open after the answer, so Content-Length is what tells the client where
    // the body ends.
    std::string reply =
        std::string(preflight ? "HTTP/1.1 204 No Content\r\n" : "HTTP/1.1 200 OK\r\n") +
        "Access-Control-Allow-Origin: *\r\n"
        "Access-Control-Allow-Methods: POST, GET\r\n"
        "Access-Control-Allow-Headers: *\r\n"
        "Content-Type: " +
        type + "\r\nContent-Length: " + std::to_string(answer.size()) + "\r\n\r\n" + answer;
    if (!WriteAll(fd, reply.data(), reply.size())) return;
    // Queued only after the answer is written; if that write fails, the report is dropped.
    if (report) {
      std::lock_guard lock(mutex_);
      reports_.push_back(body);
      reported_.notify_all();
    }
  }
}

std::optional<std::string> HttpEcho::WaitReport(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate is tested before waiting, so a report queued earlier is returned at once. The
  // lock is released during the wait, which lets Serve add one.
  if (!reported_.wait_for(lock, timeout, [&] { return !reports_.empty(); })) return std::nullopt;
  std::string report = std::move(reports_.front());
  reports_.pop_front();
  return report;
}

std::vector<double> HttpEcho::ClientRoundTrips(size_t size, int rounds) const {
  std::vector<double> times;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port_));
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return times;
  }
  NoDelay(fd);
  std::string request =
      "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(size) +
      "\r\n\r\n" + std::string(size, '7');
  std::string buffer, head, body;
  for (int i = 0; i < rounds; ++i) {
    auto t0 = std::chrono::steady_clock::now();
    if (!WriteAll(fd, request.data(), request.size())) break;
    // A short or failed exchange ends the run, so the result may hold fewer than the asked number
    // of rounds; it is empty when the connection fails.
    if (!ReadMessage(fd, buffer, head, body) || body.size() != size) break;
    times.push_back(
        std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  close(fd);
  return times;
}

}  // namespace bench
