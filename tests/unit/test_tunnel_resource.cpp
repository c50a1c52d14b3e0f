// The resource-handler core over the fake tunnel, on a virtual clock.
#include <glib.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <numeric>
#include <thread>

#include "LaunchParams.h"
#include "TunnelLibrary.h"
#include "test_tunnel_support.h"

namespace {

using tunnel_test::Bytes;
using tunnel_test::FakeTunnel;
using tunnel_test::Frame;
using tunnel_test::ManualRunner;
using tunnel_test::RecordingCallback;

// One binding for the whole process, made at first use and not deleted, so a pointer handed to
// SetTimeCapsuleTunnel stays good from test to test and at exit.
const TunnelLibrary& FakeLibrary() {
  static const auto* tunnel = new TunnelLibrary({SKYLUME_FAKE_CHANLINK});
  return *tunnel;
}

// Drives handlers without a main loop and, by default, without a second thread: Issue runs
// ProcessRequest with the send inline, FromGame plays the answer in, and completions and time-outs
// wait in runner_ until a test calls RunDue or AdvanceBy. The tunnel, runner, caller and id
// counter are process-wide, so SetUp sets each of them anew for the next test.
class TimeCapsuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(LaunchParams.tunnelId, 0, sizeof LaunchParams.tunnelId);
    LaunchParams.tunnelId[0] = '7';
    fake_.reset();
    SetTimeCapsuleTunnel(const_cast<TunnelLibrary*>(&FakeLibrary()));
    SetCompletionRunner(runner_);
    // The default caller, inline: each send runs inside ProcessRequest, on
    // the road the program takes with its TunnelThread.
    SetTunnelCaller(nullptr);
    PendingRequests::SetNextIdForTesting(1);
  }

  void TearDown() override {
    // Whatever a test left pending completes by its time-out.
    runner_->AdvanceBy(kTimeCapsuleTimeoutMs);
    EXPECT_EQ(PendingRequests::Size(), 0u);
    SetCompletionRunner(nullptr);
    SetTimeCapsuleTunnel(nullptr);
  }

  // Holds a reference to both objects, so a test can still ask the handler for its id and state
  // after it has left the pending table.
  struct Issued {
    CefRefPtr<CPB_TimeCapsuleHandler> handler;
    CefRefPtr<RecordingCallback> callback;
    bool accepted = false;
  };

  Issued Issue(std::optional<std::vector<uint8_t>> body) {
    Issued issued;
    issued.handler = CreateTimeCapsuleHandler();
    issued.callback = CefRefPtr<RecordingCallback>(new RecordingCallback());
    // Attached first, because the callback gets the answer through the handler, and a handler may
    // continue it from within ProcessRequest.
    issued.callback->Attach(issued.handler);
    issued.accepted = issued.handler->ProcessRequest({"http://timecapsule/api", std::move(body)},
                                                     issued.callback);
    return issued;
  }

  // Delivers a frame on the game connection.
  void FromGame(const std::vector<uint8_t>& frame) {
    // 0 only says that the frame was handed over on that connection, not that a request took it:
    // the ignored frames further down give 0 too. An ASSERT here ends this helper, not the test
    // that called it.
    ASSERT_EQ(fake_.Deliver(CurrentGameConnection(), frame), 0);
  }

  FakeTunnel fake_;
  std::shared_ptr<ManualRunner> runner_ = std::make_shared<ManualRunner>();
};

TEST_F(TimeCapsuleTest, IdsCountFromOneAndSkipPendingOnes) {
  const auto a = CreateTimeCapsuleHandler();
  const auto b = CreateTimeCapsuleHandler();
  const auto c = CreateTimeCapsuleHandler();
  EXPECT_EQ(a->RequestId(), 1);
  EXPECT_EQ(b->RequestId(), 2);
  EXPECT_EQ(c->RequestId(), 3);
  EXPECT_TRUE(PendingRequests::Contains(2));

  b->Decline();
  EXPECT_FALSE(PendingRequests::Contains(2));
  // With the count back at 1 and only 1 and 3 pending, the next ids are 2 and 4. The handlers made
  // here are temporaries, yet their ids stay taken, because the pending table keeps a reference
  // until they are declined.
  PendingRequests::SetNextIdForTesting(1);
  EXPECT_EQ(CreateTimeCapsuleHandler()->RequestId(), 2);  // 1 is still pending
  EXPECT_EQ(CreateTimeCapsuleHandler()->RequestId(), 4);  // so is 3

  for (int32_t id = 1; id <= 4; ++id) PendingRequests::Find(id)->Decline();
}

