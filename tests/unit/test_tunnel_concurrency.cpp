// Many time-capsule requests in flight at once: submitted from several
// threads, answered from several others in shuffled order, with duplicates,
// stray frames and replies that come after the time-out.
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <set>

#include "LaunchParams.h"
#include "TunnelLibrary.h"
#include "TunnelPeer.h"
#include "UserDirectory.h"
#include "test_tunnel_support.h"

namespace {

using tunnel_test::Bytes;
using tunnel_test::FakeTunnel;
using tunnel_test::Frame;
using tunnel_test::ManualRunner;
using tunnel_test::RecordingCallback;

constexpr int kRequests = 1000;
constexpr int kSubmitters = 8;
constexpr int kAnswerers = 4;

enum class Fate { kAnswered, kAnsweredTwice, kTimedOut };

// Fate and body are set before any thread starts and only read afterwards. Handler and callback
// are written by the one submitter that owns the index, so the vector needs no lock.
struct Request {
  CefRefPtr<CPB_TimeCapsuleHandler> handler;
  CefRefPtr<RecordingCallback> callback;
  std::vector<uint8_t> body;
  Fate fate = Fate::kAnswered;
};

// For index 258 the body is "req-258-" followed by the bytes 00 02 FF. The zero byte would cut the
// body short if it were handled as a C string.
std::vector<uint8_t> BodyFor(int index) {
  // Unique and binary, so a reply routed to the wrong request shows.
  std::vector<uint8_t> body = Bytes("req-" + std::to_string(index) + "-");
  body.push_back(0x00);
  body.push_back(static_cast<uint8_t>(index & 0xFF));
  body.push_back(0xFF);
  return body;
}

int IndexOf(const std::vector<uint8_t>& body) {
  // Skips the four characters of "req-"; atoi stops at the dash after the number, so the body
  // needs no terminator.
  return std::atoi(reinterpret_cast<const char*>(body.data()) + 4);
}

std::vector<uint8_t> ReplyFor(const std::vector<uint8_t>& body) {
  std::vector<uint8_t> reply = Bytes("rep:");
  reply.insert(reply.end(), body.begin(), body.end());
  return reply;
}

TEST(TimeCapsuleConcurrencyTest, EveryRequestCompletesOnceWithItsOwnAnswer) {
  std::memset(LaunchParams.tunnelId, 0, sizeof LaunchParams.tunnelId);
  LaunchParams.tunnelId[0] = '1';
  FakeTunnel fake;
  fake.reset();
  // Never deleted, so the library object outlives every thread and callback that might still use
  // it.
  static const auto* tunnel = new TunnelLibrary({SKYLUME_FAKE_CHANLINK});
  SetTimeCapsuleTunnel(const_cast<TunnelLibrary*>(tunnel));
  auto runner = std::make_shared<ManualRunner>();
  runner->Serve();  // one completion thread, like the main loop
  SetCompletionRunner(runner);

  std::vector<Request> requests(kRequests);
  // The fixed seed gives every run the same fates; only the thread timing varies.
  std::mt19937 random(20240611);
  for (int i = 0; i < kRequests; ++i) {
    // Of the 20 values, 0 to 2 time out, 3 to 6 are answered twice and the other 13 once, so about
    // 15, 20 and 65 percent.
    const int roll = static_cast<int>(random() % 20);
    requests[i].fate = roll < 3   ? Fate::kTimedOut
                       : roll < 7 ? Fate::kAnsweredTwice
                                  : Fate::kAnswered;
    requests[i].body = BodyFor(i);
  }
  const auto answeredCount =
      static_cast<int>(std::count_if(requests.begin(), requests.end(),
                                     [](const Request& r) { return r.fate != Fate::kTimedOut; }));

  std::atomic<int> declined{0};
  std::vector<std::thread> submitters;
  for (int t = 0; t < kSubmitters; ++t) {
    submitters.emplace_back([&, t] {
      // Each thread steps by the number of threads: thread 3 takes 3, 11, 19 and so on. No request
      // is submitted by two threads.
      for (int i = t; i < kRequests; i += kSubmitters) {
        Request& r = requests[i];
        r.handler = CreateTimeCapsuleHandler();
        r.callback = CefRefPtr<RecordingCallback>(new RecordingCallback());
        // Attached before the request is sent, because an answerer can reply before ProcessRequest
        // returns.
        r.callback->Attach(r.handler);
        if (!r.handler->ProcessRequest({"http://timecapsule/", r.body}, r.callback)) ++declined;
      }
    });
  }

  // Answerers pick frames up as they are sent, in batches they shuffle.
  std::vector<std::vector<std::vector<uint8_t>>> lateReplies(kAnswerers);
  std::vector<std::thread> answerers;
  for (int a = 0; a < kAnswerers; ++a) {
    answerers.emplace_back([&, a] {
      // Each answerer has its own generator, since a shared one would need a lock.
      std::mt19937 shuffle(static_cast<unsigned>(a + 1));
      std::vector<FakeTunnel::Sent> batch;
      const auto flush = [&] {
        std::shuffle(batch.begin(), batch.end(), shuffle);
        for (const FakeTunnel::Sent& sent : batch) {
          // The id is at offset 4 of the frame and the body starts at offset 8.
          const int32_t id = LoadLe32(sent.bytes.data() + 4);
          const std::vector<uint8_t> body(sent.bytes.begin() + 8, sent.bytes.end());
          // The request is looked up by its body and not by the id, so the fate doesn't rest on
          // the id matching that is being tested.
          const Fate fate = requests[IndexOf(body)].fate;
          const std::vector<uint8_t> reply = Frame(0, id, ReplyFor(body));
          // Has the right id but a 1 where replies have 0. It is delivered before the real reply,
          // so if it were taken as the answer the body check at the end would fail.
          fake.Deliver(sent.handle, Frame(1, id, Bytes("stray")));
          fake.Deliver(sent.handle, Frame(0, id + kRequests * 10, Bytes("unknown")));
          if (fate == Fate::kTimedOut) {
            // Held back until the time-out has passed, so this request sees only stray frames
            // until then.
            lateReplies[a].push_back(reply);
            continue;
          }
          fake.Deliver(sent.handle, reply);
          if (fate == Fate::kAnsweredTwice) fake.Deliver(sent.handle, reply);
          lateReplies[a].push_back(reply);  // once more after everything completed
        }
        batch.clear();
      };
      // The index counts frames in the order they were sent, not requests. Each answerer takes
      // every fourth frame, 250 in all: 15 batches of 16, with the last 10 left to the flush after
      // the loop.
      for (int index = a; index < kRequests; index += kAnswerers) {
        FakeTunnel::Sent sent;
        if (!fake.SentFrame(index, sent)) break;
        batch.push_back(std::move(sent));
        if (batch.size() == 16) flush();
      }
      flush();
    });
  }
  for (auto& t : submitters) t.join();
  for (auto& t : answerers) t.join();
  // Checked only after both groups are joined: a failed ASSERT returns from the test, and
  // destroying a thread that is still joinable ends the process.
  ASSERT_EQ(declined.load(), 0);
  ASSERT_EQ(fake.sentCount(), kRequests);
  EXPECT_EQ(fake.connectCount(), 1);

  // Answers complete on the runner's thread, so the count is read only once it has no work left.
  runner->WaitIdle();
  int continued = 0;
  for (const Request& r : requests) continued += r.callback->continued();
  EXPECT_EQ(continued, answeredCount);  // the rest wait for their time-out

  // Moves the manual clock on by the whole time-out, so the unanswered requests expire without a
  // real wait.
  runner->AdvanceServed(kTimeCapsuleTimeoutMs);
  runner->WaitIdle();
  EXPECT_EQ(PendingRequests::Size(), 0u);

  std::vector<std::thread> late;
  for (int a = 0; a < kAnswerers; ++a) {
    // Replays a reply to every request, including those answered or timed out, when none is
    // pending any more. None of them may complete a request again.
    late.emplace_back([&, a] {
      for (const auto& reply : lateReplies[a]) fake.Deliver(CurrentGameConnection(), reply);
    });
  }
  for (auto& t : late) t.join();
  runner->WaitIdle();
  runner->StopServing();

  std::set<int32_t> ids;
  for (int i = 0; i < kRequests; ++i) {
    const Request& r = requests[i];
    SCOPED_TRACE(i);
    ids.insert(r.handler->RequestId());
    // Still exactly 1 after the duplicates and the late replies; a timed-out request keeps its 500
    // and its TIMEOUT body.
    ASSERT_EQ(r.callback->continued(), 1);
    if (r.fate == Fate::kTimedOut) {
      EXPECT_EQ(r.callback->response().status, 500);
      EXPECT_EQ(r.callback->body(), Bytes("TIMEOUT."));
    } else {
      EXPECT_EQ(r.callback->response().status, 200);
      EXPECT_EQ(r.callback->body(), ReplyFor(r.body));
    }
  }
  EXPECT_EQ(ids.size(), static_cast<size_t>(kRequests));
  EXPECT_EQ(PendingRequests::Size(), 0u);

  // The runner and the tunnel are set for the whole process, so they are cleared for whichever
  // test runs next.
  SetCompletionRunner(nullptr);
  SetTimeCapsuleTunnel(nullptr);
}

// The whole path: handler, TunnelLibrary, the stand-in library, the game
// double's peer at the program's own address, and the GLib main loop.
TEST(TimeCapsuleConcurrencyTest, OverTheRealTunnelRepliesFindTheirRequests) {
  // The process id keeps the address apart from those of test processes running alongside: process
  // 4321 gets "432177".
  const std::string tunnelId = std::to_string(getpid()) + "77";
  std::memset(LaunchParams.tunnelId, 0, sizeof LaunchParams.tunnelId);
  // Copies the digits without a terminator; the zeroed array provides it.
  std::memcpy(LaunchParams.tunnelId, tunnelId.data(), tunnelId.size());
  TunnelPeerOptions options;
  options.tunnelId = tunnelId;
  const PolicyParseResult policy = ParseTunnelPolicy("shuffle:25");
  ASSERT_TRUE(policy.policy.has_value());
  options.policy = *policy.policy;
  TunnelPeer peer(options);
  std::string error;
  ASSERT_TRUE(peer.Start(error)) << error;
  // Both ends derive the address separately, so a mismatch is caught here and not as requests that
  // are never answered.
  ASSERT_EQ(peer.Address(),
            skylume_chanlink_server::UserAddress(MakeTunnelAddress(LaunchTunnelId())));

  static const auto* tunnel = new TunnelLibrary({SKYLUME_CHANLINK});
  SetTimeCapsuleTunnel(const_cast<TunnelLibrary*>(tunnel));
  SetCompletionRunner(nullptr);

  constexpr int kCount = 200;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  std::atomic<int> remaining{kCount};
  std::vector<Request> requests(kCount);
  for (int i = 0; i < kCount; ++i) {
    requests[i].body = BodyFor(i);
    requests[i].callback = CefRefPtr<RecordingCallback>(new RecordingCallback());
    // The completion that brings the count to 0 ends the loop. A request completed twice would end
    // it early, which the checks for each request would then show.
    requests[i].callback->onContinue = [&] {
      if (--remaining == 0) g_main_loop_quit(loop);
    };
  }
  std::atomic<int> declined{0};
  std::vector<std::thread> submitters;
  for (int t = 0; t < 4; ++t) {
    submitters.emplace_back([&, t] {
      for (int i = t; i < kCount; i += 4) {
        Request& r = requests[i];
        r.handler = CreateTimeCapsuleHandler();
        r.callback->Attach(r.handler);
        if (!r.handler->ProcessRequest({"http://timecapsule/", r.body}, r.callback)) ++declined;
      }
    });
  }
  for (auto& t : submitters) t.join();
  // Has to hold before the loop runs: a declined request might never count down, and the loop
  // would then not end.
  ASSERT_EQ(declined.load(), 0);
  g_main_loop_run(loop);  // ends with the last completion; the shuffle echoes every request
  g_main_loop_unref(loop);

  for (int i = 0; i < kCount; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(requests[i].callback->continued(), 1);
    EXPECT_EQ(requests[i].callback->response().status, 200);
    // The peer sends the body back unchanged, so the request's own body is expected here, without
    // the "rep:" prefix of the test above.
    EXPECT_EQ(requests[i].callback->body(), requests[i].body);
  }
  EXPECT_EQ(PendingRequests::Size(), 0u);
  SetTimeCapsuleTunnel(nullptr);
}

}  // namespace
