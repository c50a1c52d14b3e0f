// A loopback HTTP/1.1 server written for the benchmarks, the peer a studio
// would put behind a browser: POST /echo answers with the request's body,
// POST /report hands the body to the benchmark (how a Chromium page reports
// its figures), GET /pages/NAME serves a file of the pages directory (so a
// browser's page fetches from its own origin), anything else gets an empty 200. Keep-alive, CORS
// open (the pages are file: URLs), one thread per connection.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class HttpEcho {
 public:
  explicit HttpEcho(std::string pagesDir);  // listens on 127.0.0.1, a free port
  ~HttpEcho();
  HttpEcho(const HttpEcho&) = delete;
  HttpEcho& operator=(const HttpEcho&) = delete;

  int port() const { return port_; }
  std::string Url(const std::string& path) const;
  // The next report a page posted, or nothing within timeout.
  std::optional<std::string> WaitReport(std::chrono::milliseconds timeout);

  // The same exchange without a browser: one keep-alive connection, a POST
  // of size bytes and the echo read back; microseconds per round trip.
  std::vector<double> ClientRoundTrips(size_t size, int rounds) const;

 private:
  void Accept();
  void Serve(int fd);

  std::string pagesDir_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> connections_;
  std::vector<int> fds_;
  std::condition_variable reported_;
  std::deque<std::string> reports_;
};

}  // namespace bench