TEST_F(TimeCapsuleTest, IdsWrapToOneAfterTheLargest) {
  const auto one = CreateTimeCapsuleHandler();
  // INT32_MAX is handed out as it is; the step after it may not overflow to a negative id, so the
  // count goes back to 1 and, finding that pending, on to 2.
  PendingRequests::SetNextIdForTesting(INT32_MAX);
  const auto largest = CreateTimeCapsuleHandler();
  const auto wrapped = CreateTimeCapsuleHandler();
  EXPECT_EQ(largest->RequestId(), INT32_MAX);
  EXPECT_EQ(wrapped->RequestId(), 2);  // 1 pending, never 0 or negative
  one->Decline();
  largest->Decline();
  wrapped->Decline();
}

TEST_F(TimeCapsuleTest, FirstRequestOpensTheConnectionLaterOnesReuseIt) {
  EXPECT_EQ(CurrentGameConnection(), 0);
  const Issued first = Issue(Bytes("a"));
  const Issued second = Issue(Bytes("b"));
  ASSERT_TRUE(first.accepted);
  ASSERT_TRUE(second.accepted);
  EXPECT_EQ(fake_.connectCount(), 1);
  EXPECT_EQ(fake_.LastAddress(), "ipc:///tmp/norvale/7_0.ipc");
  FakeTunnel::Sent a, b;
  ASSERT_TRUE(fake_.SentFrame(0, a));
  ASSERT_TRUE(fake_.SentFrame(1, b));
  EXPECT_EQ(a.handle, CurrentGameConnection());
  EXPECT_EQ(b.handle, CurrentGameConnection());
}

// A request whose send fails was taken (the failure is known on the tunnel
// caller) and is cancelled once, from the completion runner, with its
// time-out; the engine then fails it.
TEST_F(TimeCapsuleTest, RefusedConnectionCancelsAndIsRetriedNextRequest) {
  fake_.refuseConnect(1);
  const Issued refused = Issue(Bytes("a"));
  EXPECT_TRUE(refused.accepted);
  // The send ran inline and its connect was refused, but the handle stays 0, which is what makes
  // the next request try again.
  EXPECT_EQ(CurrentGameConnection(), 0);
  runner_->RunDue();
  EXPECT_EQ(refused.callback->cancelled(), 1);
  EXPECT_FALSE(PendingRequests::Contains(refused.handler->RequestId()));
  EXPECT_EQ(runner_->Queued(), 0u);  // the time-out went with it

  fake_.refuseConnect(0);
  const Issued retried = Issue(Bytes("b"));
  EXPECT_TRUE(retried.accepted);
  EXPECT_EQ(fake_.connectCount(), 2);
  EXPECT_NE(CurrentGameConnection(), 0);

  runner_->AdvanceBy(kTimeCapsuleTimeoutMs);
  EXPECT_EQ(refused.callback->continued(), 0);  // cancelled requests are never continued
  EXPECT_EQ(refused.callback->cancelled(), 1);
  EXPECT_EQ(retried.callback->continued(), 1);
}

TEST_F(TimeCapsuleTest, UnusableTunnelCancelsAndIsNotRetried) {
  const TunnelLibrary unusable({SKYLUME_NOCLOSE_CHANLINK});
  SetTimeCapsuleTunnel(const_cast<TunnelLibrary*>(&unusable));
  for (int i = 0; i < 2; ++i) {
    const Issued issued = Issue(Bytes("a"));
    runner_->RunDue();
    EXPECT_EQ(issued.callback->cancelled(), 1);
    // Unlike a refused connection, which leaves 0, the error value itself is kept as the handle,
    // and the second round ends the same way.
    EXPECT_EQ(CurrentGameConnection(), kTunnelUnusable);
    EXPECT_EQ(PendingRequests::Size(), 0u);
  }
  EXPECT_EQ(runner_->Queued(), 0u);
}

