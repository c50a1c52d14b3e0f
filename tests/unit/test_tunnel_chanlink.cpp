// The stand-in tunnel library over nng, against the game double's peer.
#include <atomic>
#include <set>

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

TEST_F(ChanlinkTest, ConnectFailsWhenNoOneListens) {
  const std::string nobody = "ipc://" + dir_.path() + "/nobody.ipc";
  EXPECT_EQ(Chanlink::Get().connect(nobody.c_str(), Ignore), 0);
  EXPECT_EQ(Chanlink::Get().connect("not an address", Ignore), 0);
  EXPECT_EQ(Chanlink::Get().connect(nullptr, Ignore), 0);
  EXPECT_EQ(Chanlink::Get().connect(peer_->Address().c_str(), nullptr), 0);
}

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
  const uint8_t frame[8] = {};
  EXPECT_NE(Chanlink::Get().send(handle, frame, 8), 0);
  EXPECT_NE(Chanlink::Get().close(handle), 0);
}

std::atomic<int32_t> g_closedFromReceive{0};

void CloseOnFirstFrame(int32_t handle, const uint8_t*, int32_t) {
  if (g_closedFromReceive.load() == 0) {
    g_closedFromReceive = Chanlink::Get().close(handle) == 0 ? 1 : -1;
  }
}

TEST_F(ChanlinkTest, CloseFromInsideTheReceiveFunctionDoesNotHang) {
  const int32_t handle = Chanlink::Get().connect(peer_->Address().c_str(), CloseOnFirstFrame);
  ASSERT_GT(handle, 0);
  const std::vector<uint8_t> frame = tunnel_test::Frame(0, 1, {});
  ASSERT_EQ(Chanlink::Get().send(handle, frame.data(), 8), 0);
  for (int i = 0; i < 1000 && g_closedFromReceive.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(g_closedFromReceive.load(), 1);
  EXPECT_NE(Chanlink::Get().send(handle, frame.data(), 8), 0);
}

TEST_F(ChanlinkTest, LargeFramesCrossWhole) {
  const TunnelClient client(peer_->Address());
  std::vector<uint8_t> payload(8u << 20);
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
        const int32_t id = t * kEach + i + 1;
        if (!client.Send(0, id, Bytes("p" + std::to_string(id)))) ++failures;
      }
    });
  }
  for (auto& sender : senders) sender.join();
  EXPECT_EQ(failures.load(), 0);
  const std::vector<WireFrame> replies = client.WaitFor(kThreads * kEach);
  ASSERT_EQ(replies.size(), static_cast<size_t>(kThreads * kEach));
  std::set<int32_t> ids;
  for (const WireFrame& reply : replies) {
    EXPECT_EQ(reply.payload, Bytes("p" + std::to_string(reply.id)));
    ids.insert(reply.id);
  }
  EXPECT_EQ(ids.size(), replies.size());
}

}  // namespace
