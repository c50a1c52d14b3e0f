// The game's end of the stand-in tunnel (libskylume-chanlink-server) against
// the stand-in libchanlink.so, as the program uses it.
#include <skylume/chanlink-server.h>
#include <skylume/chanlink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <fstream>
#include <set>
#include <vector>

#include "RawStream.h"
#include "test_tunnel_support.h"

namespace {

using tunnel_test::Bytes;
using tunnel_test::TempDir;
using tunnel_test::TunnelClient;
using tunnel_test::WireFrame;

// A server whose received frames are kept, and optionally answered by a
// function on the server's thread.
class Server {
 public:
  using Answer = std::function<void(SkylumeChanlinkServer*, const WireFrame&)>;

  Server(std::string id, std::string directory, Answer answer = {})
      : id_(std::move(id)), directory_(std::move(directory)), answer_(std::move(answer)) {}
  ~Server() { Close(); }

  int Listen(std::string* reason = nullptr) {
    SkylumeChanlinkServerOptions options;
    SKYLUME_INIT(&options);
    options.tunnel_id = id_.c_str();
    options.directory = directory_.c_str();
    options.receive = &Server::Receive;
    options.context = this;
    SkylumeError error{};
    const SkylumeStatus rv = skylume_chanlink_server_listen(&options, &server_, &error);
    EXPECT_EQ(error.status, rv);
    if (reason != nullptr) *reason = error.message;
    return rv;
  }
  void Close() {
    skylume_chanlink_server_close(server_);
    server_ = nullptr;
  }

  SkylumeChanlinkServer* get() const { return server_; }
  std::string Address() const { return "ipc://" + directory_ + "/" + id_ + "_0.ipc"; }

  std::vector<WireFrame> WaitFor(size_t count, int waitMs = 20000) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::milliseconds(waitMs),
                      [&] { return frames_.size() >= count; });
    return frames_;
  }

 private:
  static void Receive(void* context, SkylumeChanlinkServer* server,
                      const SkylumeChanlinkFrame* frame) {
    auto* self = static_cast<Server*>(context);
    WireFrame copy{frame->type, frame->id,
                   std::vector<uint8_t>(frame->payload, frame->payload + frame->length)};
    if (self->answer_) self->answer_(server, copy);
    {
      std::lock_guard lock(self->mutex_);
      self->frames_.push_back(std::move(copy));
    }
    self->arrived_.notify_all();
  }

  std::string id_;
  std::string directory_;
  Answer answer_;
  SkylumeChanlinkServer* server_ = nullptr;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<WireFrame> frames_;
};

std::string UniqueId() {
  static std::atomic<int> counter{0};
  return "s" + std::to_string(getpid()) + "-" + std::to_string(counter++);
}

void Echo(SkylumeChanlinkServer* server, const WireFrame& frame) {
  skylume_chanlink_server_reply(server, frame.type, frame.id, frame.payload.data(),
                                frame.payload.size(), nullptr);
}

std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31 + seed + (i >> 12));
  return bytes;
}

TEST(TunnelServerTest, RepliesReachTheirRequestById) {
  TempDir dir;
  Server server(UniqueId(), dir.path() + "/norvale", Echo);
  ASSERT_EQ(server.Listen(), SKYLUME_OK);
  const TunnelClient client(server.Address());
  ASSERT_GT(client.handle(), 0);
  const std::vector<std::vector<uint8_t>> payloads = {
      {}, {0x00}, Bytes("hello"), Pattern(1u << 20, 3), Pattern(64u << 10, 9)};
  for (size_t i = 0; i < payloads.size(); ++i) {
    ASSERT_TRUE(client.Send(0, static_cast<int32_t>(100 + i), payloads[i]));
  }
  const std::vector<WireFrame> replies = client.WaitFor(payloads.size());
  ASSERT_EQ(replies.size(), payloads.size());
  for (const WireFrame& reply : replies) {
    const size_t index = static_cast<size_t>(reply.id - 100);
    ASSERT_LT(index, payloads.size());
    EXPECT_EQ(reply.type, 0);
    EXPECT_EQ(reply.payload, payloads[index]) << "id " << reply.id;
  }
  // The server saw the same frames, with their ids.
  const std::vector<WireFrame> requests = server.WaitFor(payloads.size());
  ASSERT_EQ(requests.size(), payloads.size());
  for (const WireFrame& request : requests) {
    EXPECT_EQ(request.payload, payloads[static_cast<size_t>(request.id - 100)]);
  }
}