TEST_F(TimeCapsuleTest, RequestGoesOutAsOneTypeZeroFrameWithItsId) {
  const std::vector<uint8_t> body = {0x00, 0xFF, 0x41, 0x00};
  const Issued issued = Issue(body);
  ASSERT_TRUE(issued.accepted);
  FakeTunnel::Sent sent;
  ASSERT_TRUE(fake_.SentFrame(0, sent));
  EXPECT_EQ(sent.bytes, Frame(0, issued.handler->RequestId(), body));
  EXPECT_EQ(fake_.sentCount(), 1);
}

// No body and an empty one alike: the engine has no post-data element.
TEST_F(TimeCapsuleTest, RequestWithoutOrWithAnEmptyBodyIsDeclinedAndNothingIsSent) {
  const std::optional<std::vector<uint8_t>> bodies[] = {std::nullopt, std::vector<uint8_t>{}};
  for (const auto& body : bodies) {
    SCOPED_TRACE(body.has_value() ? "empty" : "none");
    const Issued issued = Issue(body);
    // The body is looked at before anything else is set up, so a refusal leaves nothing to undo:
    // not even the connection that a first request would open.
    EXPECT_FALSE(issued.accepted);
    EXPECT_EQ(issued.handler->state(), CPB_TimeCapsuleHandler::State::kDeclined);
    EXPECT_EQ(fake_.sentCount(), 0);
    EXPECT_EQ(fake_.connectCount(), 0);
    EXPECT_EQ(PendingRequests::Size(), 0u);
    EXPECT_EQ(runner_->Queued(), 0u);
  }
}

TEST_F(TimeCapsuleTest, FailedSendIsCancelledOnce) {
  fake_.setSendResult(3);
  const Issued issued = Issue(Bytes("a"));
  EXPECT_TRUE(issued.accepted);
  EXPECT_EQ(issued.callback->cancelled(), 0);  // from the runner, never inside the send
  runner_->RunDue();
  EXPECT_EQ(issued.callback->cancelled(), 1);
  EXPECT_EQ(issued.handler->state(), CPB_TimeCapsuleHandler::State::kDeclined);
  EXPECT_EQ(PendingRequests::Size(), 0u);
  EXPECT_EQ(runner_->Queued(), 0u);  // its time-out went with it
  FromGame(Frame(0, issued.handler->RequestId(), Bytes("late")));
  runner_->AdvanceBy(kTimeCapsuleTimeoutMs);
  EXPECT_EQ(issued.callback->continued(), 0);
  EXPECT_EQ(issued.callback->cancelled(), 1);
}

std::vector<uint8_t> Pattern(size_t size) {
  std::vector<uint8_t> bytes(size);
  // 131 is odd, so the first term runs through all 256 byte values before repeating; the second
  // changes every 512 bytes. Index 0 gives 0 and index 512 gives 1 (67072 has a low byte of 0, and
  // 512 >> 9 is 1), so a block copied twice or out of order shows. The whole repeats after 128
  // KiB.
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>((i * 131) ^ (i >> 9));
  return bytes;
}

TEST_F(TimeCapsuleTest, ReplyCompletesWith200AndExactlyItsBytes) {
  // One reply has the very text of the time-out body and must still be passed on with 200: the
  // status comes from the frame's arrival, not from what the bytes say.
  const std::vector<std::vector<uint8_t>> replies = {
      {0x00}, {0xFF}, {0x00, 0xFF, 0x00}, Bytes("TIMEOUT."), Pattern(1 << 20)};
  for (const auto& reply : replies) {
    SCOPED_TRACE(reply.size());
    const Issued issued = Issue(Bytes("q"));
    FromGame(Frame(0, issued.handler->RequestId(), reply));
    EXPECT_EQ(issued.callback->continued(), 0);  // completes on the runner
    runner_->RunDue();
    ASSERT_EQ(issued.callback->continued(), 1);
    const TunnelResponse head = issued.callback->response();
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.mime, "application/protobuf");
    EXPECT_EQ(head.length, static_cast<int64_t>(reply.size()));
    EXPECT_EQ(issued.callback->body(), reply);
    EXPECT_FALSE(PendingRequests::Contains(issued.handler->RequestId()));
  }
}

