// What a tunnel transport costs on this machine, each contender measured in
// the same rounds, alternating, against an echo child of its own:
//   before: the stand-in as it was on nng (bench/nng, built when libnng is
//   found) <-> an nng pair1 echo, as the game's server answered then;
//   after: today's stand-in libchanlink.so <-> an echo on
//   libskylume-chanlink-server, the game's end;
//   today's stand-in <-> a game double's echo peer (under a display only:
//   the double opens its window);
//   the floors: nng pair1 over ipc:// on one thread, AF_UNIX SOCK_SEQPACKET
//   (one datagram a frame) and SOCK_STREAM with a 4-byte length, on one
//   thread and with one delivery thread that polls and hands each frame to
//   the waiting caller.
// Then the largest frame one SEQPACKET datagram carries with the default
// send buffer and with SO_SNDBUF asked for 256 MiB (the kernel caps it).
// Usage: transport_bench [ROUNDS [CALLS]] (5 rounds of 400 calls a size;
// 1 MiB frames get a tenth of the calls).
#if SKYLUME_BENCH_NNG
#include <nng/nng.h>
#include <nng/protocol/pair1/pair.h>
#endif
#include <poll.h>
#include <signal.h>
#include <skylume/chanlink-server.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Harness.h"
#include "StandInLink.h"
#include "Table.h"

