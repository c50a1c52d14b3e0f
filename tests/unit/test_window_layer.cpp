// The window layer against a real X server (the test command provides one).
// gtest first: Xlib's macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
// Then the rest.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "WindowLayer.h"

namespace {

using namespace std::chrono_literals;

Window MakeWindow(Display* display, const char* instance, const char* className, int x = 10,
                  int y = 20, unsigned w = 100, unsigned h = 50, Window parent = 0) {
  Window window = XCreateSimpleWindow(display, parent ? parent : DefaultRootWindow(display), x, y,
                                      w, h, 0, 0, 0);
  if (instance != nullptr) {
    XClassHint hint{const_cast<char*>(instance), const_cast<char*>(className)};
    XSetClassHint(display, window, &hint);
  }
  XSync(display, False);
  return window;
}

// A window on its own connection and thread whose handler records messages.
class ReceiverThread {
 public:
  enum class Mode { Answer, DestroyInsteadOfAnswer };

  explicit ReceiverThread(Mode mode = Mode::Answer) : mode_(mode) {
    connection_ = xwin::Connection::Open();
    window_ = MakeWindow(connection_->display(), "receiver", "RECEIVER");
    thread_ = std::thread([this] { Run(); });
  }
  ~ReceiverThread() {
    stop_ = true;
    thread_.join();
  }
  Window window() const { return window_; }
  std::vector<xwin::IncomingMessage> messages() {
    std::lock_guard lock(mutex_);
    return messages_;
  }
  std::vector<std::vector<uint8_t>> payloads() {
    std::lock_guard lock(mutex_);
    return payloads_;
  }

 private:
  static int32_t Handle(const xwin::IncomingMessage& message, void* self) {
    auto* receiver = static_cast<ReceiverThread*>(self);
    std::lock_guard lock(receiver->mutex_);
    receiver->messages_.push_back(message);
    receiver->messages_.back().data = {};
    receiver->payloads_.emplace_back(message.data.begin(), message.data.end());
    return static_cast<int32_t>(message.wParam + 1);
  }

  void Run() {
    Display* display = connection_->display();
    xwin::MessageReceiver receiver(*connection_);
    while (!stop_) {
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type != ClientMessage) continue;
        if (mode_ == Mode::DestroyInsteadOfAnswer) {
          XDestroyWindow(display, window_);
          XSync(display, False);
          continue;
        }
        receiver.Dispatch(event, Handle, this);
      }
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 20);
    }
  }

  Mode mode_;
  std::unique_ptr<xwin::Connection> connection_;
  Window window_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<xwin::IncomingMessage> messages_;
  std::vector<std::vector<uint8_t>> payloads_;
};

class WindowLayerTest : public testing::Test {
 protected:
  void SetUp() override {
    connection_ = xwin::Connection::Open();
    ASSERT_NE(connection_, nullptr) << "these tests need an X display";
  }
  std::unique_ptr<xwin::Connection> connection_;
};

TEST_F(WindowLayerTest, FindsTopmostWindowByInstanceOrClass) {
  auto other = xwin::Connection::Open();
  Display* d = other->display();
  Window lower = MakeWindow(d, "layer-test-a", "LayerTestClass");
  Window upper = MakeWindow(d, "layer-test-b", "LayerTestClass");
  XRaiseWindow(d, upper);
  XSync(d, False);
  EXPECT_EQ(connection_->FindTopLevelByClass("LayerTestClass"), upper);
  EXPECT_EQ(connection_->FindTopLevelByClass("layer-test-a"), lower);
  EXPECT_EQ(connection_->FindTopLevelByClass("layertestclass"), 0u);  // case matters
  EXPECT_EQ(connection_->FindTopLevelByClass("no-such-class"), 0u);
  XRaiseWindow(d, lower);
  XSync(d, False);
  EXPECT_EQ(connection_->FindTopLevelByClass("LayerTestClass"), lower);
}