// A completed request leaves no time-out behind to hold it for 5 s.
TEST_F(TimeCapsuleTest, CompletionCancelsTheTimeOutAndFreesTheHandler) {
  Issued replied = Issue(Bytes("q"));
  Issued declined = Issue(Bytes("q"));
  EXPECT_EQ(runner_->Queued(), 2u);  // the two time-outs
  FromGame(Frame(0, replied.handler->RequestId(), Bytes("a")));
  runner_->RunDue();
  declined.handler->Decline();
  EXPECT_EQ(runner_->Queued(), 0u);
  // Nothing but the test holds either any longer: no table entry, no task.
  replied.callback = nullptr;
  // The callbacks are let go first because an attached one holds its handler and would count as a
  // second reference.
  declined.callback = nullptr;
  EXPECT_TRUE(replied.handler->HasOneRef());
  EXPECT_TRUE(declined.handler->HasOneRef());
}

// The production runner's cancel: the task never runs, and a cancel after
// it ran (or of no task) is harmless.
TEST(MainThreadRunnerTest, CancelledDelayedTaskNeverRuns) {
  MainThreadRunner runner;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  bool cancelledRan = false;
  // A probe for the closure's lifetime: the stored task holds the second reference, so the count
  // falls from 2 to 1 when the task is destroyed and not merely marked as cancelled.
  auto held = std::make_shared<int>(0);
  // Due 30 ms before the task that quits the loop, so if the cancel failed it would run first and
  // be seen.
  DelayedTask cancelled = runner.PostDelayedTask([&, held] { cancelledRan = true; }, 10);
  DelayedTask ran = runner.PostDelayedTask([&] { g_main_loop_quit(loop); }, 40);
  cancelled.Cancel();
  EXPECT_EQ(held.use_count(), 1);  // the task is freed at once
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  EXPECT_FALSE(cancelledRan);
  ran.Cancel();
  cancelled.Cancel();
  DelayedTask().Cancel();
}

TEST_F(TimeCapsuleTest, NoReplyTimesOutAt5000msWith500) {
  const Issued issued = Issue(Bytes("q"));
  runner_->AdvanceBy(kTimeCapsuleTimeoutMs - 1);
  EXPECT_EQ(issued.callback->continued(), 0);
  runner_->AdvanceBy(1);
  ASSERT_EQ(issued.callback->continued(), 1);
  const TunnelResponse head = issued.callback->response();
  EXPECT_EQ(head.status, 500);
  EXPECT_EQ(head.mime, "application/protobuf");
  EXPECT_EQ(head.length, 8);
  EXPECT_EQ(issued.callback->body(), Bytes("TIMEOUT."));
  EXPECT_EQ(PendingRequests::Size(), 0u);

  // Too late: the id is no longer pending, and the handler is complete.
  FromGame(Frame(0, issued.handler->RequestId(), Bytes("late")));
  // The frame above is stopped by the table; this call goes past it, to the handler's own refusal
  // to change a finished answer.
  issued.handler->SetReply(Bytes("late"));
  runner_->RunDue();
  EXPECT_EQ(issued.callback->continued(), 1);
  TunnelResponse again;  // a completed answer no longer changes
  issued.handler->GetResponseHeaders(again);
  EXPECT_EQ(again.status, 500);
  EXPECT_EQ(again.length, 8);
}

TEST_F(TimeCapsuleTest, ReplyJustBeforeTheTimeOutWins) {
  const Issued issued = Issue(Bytes("q"));
  runner_->AdvanceBy(kTimeCapsuleTimeoutMs - 1);
  // The reply is stored now, but its completion is only queued; the step below makes the time-out
  // due before that completion has run.
  FromGame(Frame(0, issued.handler->RequestId(), Bytes("in time")));
  runner_->AdvanceBy(1);  // reply completion and time-out both due; one completes
  ASSERT_EQ(issued.callback->continued(), 1);
  EXPECT_EQ(issued.callback->response().status, 200);
  EXPECT_EQ(issued.callback->body(), Bytes("in time"));
}

TEST_F(TimeCapsuleTest, EmptyReplyCompletesAtOnceWith500) {
  const Issued issued = Issue(Bytes("q"));
  // A frame with only its 8-byte header counts as an answer without content: the request ends now,
  // with the same body as a time-out, although the clock has not moved.
  FromGame(Frame(0, issued.handler->RequestId(), {}));
  runner_->RunDue();
  ASSERT_EQ(issued.callback->continued(), 1);
  EXPECT_EQ(issued.callback->response().status, 500);
  EXPECT_EQ(issued.callback->body(), Bytes("TIMEOUT."));
}

