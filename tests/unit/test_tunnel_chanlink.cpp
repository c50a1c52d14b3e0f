// The stand-in tunnel library against the game double's peer, and against
// a game's end that breaks the wire.
#include <atomic>
#include <set>

#include "RawStream.h"
#include "TunnelPeer.h"
#include "test_tunnel_support.h"

namespace {

using tunnel_test::Bytes;
using tunnel_test::Chanlink;
using tunnel_test::TempDir;
using tunnel_test::TunnelClient;
using tunnel_test::WireFrame;

class ChanlinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a new fixture, so the counter is static to go on across them. With the
    // process id it gives every peer its own tunnel id, even when several test processes run at
    // once.
    static std::atomic<int> counter{0};
    TunnelPeerOptions options;
    options.tunnelId = "c" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    options.directory = dir_.path() + "/norvale";
    peer_ = std::make_unique<TunnelPeer>(options);
    std::string error;
    ASSERT_TRUE(peer_->Start(error)) << error;
  }

  TempDir dir_;
  std::unique_ptr<TunnelPeer> peer_;
};

void Ignore(int32_t, const uint8_t*, int32_t) {}

// connect reports failure as handle 0. The last call uses the address of the running peer, so the
// null receive function is the only thing wrong with it.
TEST_F(ChanlinkTest, ConnectFailsWhenNoOneListens) {
  const std::string nobody = "ipc://" + dir_.path() + "/nobody.ipc";
  EXPECT_EQ(Chanlink::Get().connect(nobody.c_str(), Ignore), 0);
  EXPECT_EQ(Chanlink::Get().connect("not an address", Ignore), 0);
  EXPECT_EQ(Chanlink::Get().connect(nullptr, Ignore), 0);
  EXPECT_EQ(Chanlink::Get().connect(peer_->Address().c_str(), nullptr), 0);
}

// The client is connected, so each call has one fault only: the handle, the negative length, or
// null data with a length of 1.
TEST_F(ChanlinkTest, SendRefusesUnknownHandlesAndBadArguments) {
  const TunnelClient client(peer_->Address());
  ASSERT_GT(client.handle(), 0);
  const uint8_t byte = 0;
  EXPECT_NE(Chanlink::Get().send(client.handle() + 1000, &byte, 1), 0);
  EXPECT_NE(Chanlink::Get().send(client.handle(), &byte, -1), 0);
  EXPECT_NE(Chanlink::Get().send(client.handle(), nullptr, 1), 0);
}

TEST_F(ChanlinkTest, CloseEndsTheHandle) {
  const int32_t handle = Chanlink::Get().connect(peer_->Address().c_str(), Ignore);
  ASSERT_GT(handle, 0);
  EXPECT_EQ(Chanlink::Get().close(handle), 0);
  // Eight bytes are a whole frame without payload, so the send below fails because of the closed
  // handle and not because of its size.
  const uint8_t frame[8] = {};
  EXPECT_NE(Chanlink::Get().send(handle, frame, 8), 0);
  EXPECT_NE(Chanlink::Get().close(handle), 0);
}

// 0 until a frame arrives, then 1 if close succeeded inside the receive function or -1 if it
// failed. It is global because the receive function is given no context argument.
std::atomic<int32_t> g_closedFromReceive{0};

void CloseOnFirstFrame(int32_t handle, const uint8_t*, int32_t) {
  // Only the first frame closes the handle; later calls find the result set and leave it alone.
  if (g_closedFromReceive.load() == 0) {
    g_closedFromReceive = Chanlink::Get().close(handle) == 0 ? 1 : -1;
  }
}