TEST_F(WindowLayerTest, FramedWindowIsFoundAndMeasuredByItsFrame) {
  auto other = xwin::Connection::Open();
  Display* d = other->display();
  // What a reparenting window manager does: a frame without a class around
  // the client, the client offset inside it.
  Window frame = MakeWindow(d, nullptr, nullptr, 200, 100, 320, 260);
  XSetWindowBorderWidth(d, frame, 2);
  Window client = MakeWindow(d, "framed", "FRAMED_CLIENT", 5, 25, 300, 200, frame);
  XSync(d, False);
  EXPECT_EQ(connection_->FindTopLevelByClass("FRAMED_CLIENT"), client);
  std::optional<xwin::Rect> rect = connection_->GetWindowRect(client);
  ASSERT_TRUE(rect);
  EXPECT_EQ(*rect, (xwin::Rect{200, 100, 200 + 320 + 4, 100 + 260 + 4}));
}

TEST_F(WindowLayerTest, MovesAndTellsWhetherAWindowExists) {
  auto other = xwin::Connection::Open();
  Display* d = other->display();
  Window window = MakeWindow(d, "mover", "MOVER");
  EXPECT_TRUE(connection_->IsWindow(window));
  EXPECT_TRUE(connection_->MoveWindow(window, -30, 40, 120, 90));
  connection_->Sync();
  EXPECT_EQ(connection_->GetWindowRect(window), (xwin::Rect{-30, 40, 90, 130}));
  XDestroyWindow(d, window);
  XSync(d, False);
  EXPECT_FALSE(connection_->IsWindow(window));
  EXPECT_FALSE(connection_->IsWindow(0));
  EXPECT_FALSE(connection_->GetWindowRect(window));
  EXPECT_FALSE(connection_->MoveWindow(window, 0, 0, 10, 10));
}

TEST_F(WindowLayerTest, WatchedWindowsReportTheirMovesAndNothingElse) {
  auto other = xwin::Connection::Open();
  Display* d = other->display();
  Window watched = MakeWindow(d, "watched", "WATCHED");
  Window unwatched = MakeWindow(d, "unwatched", "UNWATCHED");
  Display* mine = connection_->display();
  XSelectInput(mine, watched, PropertyChangeMask);  // a mask of its own, to be kept
  ASSERT_TRUE(connection_->WatchStructure(watched));
  EXPECT_FALSE(connection_->WatchStructure(0));
  xwin::WindowId list[] = {watched};
  EXPECT_FALSE(connection_->WaitForConfigure(std::chrono::milliseconds(50), list));
  XMoveWindow(d, unwatched, 5, 5);
  XSync(d, False);
  EXPECT_FALSE(connection_->WaitForConfigure(std::chrono::milliseconds(50), list));
  XMoveWindow(d, watched, 33, 44);
  XSync(d, False);
  EXPECT_TRUE(connection_->WaitForConfigure(std::chrono::milliseconds(2000), list));
  XWindowAttributes attributes;
  XGetWindowAttributes(mine, watched, &attributes);
  EXPECT_EQ(attributes.your_event_mask, PropertyChangeMask | StructureNotifyMask);
  // A sender on the same connection leaves the mask as it found it.
  xwin::MessageSender sender(*connection_);
  sender.Send(watched, 1, 2, 3, std::chrono::milliseconds(50));
  XGetWindowAttributes(mine, watched, &attributes);
  EXPECT_EQ(attributes.your_event_mask, PropertyChangeMask | StructureNotifyMask);
}

TEST_F(WindowLayerTest, MessageReturnsTheReceiversResult) {
  ReceiverThread receiver;
  xwin::MessageSender sender(*connection_);
  EXPECT_EQ(sender.Send(receiver.window(), 0x7F, 200, 0), 201);
  EXPECT_EQ(sender.Send(receiver.window(), 273, 0xFFFFFFFFu, 0x80000000u), 0);
  auto messages = receiver.messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].msg, 0x7Fu);
  EXPECT_EQ(messages[0].wParam, 200u);
  EXPECT_EQ(messages[0].lParam, 0u);
  EXPECT_FALSE(messages[0].isCopyData);
  EXPECT_EQ(messages[1].wParam, 0xFFFFFFFFu);  // full 32 bits both ways
  EXPECT_EQ(messages[1].lParam, 0x80000000u);
}