TEST_F(TimeCapsuleTest, FramesNotForAPendingRequestAreIgnored) {
  const Issued issued = Issue(Bytes("q"));
  const int32_t id = issued.handler->RequestId();
  // With the count reset the id is 1, so these frames carry type 1 with id 1, then type 0 with ids
  // 2 and -1. Each is wrong in one respect only.
  FromGame(Frame(1, id, Bytes("wrong type")));
  FromGame(Frame(0, id + 1, Bytes("unknown id")));
  FromGame(Frame(0, -id, Bytes("negative id")));
  runner_->RunDue();
  EXPECT_EQ(issued.callback->continued(), 0);
  EXPECT_TRUE(PendingRequests::Contains(id));
  runner_->AdvanceBy(kTimeCapsuleTimeoutMs);
  EXPECT_EQ(issued.callback->response().status, 500);
}

TEST_F(TimeCapsuleTest, DuplicateRepliesCompleteOnce) {
  const Issued issued = Issue(Bytes("q"));
  FromGame(Frame(0, issued.handler->RequestId(), Bytes("one")));
  // Comes while the completion of the first is still queued; the one below with another text comes
  // after it has run. Both orders must leave a single Continue.
  FromGame(Frame(0, issued.handler->RequestId(), Bytes("one")));
  runner_->RunDue();
  FromGame(Frame(0, issued.handler->RequestId(), Bytes("two")));
  runner_->AdvanceBy(kTimeCapsuleTimeoutMs);
  EXPECT_EQ(issued.callback->continued(), 1);
  EXPECT_EQ(issued.callback->body(), Bytes("one"));
}

TEST_F(TimeCapsuleTest, ReplyIsReadInBoundedChunks) {
  struct Counting final : ResponseCallback {
    void Continue() override { ++count; }
    void Cancel() override {}
    int count = 0;
  };
  const auto handler = CreateTimeCapsuleHandler();
  const CefRefPtr<Counting> counting(new Counting());
  ASSERT_TRUE(handler->ProcessRequest({"http://timecapsule/", Bytes("q")}, counting));
  const std::vector<uint8_t> reply = Pattern(10);
  FromGame(Frame(0, handler->RequestId(), reply));
  runner_->RunDue();
  ASSERT_EQ(counting->count, 1);
  TunnelResponse head;
  handler->GetResponseHeaders(head);
  EXPECT_EQ(head.length, 10);

  std::vector<uint8_t> collected;
  std::vector<int32_t> sizes;
  uint8_t out[3] = {};
  int32_t got = -1;
  // Ten bytes through a buffer of three come as 3, 3, 3 and 1; the fifth call returns false and
  // sets got to 0, which marks the end.
  while (handler->ReadResponse(out, 3, got)) {
    sizes.push_back(got);
    collected.insert(collected.end(), out, out + got);
  }
  EXPECT_EQ(got, 0);
  EXPECT_EQ(sizes, (std::vector<int32_t>{3, 3, 3, 1}));
  EXPECT_EQ(collected, reply);
}

TEST(ResourceReadTest, ReadsFromWhereTheLastCallStopped) {
  const CefRefPtr<MyResourceHandler> owned(new MyResourceHandler());
  MyResourceHandler& handler = *owned;
  auto callback = CefRefPtr<RecordingCallback>(new RecordingCallback());
  // This callback is not attached, so the body is left for the test to read. A request without a
  // body is accepted here, unlike one meant for the game.
  ASSERT_TRUE(handler.ProcessRequest({"http://example.com/", std::nullopt}, callback));
  std::string collected;
  std::vector<int32_t> sizes;
  uint8_t out[4] = {};
  int32_t got = 0;
  while (handler.ReadResponse(out, 4, got)) {
    sizes.push_back(got);
    collected.append(reinterpret_cast<const char*>(out), static_cast<size_t>(got));
  }
  EXPECT_EQ(got, 0);
  EXPECT_EQ(collected, "hello cef");
  EXPECT_EQ(sizes, (std::vector<int32_t>{4, 4, 1}));
  EXPECT_FALSE(handler.ReadResponse(out, 4, got));  // stays finished
  EXPECT_EQ(got, 0);
}