TEST_F(ChanlinkTest, CloseFromInsideTheReceiveFunctionDoesNotHang) {
  const int32_t handle = Chanlink::Get().connect(peer_->Address().c_str(), CloseOnFirstFrame);
  ASSERT_GT(handle, 0);
  const std::vector<uint8_t> frame = tunnel_test::Frame(0, 1, {});
  ASSERT_EQ(Chanlink::Get().send(handle, frame.data(), 8), 0);
  // Polls for up to 1000 * 10 ms, ten seconds. If close blocks inside the receive function the
  // value stays 0 and the check below fails, where a plain wait would hang the test.
  for (int i = 0; i < 1000 && g_closedFromReceive.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(g_closedFromReceive.load(), 1);
  EXPECT_NE(Chanlink::Get().send(handle, frame.data(), 8), 0);
}

TEST_F(ChanlinkTest, LargeFramesCrossWhole) {
  const TunnelClient client(peer_->Address());
  std::vector<uint8_t> payload(8u << 20);
  // i * 7 alone repeats every 256 bytes, so the shifted term adds 1 for each 8192-byte block: byte
  // 0 is 0, byte 8192 is 1. A block lost or swapped with its neighbour therefore shows.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 7 + (i >> 13));
  ASSERT_TRUE(client.Send(0, 3, payload));
  const std::vector<WireFrame> replies = client.WaitFor(1);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0].payload, payload);
}

TEST_F(ChanlinkTest, ConcurrentSendersOnOneHandleLoseNothing) {
  const TunnelClient client(peer_->Address());
  constexpr int kThreads = 8;
  constexpr int kEach = 250;
  std::vector<std::thread> senders;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    senders.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        // Ids run without overlap from 1 to 2000: thread 7 with i = 249 gives 7 * 250 + 249 + 1 =
        // 2000.
        const int32_t id = t * kEach + i + 1;
        if (!client.Send(0, id, Bytes("p" + std::to_string(id)))) ++failures;
      }
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(failures.load(), 0);
  const std::vector<WireFrame> replies = client.WaitFor(kThreads * kEach);
  ASSERT_EQ(replies.size(), static_cast<size_t>(kThreads * kEach));
  // The payload check ties each reply to its id; the set then shows that no id came twice, so 2000
  // replies mean 2000 different requests.
  std::set<int32_t> ids;
  for (const WireFrame& reply : replies) {
    EXPECT_EQ(reply.payload, Bytes("p" + std::to_string(reply.id)));
    ids.insert(reply.id);
  }
  EXPECT_EQ(ids.size(), replies.size());
}

// A game's end that breaks the wire is left: what it sent is dropped whole,
// a length beyond the bound is not allocated for, and the link dials again
// and takes the next good frame.
TEST(ChanlinkWireTest, APeerThatBreaksTheWireIsLeftAndDialledAgain) {
  using raw_stream::Prefix;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool peerCloses;  // else the link must close it
  };
  // One more than 256 MiB, the smallest length over the bound. The 64 bytes after it are there to
  // be dropped with it.
  std::vector<uint8_t> beyond = Prefix((256u << 20) + 1);
  beyond.resize(beyond.size() + 64, 0x5a);
  // Promises 100 bytes and delivers 10, so the link is left waiting for the rest when the
  // connection closes.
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
    const raw_stream::Listener game(dir.path() + "/game.ipc");
    ASSERT_TRUE(game.ok());
    const TunnelClient client(game.Address());
    ASSERT_GT(client.handle(), 0);
    const int first = game.Accept(10000);
    ASSERT_GE(first, 0);
    ASSERT_TRUE(raw_stream::WriteAll(first, c.bytes));
    // After a bad length this end stays open, so only the link can end the connection. In the
    // other rows the close below is itself the break.
    if (!c.peerCloses) {
      EXPECT_TRUE(raw_stream::ClosedByPeer(first, 10000));
    }
    close(first);
    const int second = game.Accept(10000);
    ASSERT_GE(second, 0) << "not dialled again";
    ASSERT_TRUE(raw_stream::WriteAll(
        second, raw_stream::Prefixed(tunnel_test::Frame(0, 5, Bytes("whole")))));
    const std::vector<WireFrame> frames = client.WaitFor(1);
    close(second);
    // One frame with id 5 shows that the broken bytes reached the client neither as a frame of
    // their own nor as the start of this one.
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].id, 5);
    EXPECT_EQ(frames[0].payload, Bytes("whole"));
  }
}

}  // namespace