namespace {

using Clock = std::chrono::steady_clock;

// Payload sizes in bytes. The same values key Contender::times, and the result table looks its
// columns up by them, so a size added here is measured but needs a column of its own to be
// printed.
constexpr size_t kSizes[] = {16, 1024, 65536, 1 << 20};
// The largest payload plus the 8 bytes of header that Direct, Delivered and NngDirect add to a
// size: 1048576 + 8 = 1048584. The echo and reply buffers are this long, so no frame of the bench
// is cut short.
constexpr size_t kLargest = (1 << 20) + 8;

// Counting in double keeps the fraction: 1500 ns gives 1.5.
double Us(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A stream socket may take only part of the data, so this goes on from where the last send
// stopped. MSG_NOSIGNAL turns a vanished peer into a false return instead of a SIGPIPE.
bool WriteAll(int fd, const void* data, size_t length) {
  const auto* at = static_cast<const char*>(data);
  while (length > 0) {
    const ssize_t n = send(fd, at, length, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool ReadAll(int fd, void* data, size_t length) {
  auto* at = static_cast<char*>(data);
  while (length > 0) {
    const ssize_t n = recv(fd, at, length, 0);
    // Zero means the peer has closed, a negative value an error; either way the frame cannot be
    // completed.
    if (n <= 0) return false;
    at += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// The prefix goes out in the machine's own byte order, which suffices because both ends run on the
// same machine.
bool WriteFrame(int fd, const char* data, size_t length) {
  const auto prefix = static_cast<uint32_t>(length);
  return WriteAll(fd, &prefix, sizeof prefix) && WriteAll(fd, data, length);
}

// A whole frame into buffer; its length, or -1 once the peer is gone.
ssize_t ReadFrame(int fd, std::vector<char>& buffer) {
  uint32_t prefix = 0;
  // The length is checked against the buffer before any payload is read, so a prefix that is too
  // large cannot write past its end. The payload then stays unread and the stream has lost its
  // framing, so callers must stop at -1.
  if (!ReadAll(fd, &prefix, sizeof prefix) || prefix > buffer.size()) return -1;
  return ReadAll(fd, buffer.data(), prefix) ? static_cast<ssize_t>(prefix) : -1;
}

// Echo children, forked before this process starts any thread.
pid_t EchoChild(const std::function<void()>& loop) {
  // The child runs its loop and must not return into main. _exit also keeps it from running the
  // exit handlers and flushing the stdio buffers it inherited from the parent.
  const pid_t child = fork();
  if (child == 0) {
    loop();
    _exit(0);
  }
  return child;
}

void SeqpacketEcho(int fd) {
  std::vector<char> buffer(kLargest);
  ssize_t n;
  // SEQPACKET keeps message boundaries, so one recv is one whole frame and no length prefix is
  // needed. Zero or an error ends the echo, and with it the child.
  while ((n = recv(fd, buffer.data(), buffer.size(), 0)) > 0) {
    if (send(fd, buffer.data(), static_cast<size_t>(n), MSG_NOSIGNAL) != n) return;
  }
}

void StreamEcho(int fd) {
  std::vector<char> buffer(kLargest);
  ssize_t n;
  // Only -1 ends the loop; a frame of length 0 is valid here and is echoed.
  while ((n = ReadFrame(fd, buffer)) >= 0) {
    if (!WriteFrame(fd, buffer.data(), static_cast<size_t>(n))) return;
  }
}

#if SKYLUME_BENCH_NNG
void NngEcho(const std::string& address) {
  nng_socket socket;
  if (nng_pair1_open(&socket) != 0) return;
  // Set before listening so that it holds for the connections accepted later. The limit of 2097168
  // bytes leaves ample room for the largest frame of 1048584.
  nng_socket_set_size(socket, NNG_OPT_RECVMAXSZ, kLargest * 2);
  if (nng_listen(socket, address.c_str(), nullptr, 0) != 0) return;
  for (;;) {
    nng_msg* message = nullptr;
    if (nng_recvmsg(socket, &message, 0) != 0) return;
    // A successful send hands the message over to nng, so the echo neither copies nor frees it.
    if (nng_sendmsg(socket, message, 0) != 0) return;
  }
}
#endif

// The game's end today: each request answered from the server's thread.
void ServerEcho(const std::string& folder) {
  SkylumeChanlinkServerOptions options;
  SKYLUME_INIT(&options);
  // The id and the folder have to agree with serverAddress in main, which names echo_0.ipc in the
  // same folder.
  options.tunnel_id = "echo";
  options.directory = folder.c_str();
  options.receive = [](void*, SkylumeChanlinkServer* server, const SkylumeChanlinkFrame* frame) {
    // The reply repeats the request's type and id along with its payload, so the frame goes back
    // as it came.
    skylume_chanlink_server_reply(server, frame->type, frame->id, frame->payload, frame->length,
                                  nullptr);
  };
  SkylumeChanlinkServer* server = nullptr;
  if (skylume_chanlink_server_listen(&options, &server, nullptr) != SKYLUME_OK) return;
  // Requests are answered on the server's own thread, so this one only has to stay alive:
  // returning would end the child through _exit. SIGTERM from main ends it.
  for (;;) pause();
}

// One contender: a round trip of size bytes, in microseconds, or nothing.
using RoundTrip = std::function<std::optional<double>(size_t)>;

RoundTrip Direct(int fd, bool stream) {
  // The reply buffer is allocated once and shared, since std::function needs a callable it can
  // copy and an allocation for each call would fall inside the measured time.
  auto back = std::make_shared<std::vector<char>>(kLargest);
  return [fd, stream, back](size_t size) -> std::optional<double> {
    // Built before the clock starts, so that filling up to 1 MiB is not part of the figure.
    const std::vector<char> payload(size + 8, 7);
    const auto t0 = Clock::now();
    if (stream) {
      if (!WriteFrame(fd, payload.data(), payload.size()) || ReadFrame(fd, *back) < 0) {
        return std::nullopt;
      }
    } else if (send(fd, payload.data(), payload.size(), MSG_NOSIGNAL) < 0 ||
               recv(fd, back->data(), back->size(), 0) <= 0) {
      return std::nullopt;
    }
    return Us(Clock::now() - t0);
  };
}

// A delivery thread that polls the socket, reads whole frames and wakes the
// caller, who sends directly from its own thread.
class Delivered {
 public:
  Delivered(int fd, bool stream) : fd_(fd), stream_(stream) {
    // Started in the body, when the mutex, the condition variable and the counter already exist
    // for Loop to use.
    thread_ = std::thread([this] { Loop(); });
  }
  ~Delivered() {
    // Loop sits in a poll without a timeout. The shutdown wakes it and makes its read return 0 or
    // -1, so that the join can finish.
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
  }

  // Sends on the calling thread, then sleeps until Loop has counted one more frame. The time
  // therefore includes waking the delivery thread and waking the caller. Replies are told apart by
  // number only, so one Trip at a time may use the object.
  std::optional<double> Trip(size_t size) {
    const std::vector<char> payload(size + 8, 7);
    std::unique_lock lock(mutex_);
    // The target is fixed before the send, because the reply may be counted before this thread
    // takes the lock again. With 4 frames seen it waits for the 5th, and if that is already in,
    // the wait returns at once.
    const int want = seen_ + 1;
    // Released for the send so that Loop can count a frame meanwhile.
    lock.unlock();
    const auto t0 = Clock::now();
    const bool sent = stream_ ? WriteFrame(fd_, payload.data(), payload.size())
                              : send(fd_, payload.data(), payload.size(), MSG_NOSIGNAL) > 0;
    if (!sent) return std::nullopt;
    lock.lock();
    if (!arrived_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_ >= want; })) {
      return std::nullopt;
    }
    return Us(Clock::now() - t0);
  }

 private:
  void Loop() {
    std::vector<char> buffer(kLargest);
    pollfd watch{fd_, POLLIN, 0};
    for (;;) {
      if (poll(&watch, 1, -1) < 0) return;
      // The read happens outside the lock, which is held only to count the frame and notify.
      const ssize_t n =
          stream_ ? ReadFrame(fd_, buffer) : recv(fd_, buffer.data(), buffer.size(), 0);
      if (n <= 0) return;
      std::lock_guard lock(mutex_);
      ++seen_;
      arrived_.notify_all();
    }
  }

  int fd_;
  bool stream_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  int seen_ = 0;
  std::thread thread_;
};

#if SKYLUME_BENCH_NNG
// Returns an empty RoundTrip when the socket cannot be opened or connected; main tests for that
// and leaves the contender out.
RoundTrip NngDirect(const std::string& address) {
  auto socket = std::make_shared<nng_socket>();
  if (nng_pair1_open(socket.get()) != 0) return nullptr;
  nng_socket_set_size(*socket, NNG_OPT_RECVMAXSZ, kLargest * 2);
  bool dialled = false;
  // The echo child may not be listening yet, so dialling is repeated up to 500 times, 10 ms apart,
  // about 5 seconds in all.
  for (int i = 0; i < 500 && !dialled; ++i) {
    dialled = nng_dial(*socket, address.c_str(), nullptr, 0) == 0;
    if (!dialled) usleep(10000);
  }
  if (!dialled) return nullptr;
  return [socket](size_t size) -> std::optional<double> {
    const std::vector<char> payload(size + 8, 7);
    const auto t0 = Clock::now();
    // With flags of 0 nng copies the data and leaves the buffer to the caller; the cast only
    // satisfies the parameter type.
    if (nng_send(*socket, const_cast<char*>(payload.data()), payload.size(), 0) != 0) {
      return std::nullopt;
    }
    nng_msg* message = nullptr;
    if (nng_recvmsg(*socket, &message, 0) != 0) return std::nullopt;
    // A received message belongs to the caller. Freeing it is part of the timed trip.
    nng_msg_free(message);
    return Us(Clock::now() - t0);
  };
}
#endif

// The largest datagram a fresh SEQPACKET pair takes at once, binary search.
size_t LargestDatagram(bool raiseBuffer, int* granted) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  if (raiseBuffer) {
    // 256 MiB is 268435456, which still fits the int that the option takes.
    const int want = 256 << 20;
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &want, sizeof want);
    setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &want, sizeof want);
  }
  socklen_t length = sizeof *granted;
  // Reads back what the kernel really set. Linux doubles a requested size for its own bookkeeping
  // and reports the doubled value, so this is not the payload limit.
  getsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, granted, &length);
  std::vector<char> buffer(size_t{300} << 20, 1);
  size_t low = 1, high = buffer.size();
  while (low < high) {
    // Rounding up guarantees progress: with low 5 and high 6, mid is 6, and the search ends at 6
    // or 5. Rounded down, mid would be 5 and a success would leave low unchanged for ever.
    const size_t mid = (low + high + 1) / 2;
    // MSG_DONTWAIT makes a send that does not fit fail at once instead of blocking, as nobody else
    // reads the other end.
    if (send(pair[0], buffer.data(), mid, MSG_DONTWAIT | MSG_NOSIGNAL) ==
        static_cast<ssize_t>(mid)) {
      // Empties the queue, so the next size is tried against a free buffer and not against what
      // the last one left.
      recv(pair[1], buffer.data(), buffer.size(), 0);
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  close(pair[0]);
  close(pair[1]);
  return low;
}

// Gives a table cell of median and 99th percentile, or a dash for a contender without samples at
// that size.
std::string Stats(std::vector<double> t) {
  if (t.empty()) return "-";
  char text[64];
  std::snprintf(text, sizeof text, "%.1f / %.1f", bench::Median(t), bench::Percentile(t, 0.99));
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int calls = argc > 2 ? std::atoi(argv[2]) : 400;
  // Set before the forks, so the children inherit it; it also covers writes made without
  // MSG_NOSIGNAL.
  signal(SIGPIPE, SIG_IGN);

  // An array and not a pointer to a literal, because mkdtemp writes the final name into it.
  char folder[] = "/tmp/transport_bench.XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const std::string serverFolder = std::string(folder) + "/server";
  const std::string serverAddress = "ipc://" + serverFolder + "/echo_0.ipc";

  std::vector<pid_t> children;
  auto pairedChild = [&](int type, bool stream) {
    int pair[2];
    if (socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, pair) != 0) std::exit(1);
    children.push_back(EchoChild([&] {
      // Each side closes the end it does not use, so that it does not itself keep its peer's end
      // open.
      close(pair[0]);
      stream ? StreamEcho(pair[1]) : SeqpacketEcho(pair[1]);
    }));
    close(pair[1]);
    return pair[0];
  };
  // All children are forked from here on, before the links and the Delivered objects below are
  // made.
  const int seqDirect = pairedChild(SOCK_SEQPACKET, false);
  const int streamDirect = pairedChild(SOCK_STREAM, true);
  const int seqThread = pairedChild(SOCK_SEQPACKET, false);
  const int streamThread = pairedChild(SOCK_STREAM, true);
  children.push_back(EchoChild([&] { ServerEcho(serverFolder); }));
#if SKYLUME_BENCH_NNG
  const std::string nngFloorAddress = std::string("ipc://") + folder + "/floor.ipc";
  const std::string nngBeforeAddress = std::string("ipc://") + folder + "/before.ipc";
  children.push_back(EchoChild([&] { NngEcho(nngFloorAddress); }));
  children.push_back(EchoChild([&] { NngEcho(nngBeforeAddress); }));
#endif

  struct Contender {
    std::string name;
    RoundTrip trip;
    // Samples by payload size. A failed trip adds none, so it does not distort the median.
    std::map<size_t, std::vector<double>> times;
  };
  std::vector<Contender> contenders;
  const char* kBefore = "before: stand-in on nng <-> nng echo";
  const char* kAfter = "after: stand-in <-> chanlink-server echo";
  // Owns the links, while the contenders keep plain pointers to them; it may be emptied only after
  // the last trip.
  std::vector<std::unique_ptr<bench::StandInLink>> links;
  auto linkRow = [&](const std::string& name, std::unique_ptr<bench::StandInLink> link) {
    // A link that fails to connect costs its row, not the whole run.
    if (!link->Connected()) {
      std::fprintf(stderr, "transport_bench: %s did not connect\n", name.c_str());
      return;
    }
    // Taken before the move. The link itself stays where it is when its unique_ptr moves, and the
    // lambda has to be copyable, which one owning a unique_ptr would not be.
    bench::StandInLink* raw = link.get();
    links.push_back(std::move(link));
    contenders.push_back({name, [raw](size_t size) { return raw->RoundTripUs(size); }, {}});
  };
#if SKYLUME_BENCH_NNG
  linkRow(kBefore, std::make_unique<bench::StandInLink>(SKYLUME_NNG_STANDIN, nngBeforeAddress));
#endif
  linkRow(kAfter,
          std::make_unique<bench::StandInLink>(e2e::BinDir() + "/libchanlink.so", serverAddress));
  if (std::getenv("DISPLAY") != nullptr) {
    // The id comes from the process id, which keeps concurrent runs apart in most cases: 123456
    // gives 23456 and then 234567.
    linkRow("stand-in <-> game double",
            std::make_unique<bench::StandInLink>(std::to_string(getpid() % 100000) + "7"));
  }
#if SKYLUME_BENCH_NNG
  if (RoundTrip nng = NngDirect(nngFloorAddress)) {
    contenders.push_back({"nng pair1 ipc://, one thread", nng, {}});
  }
#endif
  contenders.push_back({"SEQPACKET, one thread", Direct(seqDirect, false), {}});
  contenders.push_back({"STREAM + length, one thread", Direct(streamDirect, true), {}});
  // These start threads, so they come after the last fork. The contenders refer to them by
  // reference, and they live until main returns.
  Delivered seqDelivered(seqThread, false), streamDelivered(streamThread, true);
  contenders.push_back(
      {"SEQPACKET + delivery thread", [&](size_t s) { return seqDelivered.Trip(s); }, {}});
  contenders.push_back(
      {"STREAM + length + delivery thread", [&](size_t s) { return streamDelivered.Trip(s); }, {}});

  // Rounds up, so a small count still measures something at 1 MiB: 400 calls become 40, and 5
  // become 1.
  const auto callsFor = [&](size_t size) { return size >= (1u << 20) ? (calls + 9) / 10 : calls; };
  for (Contender& c : contenders) {
    for (size_t size : kSizes) {
      // Warm-up trips whose results are dropped, so first-use costs stay out of the samples.
      for (int i = 0; i < 20; ++i) c.trip(size);
    }
  }
  // Round r starts with contender r: none always runs first after a pause.
  for (int r = 0; r < rounds; ++r) {
    for (size_t k = 0; k < contenders.size(); ++k) {
      Contender& c = contenders[(k + static_cast<size_t>(r)) % contenders.size()];
      for (size_t size : kSizes) {
        for (int i = 0; i < callsFor(size); ++i) {
          if (const std::optional<double> us = c.trip(size)) c.times[size].push_back(*us);
        }
      }
    }
  }

  std::printf(
      "round trips (8-byte header + payload, echoed), %d rounds x %d calls (1 MiB: %d), "
      "microseconds median / p99\n",
      rounds, calls, callsFor(1u << 20));
  std::printf("%-44s %16s %16s %16s %18s\n", "transport", "16 B", "1 KiB", "64 KiB", "1 MiB");
  for (Contender& c : contenders) {
    std::printf("%-44s %16s %16s %16s %18s\n", c.name.c_str(), Stats(c.times[16]).c_str(),
                Stats(c.times[1024]).c_str(), Stats(c.times[65536]).c_str(),
                Stats(c.times[1u << 20]).c_str());
  }
  // Today's stand-in beside the one on nng, and beside its own floor.
  const auto find = [&](const std::string& name) -> const Contender* {
    for (const Contender& c : contenders) {
      if (c.name == name) return &c;
    }
    return nullptr;
  };
  const auto compare = [&](const Contender* ours, const Contender* theirs, const char* label) {
    if (ours == nullptr || theirs == nullptr) return;
    for (size_t size : kSizes) {
      if (ours->times.count(size) == 0 || theirs->times.count(size) == 0) continue;
      const double a = bench::Median(ours->times.at(size));
      const double b = bench::Median(theirs->times.at(size));
      char mine[32], other[96], ratio[32];
      std::snprintf(mine, sizeof mine, "%.1f µs", a);
      std::snprintf(other, sizeof other, "%s: %.1f µs", theirs->name.c_str(), b);
      std::snprintf(ratio, sizeof ratio, "%.2f (one run)", a / b);
      // The ratio is ours over theirs, so below 1 ours is faster: 12 µs against 16 µs gives 0.75.
      bench::Row(std::string(label) + ", " + std::to_string(size) + " B (transport_bench)", mine,
                 other, ratio);
    }
  };
  compare(find(kAfter), find(kBefore), "stand-in after / before");
  compare(find(kAfter), find("STREAM + length + delivery thread"), "stand-in / its floor");

  int grantedDefault = 0, grantedRaised = 0;
  const size_t byDefault = LargestDatagram(false, &grantedDefault);
  const size_t raised = LargestDatagram(true, &grantedRaised);
  std::printf(
      "largest SEQPACKET datagram: %zu B with SO_SNDBUF %d (default); %zu B with "
      "SO_SNDBUF asked for 256 MiB, granted %d\n",
      byDefault, grantedDefault, raised, grantedRaised);

  links.clear();
  // A shutdown acts on the socket itself, even though children forked later still hold copies of
  // these descriptors. The two sockets with delivery threads are shut down by the destructors of
  // Delivered.
  for (int fd : {seqDirect, streamDirect}) shutdown(fd, SHUT_RDWR);
  // All are signalled before the first wait, so they end side by side; ServerEcho would not end by
  // itself.
  for (pid_t child : children) kill(child, SIGTERM);
  for (pid_t child : children) waitpid(child, nullptr, 0);
  // Removed once the echo children have been waited for, as their ipc sockets lie in this folder.
  std::filesystem::remove_all(folder);
  return 0;
}