TEST(ResourceReadTest, OtherHostsAnswerHelloAtOnce) {
  const CefRefPtr<MyResourceHandler> handler(new MyResourceHandler());
  auto callback = CefRefPtr<RecordingCallback>(new RecordingCallback());
  callback->Attach(handler);
  EXPECT_TRUE(handler->ProcessRequest({"http://example.com/", Bytes("ignored")}, callback));
  ASSERT_EQ(callback->continued(), 1);  // within ProcessRequest
  EXPECT_EQ(callback->response().status, 200);
  EXPECT_EQ(callback->response().mime, "text/plain");
  EXPECT_EQ(callback->response().length, 9);
  EXPECT_EQ(callback->body(), Bytes("hello cef"));
}

TEST(SchemeFactoryTest, OnlyTheTimeCapsuleHostGoesToTheGame) {
  struct Case {
    const char* url;
    bool timeCapsule;
  };
  // The host alone decides, whatever the scheme, user, port, query or broken escapes around it;
  // the name inside a path, a query or a longer host does not count. What has no readable host
  // goes to the other handler, so Create still returns one.
  const Case cases[] = {
      {"http://timecapsule/", true},
      {"http://timecapsule", true},
      {"http://timecapsule/api/v1/call?x=1&y=%00", true},
      {"http://timecapsule:8080/p#frag", true},
      {"http://timecapsule/p?q=%E9%FF", true},
      {"http://timecapsule/%ZZ", true},
      {"https://timecapsule/p", true},
      {"http://user@timecapsule/p", true},
      {"http://timecapsule.example/", false},
      {"http://example.com/timecapsule", false},
      {"http://example.com/?host=timecapsule", false},
      {"http://xtimecapsule/", false},
      {"http:///no-host", false},
      {"timecapsule", false},
      {"not a url at all", false},
      {"", false},
      {"http://[::1/", false},
  };
  const MySchemeHandlerFactory factory;
  // On the thread that owns the main context, as WebKit asks.
  ASSERT_TRUE(g_main_context_acquire(nullptr));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const size_t before = PendingRequests::Size();
    const CefRefPtr<ResourceHandler> handler = factory.Create(c.url);
    ASSERT_NE(handler, nullptr);
    const auto* timeCapsule = dynamic_cast<CPB_TimeCapsuleHandler*>(handler.get());
    EXPECT_EQ(timeCapsule != nullptr, c.timeCapsule);
    EXPECT_EQ(dynamic_cast<MyResourceHandler*>(handler.get()) != nullptr, !c.timeCapsule);
    // A time capsule handler takes its id when it is created, before any request, so even an
    // unused one must be declined to leave the table. Sizes are compared with the one before,
    // since this test runs without the fixture's reset.
    EXPECT_EQ(PendingRequests::Size(), before + (c.timeCapsule ? 1 : 0));
    handler->Decline();
    EXPECT_EQ(PendingRequests::Size(), before);
  }
  g_main_context_release(nullptr);
}

#ifndef NDEBUG
TEST(SchemeFactoryDeathTest, CreateOffTheMainThreadFailsTheDebugCheck) {
  // In this style the child starts the test program afresh and runs only this test, instead of
  // going on from a fork of a process that may already have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(MySchemeHandlerFactory().Create("http://timecapsule/"),
               "Check failed: CefCurrentlyOn\\(TID_IO\\)\\. ");
}
#endif

// The production runner: completions on the thread iterating the default
// main context, posted from anywhere, never inside the poster.
TEST(MainThreadRunnerTest, RunsTasksOnTheMainContextInDueOrder) {
  MainThreadRunner runner;
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  const std::thread::id mainThread = std::this_thread::get_id();
  std::mutex mutex;
  std::vector<std::string> order;
  std::vector<std::thread::id> threads;
  const auto note = [&](const char* what) {
    std::lock_guard lock(mutex);
    order.emplace_back(what);
    threads.push_back(std::this_thread::get_id());
  };
  // Posted first but due last, so running in due order puts it at the end, and by quitting the
  // loop there it lets the others run before.
  runner.PostDelayedTask(
      [&] {
        note("delayed");
        g_main_loop_quit(loop);
      },
      30);
  runner.PostTask([&] { note("main"); });
  std::thread poster([&] { runner.PostTask([&] { note("other thread"); }); });
  // Joining here makes the second post follow the first for certain, which fixes the expected
  // order. It also lets the check below read order without the lock.
  poster.join();
  EXPECT_TRUE(order.empty());  // nothing ran inside PostTask
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  EXPECT_EQ(order, (std::vector<std::string>{"main", "other thread", "delayed"}));
  for (const auto& id : threads) EXPECT_EQ(id, mainThread);
}