TEST(TunnelServerTest, RepliesMayGoOutOfOrderFromAnotherThread) {
  TempDir dir;
  Server server(UniqueId(), dir.path() + "/norvale");
  ASSERT_EQ(server.Listen(), SKYLUME_OK);
  const TunnelClient client(server.Address());
  constexpr int kCount = 50;
  for (int id = 1; id <= kCount; ++id) ASSERT_TRUE(client.Send(0, id, Bytes(std::to_string(id))));
  std::vector<WireFrame> requests = server.WaitFor(kCount);
  ASSERT_EQ(requests.size(), static_cast<size_t>(kCount));
  std::reverse(requests.begin(), requests.end());
  std::thread replier([&] {
    for (const WireFrame& request : requests) Echo(server.get(), request);
  });
  replier.join();
  const std::vector<WireFrame> replies = client.WaitFor(kCount);
  ASSERT_EQ(replies.size(), static_cast<size_t>(kCount));
  EXPECT_EQ(replies.front().id, kCount);  // the order they were sent in
  for (const WireFrame& reply : replies) EXPECT_EQ(reply.payload, Bytes(std::to_string(reply.id)));
}

TEST(TunnelServerTest, TheProgramsHandleSurvivesAGameThatStopsAndStartsAgain) {
  TempDir dir;
  const std::string id = UniqueId();
  auto first = std::make_unique<Server>(id, dir.path() + "/norvale", Echo);
  ASSERT_EQ(first->Listen(), SKYLUME_OK);
  const TunnelClient client(first->Address());
  ASSERT_TRUE(client.Send(0, 1, Bytes("before")));
  ASSERT_EQ(client.WaitFor(1).size(), 1u);
  first.reset();  // the game dies; its socket file goes with it

  Server second(id, dir.path() + "/norvale", Echo);
  ASSERT_EQ(second.Listen(), SKYLUME_OK);
  // A frame written before the client noticed the old pipe close is lost
  // with it (the program's request then times out), so send until the
  // redialled connection answers; each send is accepted meanwhile.
  std::vector<WireFrame> replies;
  for (int32_t frameId = 2; frameId < 40 && replies.size() < 2; ++frameId) {
    ASSERT_TRUE(client.Send(0, frameId, Bytes("after")));
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    replies = client.Received();
  }
  ASSERT_GE(replies.size(), 2u);
  EXPECT_GE(replies[1].id, 2);
  EXPECT_EQ(replies[1].payload, Bytes("after"));
}

TEST(TunnelServerTest, ManyThreadsOnBothSidesLoseNothing) {
  TempDir dir;
  // Requests are handed to a pool of repliers through a queue.
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<WireFrame> work;
  bool done = false;
  Server server(UniqueId(), dir.path() + "/norvale",
                [&](SkylumeChanlinkServer*, const WireFrame& f) {
                  std::lock_guard lock(mutex);
                  work.push_back(f);
                  ready.notify_one();
                });
  ASSERT_EQ(server.Listen(), SKYLUME_OK);
  std::vector<std::thread> repliers;
  for (int t = 0; t < 8; ++t) {
    repliers.emplace_back([&] {
      for (;;) {
        std::unique_lock lock(mutex);
        ready.wait(lock, [&] { return done || !work.empty(); });
        if (work.empty()) return;
        WireFrame request = std::move(work.front());
        work.pop_front();
        lock.unlock();
        request.payload.push_back('!');
        Echo(server.get(), request);
      }
    });
  }
  const TunnelClient client(server.Address());
  constexpr int kThreads = 8;
  constexpr int kEach = 200;
  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const int32_t id = t * kEach + i + 1;
        if (!client.Send(0, id, Bytes(std::to_string(id)))) ++failures;
      }
    });
  }
  for (auto& sender : senders) sender.join();
  const std::vector<WireFrame> replies = client.WaitFor(kThreads * kEach);
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  ready.notify_all();
  for (auto& replier : repliers) replier.join();
  EXPECT_EQ(failures.load(), 0);
  ASSERT_EQ(replies.size(), static_cast<size_t>(kThreads * kEach));
  std::set<int32_t> ids;
  for (const WireFrame& reply : replies) {
    EXPECT_EQ(reply.payload, Bytes(std::to_string(reply.id) + "!"));
    ids.insert(reply.id);
  }
  EXPECT_EQ(ids.size(), replies.size());
}