TEST_F(WindowLayerTest, CopyDataArrivesByteForByte) {
  ReceiverThread receiver;
  xwin::MessageSender sender(*connection_);
  std::vector<std::vector<uint8_t>> payloads = {
      {}, {0x00}, {0x61, 0x00, 0x62, 0xFF}, std::vector<uint8_t>(65536), {}};
  payloads[3][0] = 1;
  payloads[3].back() = 0xFE;
  // Larger than one request may carry, to go up in pieces.
  std::vector<uint8_t> big(9u << 20);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 31 + 7);
  payloads.push_back(big);
  for (size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_EQ(sender.SendCopyData(receiver.window(), 206, 400, payloads[i]), 207) << i;
  }
  auto messages = receiver.messages();
  auto received = receiver.payloads();
  ASSERT_EQ(received.size(), payloads.size());
  for (size_t i = 0; i < payloads.size(); ++i) {
    EXPECT_TRUE(messages[i].isCopyData);
    EXPECT_EQ(messages[i].msg, xwin::kWmCopyData);
    EXPECT_EQ(messages[i].dwData, 400u);
    EXPECT_EQ(received[i], payloads[i]) << i;
  }
}

TEST_F(WindowLayerTest, SendToAMissingWindowReturnsAtOnce) {
  xwin::MessageSender sender(*connection_);
  Window gone = MakeWindow(connection_->display(), "gone", "GONE");
  XDestroyWindow(connection_->display(), gone);
  XSync(connection_->display(), False);
  EXPECT_FALSE(sender.Send(gone, 1, 2, 3));
  EXPECT_FALSE(sender.SendCopyData(gone, 1, 2, std::vector<uint8_t>{1, 2}));
  EXPECT_FALSE(sender.Send(0, 1, 2, 3));
}

TEST_F(WindowLayerTest, SendReturnsWhenTheTargetDisappearsMeanwhile) {
  ReceiverThread receiver(ReceiverThread::Mode::DestroyInsteadOfAnswer);
  xwin::MessageSender sender(*connection_);
  EXPECT_FALSE(sender.Send(receiver.window(), 1, 2, 3));
}

TEST_F(WindowLayerTest, MalformedCopyDataIsAcknowledgedWithoutTheHandler) {
  ReceiverThread receiver;
  Display* d = connection_->display();
  // Raw protocol messages whose payload property is missing, of the wrong
  // length or on a window that no longer exists.
  Window replyWindow = MakeWindow(d, nullptr, nullptr);
  Atom copyAtom = XInternAtom(d, "_WINMSG_COPYDATA", False);
  Atom payloadAtom = XInternAtom(d, "_WINMSG_PAYLOAD", False);
  Atom replyAtom = XInternAtom(d, "_WINMSG_REPLY", False);
  auto sendRaw = [&](Window reply, long length, long cookie) {
    XClientMessageEvent event{};
    event.type = ClientMessage;
    event.window = receiver.window();
    event.message_type = copyAtom;
    event.format = 32;
    event.data.l[0] = 206;
    event.data.l[1] = 400;
    event.data.l[2] = length;
    event.data.l[3] = static_cast<long>(reply);
    event.data.l[4] = cookie;
    XSendEvent(d, receiver.window(), False, 0, reinterpret_cast<XEvent*>(&event));
    XFlush(d);
  };
  sendRaw(replyWindow, 10, 1);  // no property at all
  unsigned char three[3] = {1, 2, 3};
  XChangeProperty(d, replyWindow, payloadAtom, payloadAtom, 8, PropModeReplace, three, 3);
  sendRaw(replyWindow, 2, 2);   // shorter than the property
  sendRaw(replyWindow, 4, 3);   // longer than the property
  sendRaw(replyWindow, -1, 4);  // beyond the payload limit
  sendRaw(0x3FFFFFF, 3, 5);     // a window that does not exist
  // The acknowledgements reach the reply window; the handler never ran.
  int acks = 0;
  auto deadline = std::chrono::steady_clock::now() + 5s;
  while (acks < 4 && std::chrono::steady_clock::now() < deadline) {
    XEvent event;
    if (XCheckTypedWindowEvent(d, replyWindow, ClientMessage, &event)) {
      if (event.xclient.message_type == replyAtom) ++acks;
    } else {
      std::this_thread::sleep_for(5ms);
    }
  }
  EXPECT_EQ(acks, 4);
  EXPECT_TRUE(receiver.messages().empty());
  xwin::MessageSender sender(*connection_);
  EXPECT_EQ(sender.Send(receiver.window(), 5, 6, 7), 7);  // still answering
}

}  // namespace