TEST(MainThreadRunnerTest, ReplyFromTheDeliveryThreadCompletesOnTheMainThread) {
  FakeTunnel fake;
  fake.reset();
  SetTimeCapsuleTunnel(const_cast<TunnelLibrary*>(&FakeLibrary()));
  SetCompletionRunner(nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  auto handler = CreateTimeCapsuleHandler();
  auto callback = CefRefPtr<RecordingCallback>(new RecordingCallback());
  callback->Attach(handler);
  std::thread::id continuedOn;
  callback->onContinue = [&] {
    continuedOn = std::this_thread::get_id();
    g_main_loop_quit(loop);
  };
  // The send is inline here, so the connection exists when this returns and the thread below can
  // read its handle.
  ASSERT_TRUE(handler->ProcessRequest({"http://timecapsule/", Bytes("q")}, callback));
  std::thread game([&] {
    // This may come before the loop runs; the completion is then queued on the main context and
    // picked up when the loop starts, so the quit is not missed.
    fake.Deliver(CurrentGameConnection(), Frame(0, handler->RequestId(), Bytes("answer")));
  });
  g_main_loop_run(loop);
  game.join();
  g_main_loop_unref(loop);
  EXPECT_EQ(continuedOn, std::this_thread::get_id());
  EXPECT_EQ(callback->body(), Bytes("answer"));
  EXPECT_EQ(PendingRequests::Size(), 0u);
  SetTimeCapsuleTunnel(nullptr);
}

}  // namespace