TEST(TunnelServerTest, RefusesWithAReason) {
  TempDir dir;
  const std::string good = dir.path() + "/norvale";
  const std::string open = dir.path() + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0777), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  const std::string file = dir.path() + "/file";
  std::ofstream(file) << "x";
  Server busy("busy", good);
  ASSERT_EQ(busy.Listen(), SKYLUME_OK);
  struct Case {
    std::string id;
    std::string directory;
    int code;
    std::string reason;
  };
  const Case cases[] = {
      {"", good, SKYLUME_E_INVALID, "tunnel id"},
      {"../x", good, SKYLUME_E_INVALID, "tunnel id"},
      {"12345678901234567890", good, SKYLUME_E_INVALID, "tunnel id"},
      {"1", open, SKYLUME_E_DIRECTORY, "writable by group or others"},
      {"1", file, SKYLUME_E_DIRECTORY, "not a directory"},
      {"busy", good, SKYLUME_E_IN_USE, "in use"},
  };
  for (const Case& c : cases) {
    Server server(c.id, c.directory);
    std::string reason;
    EXPECT_EQ(server.Listen(&reason), c.code) << c.id << " in " << c.directory;
    EXPECT_NE(reason.find(c.reason), std::string::npos) << reason;
    EXPECT_EQ(server.get(), nullptr);
  }
  EXPECT_EQ(skylume_chanlink_server_listen(nullptr, nullptr, nullptr), SKYLUME_E_INVALID);
  EXPECT_EQ(skylume_chanlink_server_reply(nullptr, 0, 0, nullptr, 0, nullptr), SKYLUME_E_INVALID);
  SkylumeError error{};
  EXPECT_EQ(skylume_chanlink_server_reply(busy.get(), 0, 0, nullptr, 1, &error), SKYLUME_E_INVALID);
  EXPECT_EQ(error.status, SKYLUME_E_INVALID);
  EXPECT_NE(std::string(error.message), "");
  // Options not filled by SKYLUME_INIT start nothing.
  SkylumeChanlinkServerOptions unsized{};
  unsized.tunnel_id = "unsized";
  unsized.directory = good.c_str();
  unsized.receive = [](void*, SkylumeChanlinkServer*, const SkylumeChanlinkFrame*) {};
  SkylumeChanlinkServer* none = nullptr;
  EXPECT_EQ(skylume_chanlink_server_listen(&unsized, &none, &error), SKYLUME_E_INVALID);
  EXPECT_NE(std::string(error.message).find("SKYLUME_INIT"), std::string::npos) << error.message;
  EXPECT_EQ(none, nullptr);
}

std::string SocketPath(const std::string& directory, const std::string& id) {
  return directory + "/" + id + "_0.ipc";
}

// Sends until the server answers: a connection it turned away while it still
// served the one before loses what was written on it.
std::vector<WireFrame> AskUntilAnswered(const TunnelClient& client) {
  std::vector<WireFrame> replies;
  for (int32_t id = 1; id < 40 && replies.empty(); ++id) {
    if (!client.Send(0, id, Bytes("good"))) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    replies = client.Received();
  }
  return replies;
}

// A program's end that breaks the wire is left, nothing of it reaches the
// game, and the next connection is read from its first byte.
TEST(TunnelServerTest, AProgramThatBreaksTheWireIsLeftAndTheNextIsServed) {
  using raw_stream::Prefix;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool peerCloses;  // else the server must close it
  };
  std::vector<uint8_t> beyond = Prefix(SKYLUME_CHANLINK_SERVER_MAX_FRAME_BYTES + 1);
  beyond.resize(beyond.size() + 64, 0x5a);
  std::vector<uint8_t> halfFrame = Prefix(100);
  halfFrame.resize(halfFrame.size() + 10, 0x5a);
  const Case cases[] = {
      {"a length beyond the bound", beyond, false},
      {"the largest length there is", Prefix(0xffffffffu), false},
      {"closes inside a length", {0x10, 0x00}, true},
      {"closes inside a frame", halfFrame, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string id = UniqueId();
    Server server(id, dir.path() + "/norvale", Echo);
    ASSERT_EQ(server.Listen(), SKYLUME_OK);
    const int raw = raw_stream::Dial(SocketPath(dir.path() + "/norvale", id));
    ASSERT_GE(raw, 0);
    ASSERT_TRUE(raw_stream::WriteAll(raw, c.bytes));
    if (!c.peerCloses) {
      EXPECT_TRUE(raw_stream::ClosedByPeer(raw, 10000));
    }
    close(raw);
    const TunnelClient client(server.Address());
    const std::vector<WireFrame> replies = AskUntilAnswered(client);
    ASSERT_FALSE(replies.empty());
    EXPECT_EQ(replies[0].payload, Bytes("good"));
    for (const WireFrame& frame : server.WaitFor(1)) {
      EXPECT_EQ(frame.type, 0);
      EXPECT_EQ(frame.payload, Bytes("good")) << "id " << frame.id;
    }
  }
}