namespace {

// Polls until pred holds; false after a generous while.
bool WaitFor(const std::function<bool()>& pred) {
  for (int i = 0; i < 10000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return pred();
}

// With the tunnel's calls on a thread of their own, as in the program: the
// request is taken at once, its time-out runs from then whatever the tunnel
// does, and one answered before its send began never reaches the game.
TEST_F(TimeCapsuleTest, OnTheTunnelThreadAStuckTunnelCostsOnlyTheTimeOut) {
  const auto thread = std::make_shared<TunnelThread>();
  SetTunnelCaller(thread);
  // Holds the tunnel's thread, as a game that accepts and stays mute would.
  std::promise<void> release;
  std::shared_future<void> held = release.get_future().share();
  // Tasks on this thread run one after another, so sends posted later wait behind this one until
  // release is set.
  thread->Post([held] { held.wait(); });

  const Issued stuck = Issue(Bytes("stuck"));
  EXPECT_TRUE(stuck.accepted);
  EXPECT_EQ(stuck.handler->state(), CPB_TimeCapsuleHandler::State::kSending);
  // The time-out runs on the test's runner and needs nothing from the blocked thread; the handler
  // completes straight from kSending.
  runner_->AdvanceBy(kTimeCapsuleTimeoutMs);
  EXPECT_EQ(stuck.callback->continued(), 1);
  EXPECT_EQ(stuck.callback->response().status, 500);
  EXPECT_EQ(stuck.callback->body(), Bytes("TIMEOUT."));
  EXPECT_EQ(stuck.handler->state(), CPB_TimeCapsuleHandler::State::kCompleted);

  release.set_value();
  const Issued next = Issue(Bytes("next"));
  FakeTunnel::Sent sent;
  ASSERT_TRUE(fake_.SentFrame(0, sent));
  // The first frame the game sees is the second request's: the stale one
  // was dropped before its send.
  EXPECT_EQ(std::vector<uint8_t>(sent.bytes.begin() + 8, sent.bytes.end()), Bytes("next"));
  // The fake can show the frame before the tunnel's thread has returned from the send and moved
  // the state on, so the test waits for that.
  ASSERT_TRUE(
      WaitFor([&] { return next.handler->state() == CPB_TimeCapsuleHandler::State::kWaiting; }));
  FromGame(Frame(0, next.handler->RequestId(), Bytes("reply")));
  runner_->RunDue();
  EXPECT_EQ(next.callback->continued(), 1);
  EXPECT_EQ(next.callback->body(), Bytes("reply"));
  EXPECT_FALSE(fake_.SentFrame(1, sent, 0));
  SetTunnelCaller(nullptr);
}

// A tunnel stuck in Connect or Send (a game that accepted and never
// handshakes) holds bodies only up to the bound, frees each with its
// request's time-out although its send is still queued, and counts queued
// sends up to theirs.
TEST_F(TimeCapsuleTest, OnTheTunnelThreadAFrozenTunnelHoldsBodiesOnlyUpToTheBounds) {
  const auto thread = std::make_shared<TunnelThread>();
  SetTunnelCaller(thread);
  std::promise<void> release;
  std::shared_future<void> held = release.get_future().share();
  thread->Post([held] { held.wait(); });

  constexpr size_t kBody = size_t{1} << 20;
  // As many bodies of 1 MiB as the byte bound holds; the check below that they fill it exactly
  // needs the bound to be a multiple of 1 MiB.
  constexpr size_t kFit = kMaxWaitingSendBytes / kBody;
  std::vector<Issued> taken;
  for (size_t i = 0; i < kFit; ++i) {
    taken.push_back(Issue(std::vector<uint8_t>(kBody, 0x5A)));
    ASSERT_TRUE(taken.back().accepted) << i;
  }
  EXPECT_EQ(PendingRequests::WaitingSendBytes(), kMaxWaitingSendBytes);
  const Issued overBytes = Issue(Bytes("x"));
  EXPECT_FALSE(overBytes.accepted);
  EXPECT_EQ(overBytes.handler->state(), CPB_TimeCapsuleHandler::State::kDeclined);

  runner_->AdvanceBy(kTimeCapsuleTimeoutMs);
  for (const Issued& issued : taken) EXPECT_EQ(issued.callback->response().status, 500);
  EXPECT_EQ(PendingRequests::WaitingSendBytes(), 0u);  // freed, though still queued
  EXPECT_EQ(PendingRequests::QueuedSends(), kFit);

  // Starts at kFit because the sends of the answered requests still count against the limit; only
  // their bytes were given back.
  for (size_t i = kFit; i < kMaxQueuedSends; ++i) {
    taken.push_back(Issue(Bytes("q")));
    ASSERT_TRUE(taken.back().accepted) << i;
  }
  EXPECT_FALSE(Issue(Bytes("q")).accepted);  // one send too many
  runner_->AdvanceBy(kTimeCapsuleTimeoutMs);

  release.set_value();
  ASSERT_TRUE(WaitFor([] { return PendingRequests::QueuedSends() == 0; }));
  EXPECT_EQ(fake_.sentCount(), 0);  // every one was answered before its send
  const Issued next = Issue(Bytes("next"));
  ASSERT_TRUE(next.accepted);
  FakeTunnel::Sent sent;
  ASSERT_TRUE(fake_.SentFrame(0, sent));
  EXPECT_EQ(std::vector<uint8_t>(sent.bytes.begin() + 8, sent.bytes.end()), Bytes("next"));
  // The bytes are given back on the tunnel's thread, which may be a moment after the fake shows
  // the frame.
  ASSERT_TRUE(WaitFor([] { return PendingRequests::WaitingSendBytes() == 0; }));
  SetTunnelCaller(nullptr);
}

TEST_F(TimeCapsuleTest, OnTheTunnelThreadAFailedSendCancelsTheRequestOnce) {
  SetTunnelCaller(std::make_shared<TunnelThread>());
  fake_.setSendResult(3);
  const Issued issued = Issue(Bytes("a"));
  EXPECT_TRUE(issued.accepted);  // the failure is known later, on the tunnel's thread
  ASSERT_TRUE(WaitFor([&] {
    // The failure only posts a cancellation to the manual runner, and nothing else runs it, so
    // each round must. RunDue does not move the clock, so the time-out cannot be what ends the
    // request.
    runner_->RunDue();
    return issued.callback->cancelled() == 1;
  }));
  runner_->AdvanceBy(kTimeCapsuleTimeoutMs);  // the time-out was cancelled with it
  EXPECT_EQ(issued.callback->continued(), 0);
  EXPECT_EQ(issued.callback->cancelled(), 1);
  EXPECT_EQ(issued.handler->state(), CPB_TimeCapsuleHandler::State::kDeclined);
  EXPECT_EQ(PendingRequests::Size(), 0u);
  SetTunnelCaller(nullptr);
}

}  // namespace