// One program at a time: a second connection is closed unread, and the
// first goes on being served.
TEST(TunnelServerTest, ASecondProgramIsTurnedAwayWhileTheFirstIsServed) {
  TempDir dir;
  const std::string id = UniqueId();
  Server server(id, dir.path() + "/norvale", Echo);
  ASSERT_EQ(server.Listen(), SKYLUME_OK);
  const TunnelClient first(server.Address());
  ASSERT_TRUE(first.Send(0, 1, Bytes("first")));
  ASSERT_EQ(first.WaitFor(1).size(), 1u);
  const int second = raw_stream::Dial(SocketPath(dir.path() + "/norvale", id));
  ASSERT_GE(second, 0);
  // The write may already find the connection closed.
  raw_stream::WriteAll(second, raw_stream::Prefixed(tunnel_test::Frame(0, 2, Bytes("x"))));
  EXPECT_TRUE(raw_stream::ClosedByPeer(second, 10000));
  close(second);
  ASSERT_TRUE(first.Send(0, 3, Bytes("again")));
  const std::vector<WireFrame> replies = first.WaitFor(2);
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[1].id, 3);
  const std::vector<WireFrame> requests = server.WaitFor(2);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].id, 1);
  EXPECT_EQ(requests[1].id, 3);
}

long ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * sysconf(_SC_PAGESIZE);
}

// While the game's side is down the stand-in holds at most its bound, and
// what it could not hand over within the program's time-out never arrives.
TEST(TunnelServerTest, FramesTheGameMissedAreBoundedAndNeverDeliveredLate) {
  TempDir dir;
  const std::string id = UniqueId();
  auto game = std::make_unique<Server>(id, dir.path() + "/norvale");
  ASSERT_EQ(game->Listen(), SKYLUME_OK);
  const TunnelClient client(game->Address());
  ASSERT_GT(client.handle(), 0);
  game.reset();

  const std::vector<uint8_t> payload = Pattern(16u << 20, 5);
  const long before = ResidentBytes();
  long peak = before;
  // When each send was taken: a slow machine (or a sanitizer) may take longer
  // than the time-out for all 40, and the stale frames' room is then free again.
  std::vector<std::chrono::steady_clock::time_point> accepted;
  for (int i = 1; i <= 40; ++i) {
    if (client.Send(0, i, payload)) accepted.push_back(std::chrono::steady_clock::now());
    peak = std::max(peak, ResidentBytes());
  }
  const size_t frameBytes = payload.size() + CHANLINK_FRAME_HEADER_BYTES;
  EXPECT_GE(accepted.size(), 1u);
  // Frames taken closer together than the time-out are all queued at once.
  const auto fresh = std::chrono::milliseconds(CHANLINK_REQUEST_TIMEOUT_MS - 500);
  size_t most = 0;
  for (size_t first = 0, last = 0; last < accepted.size(); ++last) {
    while (accepted[last] - accepted[first] >= fresh) ++first;
    most = std::max(most, last - first + 1);
  }
  EXPECT_LE(most * frameBytes, CHANLINK_STANDIN_QUEUE_BYTES);
  // Slack for the allocator's own pages, not for a frame more. A sanitizer's
  // allocator keeps freed blocks in quarantine, so there RSS tells nothing.
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
  EXPECT_LE(peak - before, static_cast<long>(CHANLINK_STANDIN_QUEUE_BYTES + (4u << 20)));
#endif

  // Past the time-out every queued frame is stale.
  std::this_thread::sleep_for(std::chrono::milliseconds(CHANLINK_REQUEST_TIMEOUT_MS + 500));
  Server back(id, dir.path() + "/norvale");
  ASSERT_EQ(back.Listen(), SKYLUME_OK);
  ASSERT_TRUE(client.Send(0, 1000, Bytes("fresh")));
  const std::vector<WireFrame> arrived = back.WaitFor(1);
  ASSERT_EQ(arrived.size(), 1u);
  EXPECT_EQ(arrived[0].id, 1000);  // the queue is in order: nothing stale came first
}

}  // namespace
