// The window layer against a real X server (the test command provides one).
// gtest first: Xlib's macros (None, Bool) clash with its names.
#include <gtest/gtest.h>
// Then the rest.
#include <X11/Xatom.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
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

  explicit ReceiverThread(Mode mode = Mode::Answer, const char* className = "RECEIVER")
      : mode_(mode) {
    connection_ = xwin::Connection::Open();
    window_ = MakeWindow(connection_->display(), "receiver", className);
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
  EXPECT_EQ(xwin::FindTopLevelByClass(*connection_, "LayerTestClass"), upper);
  EXPECT_EQ(xwin::FindTopLevelByClass(*connection_, "layer-test-a"), lower);
  EXPECT_EQ(xwin::FindTopLevelByClass(*connection_, "layertestclass"), 0u);  // case matters
  EXPECT_EQ(xwin::FindTopLevelByClass(*connection_, "no-such-class"), 0u);
  XRaiseWindow(d, lower);
  XSync(d, False);
  EXPECT_EQ(xwin::FindTopLevelByClass(*connection_, "LayerTestClass"), lower);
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
  EXPECT_EQ(xwin::FindTopLevelByClass(*connection_, "FRAMED_CLIENT"), client);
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

TEST_F(WindowLayerTest, PostedMoveArrivesAndAMissingWindowIsHarmless) {
  auto other = xwin::Connection::Open();
  Display* d = other->display();
  Window window = MakeWindow(d, "poster", "POSTER");
  connection_->PostMove(window, 15, -25, 0, 70);  // no empty windows: width 1
  connection_->Sync();
  EXPECT_EQ(connection_->GetWindowRect(window), (xwin::Rect{15, -25, 16, 45}));
  XDestroyWindow(d, window);
  XSync(d, False);
  connection_->PostMove(window, 0, 0, 10, 10);
  connection_->Sync();
  EXPECT_FALSE(connection_->IsWindow(window));
}

// Requests this connection sent between two calls of the returned function.
auto RequestCounter(xwin::Connection& connection) {
  xcb_connection_t* c = XGetXCBConnection(connection.display());
  return [c, last = xcb_no_operation(c).sequence]() mutable {
    unsigned now = xcb_no_operation(c).sequence;
    unsigned sent = now - last - 1;
    last = now;
    return sent;
  };
}

class TopLevelWatchTest : public WindowLayerTest {
 protected:
  void SetUp() override {
    WindowLayerTest::SetUp();
    other_ = xwin::Connection::Open();
    fresh_ = xwin::Connection::Open();
  }
  // Each test its own class: tests in other processes share the display.
  void Watch(const char* klass) { watch_.emplace(*connection_, klass); }
  // Once every event of what other_ did has reached the watch's connection.
  std::optional<xwin::TopLevel> Settled() {
    XSync(other_->display(), False);
    connection_->Sync();
    watch_->Wait(0ms);
    return watch_->Find();
  }
  std::unique_ptr<xwin::Connection> other_, fresh_;
  std::optional<xwin::TopLevelWatch> watch_;
};

TEST_F(TopLevelWatchTest, AnswersAsAFreshLookupAfterEveryKindOfChange) {
  Watch("WATCH_CHANGES");
  Display* d = other_->display();
  Window first = MakeWindow(d, "t1", "WATCH_CHANGES");
  Window second = 0, frame = 0, client = 0;
  auto setClass = [&](Window w, const char* klass) {
    XClassHint hint{const_cast<char*>("t"), const_cast<char*>(klass)};
    XSetClassHint(d, w, &hint);
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    std::function<Window()> expected;
  };
  const Step steps[] = {
      {"a window with the class", [] {}, [&] { return first; }},
      {"a second one on top", [&] { second = MakeWindow(d, "t2", "WATCH_CHANGES"); },
       [&] { return second; }},
      {"the first raised", [&] { XRaiseWindow(d, first); }, [&] { return first; }},
      {"the first's class changed", [&] { setClass(first, "OTHER"); }, [&] { return second; }},
      {"the second destroyed", [&] { XDestroyWindow(d, second); }, [] { return Window{0}; }},
      {"a framed client",
       [&] {
         frame = MakeWindow(d, nullptr, nullptr, 300, 200, 220, 140);
         client = MakeWindow(d, "c", "WATCH_CHANGES", 4, 20, 200, 100, frame);
       },
       [&] { return client; }},
      {"the frame moved", [&] { XMoveWindow(d, frame, 310, 230); }, [&] { return client; }},
      {"the client's class removed", [&] { XDeleteProperty(d, client, XA_WM_CLASS); },
       [] { return Window{0}; }},
      {"the first gets the class back", [&] { setClass(first, "WATCH_CHANGES"); },
       [&] { return first; }},
      {"the client's class back, its frame on top",
       [&] {
         setClass(client, "WATCH_CHANGES");
         XRaiseWindow(d, frame);
       },
       [&] { return client; }},
      {"the first reparented into the frame above the client",
       [&] { XReparentWindow(d, first, frame, 0, 0); }, [&] { return first; }},
      {"the frame destroyed", [&] { XDestroyWindow(d, frame); }, [] { return Window{0}; }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    std::optional<xwin::TopLevel> found = Settled();
    EXPECT_EQ(found, xwin::FindTopLevel(*fresh_, "WATCH_CHANGES"));
    EXPECT_EQ(found ? found->window : 0, step.expected());
  }
}

TEST_F(TopLevelWatchTest, StillScreenCostsNoRequest) {
  Watch("WATCH_STILL");
  Display* d = other_->display();
  Window target = MakeWindow(d, "t", "WATCH_STILL", 50, 60, 100, 80);
  Window bystander = MakeWindow(d, "b", "BYSTANDER");
  ASSERT_EQ(Settled()->window, target);
  auto requests = RequestCounter(*connection_);
  // Other tests share the display: only rounds in which no event told of a
  // change must be free.
  int still = 0;
  for (int i = 0; i < 20; ++i) {
    XMoveWindow(d, bystander, 10 + i, 20);  // moved, not restacked
    XSync(d, False);
    connection_->Sync();
    requests();
    bool changed = watch_->Wait(0ms);
    ASSERT_TRUE(watch_->Find());
    if (!changed) {
      ++still;
      EXPECT_EQ(requests(), 0u) << "round " << i;
    }
  }
  EXPECT_GT(still, 0);
  // The found window's own move is taken from its event.
  XMoveWindow(d, target, 70, 90);
  XSync(d, False);
  connection_->Sync();
  requests();
  EXPECT_TRUE(watch_->Wait(0ms));
  EXPECT_EQ(watch_->Find()->rect, (xwin::Rect{70, 90, 170, 170}));
}

TEST_F(TopLevelWatchTest, KeepsTheTrackedWindowsPlaceFromEvents) {
  Watch("WATCH_TRACKED");
  Display* d = other_->display();
  Window own = MakeWindow(d, "own", "OWN", 5, 6, 70, 80);
  watch_->Track(own);
  EXPECT_EQ(watch_->TrackedPlace(), (xwin::Rect{5, 6, 75, 86}));
  XMoveResizeWindow(d, own, -40, 30, 20, 10);
  XSync(d, False);
  connection_->Sync();
  auto requests = RequestCounter(*connection_);
  watch_->Wait(0ms);
  EXPECT_EQ(watch_->TrackedPlace(), (xwin::Rect{-40, 30, -20, 40}));
  EXPECT_EQ(requests(), 0u);
  XDestroyWindow(d, own);
  XSync(d, False);
  watch_->Track(0);
  watch_->Track(own);
  EXPECT_FALSE(watch_->TrackedPlace());
}

TEST_F(TopLevelWatchTest, TheTrackedWindowsPlaceIsItsFramesWhenAWrapperHoldsIt) {
  Watch("WATCH_WRAPPED");
  Display* d = other_->display();
  Window own = MakeWindow(d, "own", "OWN", 5, 6, 70, 80);
  watch_->Track(own);
  // As kwin manages a window: frame -> wrapper -> client.
  Window frame = MakeWindow(d, nullptr, nullptr, 120, 130, 70, 80);
  Window wrapper = MakeWindow(d, nullptr, nullptr, 0, 0, 70, 80, frame);
  XReparentWindow(d, own, wrapper, 0, 0);
  XSync(d, False);
  connection_->Sync();
  watch_->Wait(0ms);
  EXPECT_EQ(watch_->TrackedOuter(), frame);
  EXPECT_EQ(watch_->TrackedPlace(), (xwin::Rect{120, 130, 190, 210}));
  XDestroyWindow(d, frame);
  XSync(d, False);
}

// An X server of the test's own: the window-manager shapes below put a list
// of clients on the root, which would mislead every other lookup on a shared
// display.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      freopen("/dev/null", "w", stderr);  // its notes on display numbers it passed over
      std::string fd = std::to_string(fds[1]);
      execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24", "-nolisten",
             "tcp", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c = 0;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  ~PrivateDisplay() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  const char* name() const { return name_.empty() ? nullptr : name_.c_str(); }

 private:
  pid_t pid_ = -1;
  std::string name_;
};

// The shapes window managers give a client, built by hand: the lookup must
// find the client (and measure its outermost frame) whatever they are, and a
// watch must answer as a fresh lookup does, told of each change by events.
class ManagerShapeTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { server_ = new PrivateDisplay; }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  void SetUp() override {
    ASSERT_NE(server_->name(), nullptr) << "Xvfb did not start";
    builder_ = xwin::Connection::Open(server_->name());
    watcher_ = xwin::Connection::Open(server_->name());
    fresh_ = xwin::Connection::Open(server_->name());
    ASSERT_TRUE(builder_ && watcher_ && fresh_);
  }
  void TearDown() override {
    // Each shape starts from an empty screen.
    if (!builder_) return;
    Display* d = builder_->display();
    XDeleteProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False));
    for (Window window : made_) xwin::DestroyWindow(*builder_, window);  // some are gone
    XSync(d, False);
  }

  Window Make(const char* klass, Window parent = 0, int x = 0, int y = 0, unsigned w = 200,
              unsigned h = 100) {
    Window window = MakeWindow(builder_->display(), klass, klass, x, y, w, h, parent);
    if (parent == 0) made_.push_back(window);
    return window;
  }
  void SetState(Window window) {
    Display* d = builder_->display();
    Atom state = XInternAtom(d, "WM_STATE", False);
    long value[2] = {NormalState, 0};
    XChangeProperty(d, window, state, state, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(value), 2);
  }
  void SetPid(Window window, long pid) {
    Display* d = builder_->display();
    XChangeProperty(d, window, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  }
  void SetClientList(const std::vector<Window>& clients) {
    Display* d = builder_->display();
    std::vector<long> ids(clients.begin(), clients.end());
    XChangeProperty(d, DefaultRootWindow(d), XInternAtom(d, "_NET_CLIENT_LIST", False), XA_WINDOW,
                    32, PropModeReplace, reinterpret_cast<unsigned char*>(ids.data()),
                    static_cast<int>(ids.size()));
  }
  std::optional<xwin::TopLevel> Settled(xwin::TopLevelWatch& watch) {
    XSync(builder_->display(), False);
    watcher_->Sync();
    watch.Wait(0ms);
    return watch.Find();
  }

  static PrivateDisplay* server_;
  std::unique_ptr<xwin::Connection> builder_, watcher_, fresh_;
  std::vector<Window> made_;
};

PrivateDisplay* ManagerShapeTest::server_ = nullptr;

TEST_F(ManagerShapeTest, FindsTheClientUnderEveryShape) {
  // What a shape's builder returns: the client the lookup should find (0 for
  // none) and the outermost window holding it.
  struct Found {
    Window client = 0;
    Window outer = 0;
    long pid = 0;
  };
  struct Shape {
    const char* what;
    std::function<Found()> build;
  };
  constexpr const char* kGame = "SHAPE_GAME";
  const Shape shapes[] = {
      {"no window manager",
       [&] {
         Window client = Make(kGame);
         return Found{client, client};
       }},
      {"a manager that does not reparent: WM_STATE on the root's child",
       [&] {
         Window client = Make(kGame);
         SetState(client);
         SetPid(client, 4242);
         return Found{client, client, 4242};
       }},
      {"a classless frame, no WM_STATE anywhere",
       [&] {
         Window frame = Make(nullptr, 0, 40, 30, 240, 160);
         Window client = Make(kGame, frame, 4, 24);
         return Found{client, frame};
       }},
      {"a classless frame, WM_STATE on the client (openbox, xfwm4, mutter)",
       [&] {
         Window frame = Make(nullptr, 0, 40, 30, 240, 160);
         Window client = Make(kGame, frame, 4, 24);
         SetState(client);
         return Found{client, frame};
       }},
      {"a frame with a class of its own (i3)",
       [&] {
         Window frame = Make("i3-frame", 0, 10, 10, 240, 160);
         Window client = Make(kGame, frame, 2, 20);
         SetState(client);
         return Found{client, frame};
       }},
      {"frame, wrapper, client (kwin_x11)",
       [&] {
         Window frame = Make(nullptr, 0, 60, 50, 260, 180);
         Window wrapper = Make(nullptr, frame, 5, 25, 250, 150);
         Window client = Make(kGame, wrapper);
         SetState(client);
         SetPid(client, 77);
         return Found{client, frame, 77};
       }},
      {"frame and wrapper with classes of their own (icewm)",
       [&] {
         Window frame = Make("icewm", 0, 60, 50, 260, 180);
         Window wrapper = Make("icewm-container", frame, 5, 25, 250, 150);
         Window client = Make(kGame, wrapper);
         SetState(client);
         return Found{client, frame};
       }},
      {"frame, wrapper, client, with the manager's _NET_CLIENT_LIST",
       [&] {
         Window other = Make(nullptr, 0, 0, 0, 100, 100);
         Window otherClient = Make("SOMEONE_ELSE", other);
         SetState(otherClient);
         Window frame = Make(nullptr, 0, 60, 50, 260, 180);
         Window wrapper = Make(nullptr, frame, 5, 25, 250, 150);
         Window client = Make(kGame, wrapper);
         SetState(client);
         SetClientList({otherClient, client});
         return Found{client, frame};
       }},
      {"a stale _NET_CLIENT_LIST entry beside the live client",
       [&] {
         Window gone = Make(kGame);
         SetState(gone);
         Window frame = Make(nullptr, 0, 60, 50, 260, 180);
         Window client = Make(kGame, frame, 5, 25);
         SetState(client);
         XDestroyWindow(builder_->display(), gone);
         SetClientList({gone, client});
         return Found{client, frame};
       }},
      {"a listed window that is no client any more (withdrawn), the client unlisted",
       [&] {
         Window frame = Make("frame", 0, 60, 50, 260, 180);
         Window client = Make(kGame, frame, 5, 25);
         SetState(client);
         Window withdrawn = Make(kGame, 0, 300, 300);
         XLowerWindow(builder_->display(), withdrawn);
         SetClientList({withdrawn});
         // Not a child of the root with the class in its own right either:
         // reparented into a frame of another class.
         Window oldFrame = Make("frame", 0, 0, 0, 50, 50);
         XReparentWindow(builder_->display(), withdrawn, oldFrame, 0, 0);
         XLowerWindow(builder_->display(), oldFrame);
         return Found{client, frame};
       }},
      {"a window with the class inside another application's client is no client",
       [&] {
         Window frame = Make(nullptr, 0, 60, 50, 260, 180);
         Window client = Make("AN_EDITOR", frame, 5, 25);
         SetState(client);
         Make(kGame, client);
         return Found{};
       }},
  };
  for (const Shape& shape : shapes) {
    SCOPED_TRACE(shape.what);
    xwin::TopLevelWatch watch(*watcher_, kGame);
    ASSERT_FALSE(watch.Find());  // watched from an empty screen
    Found expected = shape.build();
    std::optional<xwin::TopLevel> found = Settled(watch);
    std::optional<xwin::TopLevel> fresh = xwin::FindTopLevel(*fresh_, kGame);
    EXPECT_EQ(found, fresh);
    ASSERT_EQ(fresh.has_value(), expected.client != 0);
    if (fresh) {
      EXPECT_EQ(fresh->window, expected.client);
      EXPECT_EQ(fresh->outer, expected.outer);
      EXPECT_EQ(fresh->rect, builder_->GetWindowRect(expected.client));
      EXPECT_EQ(fresh->pid, static_cast<uint32_t>(expected.pid));
      // Still: asked again, the watch makes no request.
      auto requests = RequestCounter(*watcher_);
      requests();
      watch.Wait(0ms);
      EXPECT_EQ(watch.Find(), found);
      EXPECT_EQ(requests(), 0u);
      // Its frame dragged: the new place comes from the event alone.
      XMoveWindow(builder_->display(), expected.outer, fresh->rect->left + 13,
                  fresh->rect->top + 7);
      XSync(builder_->display(), False);
      watcher_->Sync();
      requests();
      EXPECT_TRUE(watch.Wait(0ms));
      std::optional<xwin::TopLevel> moved = watch.Find();
      EXPECT_EQ(requests(), 0u);
      ASSERT_TRUE(moved && moved->rect);
      EXPECT_EQ(moved->rect->left, fresh->rect->left + 13);
      EXPECT_EQ(moved->rect->top, fresh->rect->top + 7);
      // The client destroyed (a list the manager has not updated yet names
      // it still): the watch hears of it.
      XDestroyWindow(builder_->display(), expected.client);
      EXPECT_EQ(Settled(watch), std::nullopt);
      EXPECT_EQ(xwin::FindTopLevel(*fresh_, kGame), std::nullopt);
    }
    TearDown();
    made_.clear();
  }
}

// A property change below the top level that cannot alter the answer must
// not even reach the watch's connection: each would wake the follower (a
// message sender's reply window changes on every message). Those that can
// alter it still do.
TEST_F(ManagerShapeTest, OnlyChangesThatCanAlterTheAnswerReachTheWatch) {
  constexpr const char* kGame = "QUIET_GAME";
  Display* d = builder_->display();
  struct Case {
    const char* what;
    std::function<Window()> build;  // the window whose property then changes
    bool reaches;
  };
  const Case cases[] = {
      {"a sender's reply window below its holder",
       [&] {
         Window holder = Make("WINMSG_SENDER");
         return Make(nullptr, holder);
       },
       false},
      {"a child of another application's window (a title window)",
       [&] { return Make(nullptr, Make("SOME_APP")); }, false},
      {"a window beside the client, two levels down in a classless frame",
       [&] {
         Window wrapper = Make(nullptr, Make(nullptr, 0, 10, 10, 300, 200));
         SetState(Make(kGame, wrapper, 4, 24));
         return Make(nullptr, wrapper);
       },
       false},
      {"a classless window in a classless frame (it may get the class)",
       [&] { return Make(nullptr, Make(nullptr, 0, 10, 10, 300, 200)); }, true},
      {"the game's window in a classless frame, not yet a client",
       [&] { return Make(kGame, Make(nullptr, 0, 10, 10, 300, 200), 4, 24); }, true},
      {"another client two levels down",
       [&] {
         Window wrapper = Make(nullptr, Make(nullptr, 0, 10, 10, 300, 200));
         Window client = Make("OTHER_CLIENT", wrapper);
         SetState(client);
         return client;
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xwin::TopLevelWatch watch(*watcher_, kGame);
    Window changed = c.build();
    Settled(watch);
    watcher_->Sync();  // the selections it changed reached the server before the changes
    watch.Wait(0ms);
    // The selections the lookup narrowed have reached the server: the server
    // serves the two connections in no set order.
    watcher_->Sync();
    ASSERT_EQ(XEventsQueued(watcher_->display(), QueuedAlready), 0);
    for (int i = 0; i < 3; ++i) {
      XChangeProperty(d, changed, XInternAtom(d, "_WINMSG_PAYLOAD", False),
                      XInternAtom(d, "_WINMSG_PAYLOAD", False), 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>("x"), 1);
      XDeleteProperty(d, changed, XInternAtom(d, "_WINMSG_PAYLOAD", False));
    }
    XSync(d, False);
    watcher_->Sync();
    EXPECT_EQ(XEventsQueued(watcher_->display(), QueuedAlready) > 0, c.reaches);
    TearDown();
    made_.clear();
  }
}

// Two games on one display: the overlay of each keeps to its own, by the
// process that made the window.
TEST_F(ManagerShapeTest, TheWatchKeepsToTheGameOfAnAncestorProcess) {
  constexpr const char* kGame = "TWO_GAMES";
  std::vector<uint32_t> ancestors = xwin::GameAffinity::AncestorsOf(getpid());
  ASSERT_FALSE(ancestors.empty());
  EXPECT_EQ(ancestors.front(), static_cast<uint32_t>(getppid()));
  xwin::TopLevelWatch watch(*watcher_, kGame);
  watch.KeepTo(xwin::GameAffinity(ancestors));
  Window ours = Make(kGame);
  SetPid(ours, getppid());
  Window theirs = Make(kGame);  // on top
  SetPid(theirs, 999999);       // no ancestor
  ASSERT_EQ(xwin::FindTopLevelByClass(*fresh_, kGame), theirs);
  EXPECT_EQ(Settled(watch)->window, ours);
  XRaiseWindow(builder_->display(), ours);
  XRaiseWindow(builder_->display(), theirs);
  EXPECT_EQ(Settled(watch)->window, ours);
  // Ours replaced by another window of the same game.
  XDestroyWindow(builder_->display(), ours);
  Window replaced = Make(kGame);
  SetPid(replaced, getppid());
  XLowerWindow(builder_->display(), replaced);
  EXPECT_EQ(Settled(watch)->window, replaced);
  // Our game gone: the other game's window is not taken for it.
  XDestroyWindow(builder_->display(), replaced);
  EXPECT_EQ(Settled(watch), std::nullopt);
}

// The choice among several windows of the class, step by step: each row
// shows the windows found (topmost first, with their _NET_WM_PID) and what
// is chosen, the affinity carrying its memory from row to row.
TEST(GameAffinityTest, KeepsToItsGameThroughEveryChange) {
  struct Step {
    const char* what;
    std::vector<xwin::TopLevel> found;
    xwin::WindowId chosen;
  };
  auto window = [](xwin::WindowId id, uint32_t pid) { return xwin::TopLevel{id, id, {}, pid}; };
  struct Sequence {
    const char* what;
    std::vector<uint32_t> ancestors;
    xwin::WindowId passedDown;
    std::vector<Step> steps;
  };
  const Sequence sequences[] = {
      {"started by a game that names its process",
       {500, 1},
       0,
       {{"the ancestor's window below another game's", {window(1, 77), window(2, 500)}, 2},
        {"restacked", {window(2, 500), window(1, 77)}, 2},
        {"replaced by another window of the same game", {window(1, 77), window(3, 500)}, 3},
        {"the game gone, another still there", {window(1, 77)}, 0},
        {"still none", {window(1, 77)}, 0}}},
      {"games that name no process",
       {500, 1},
       0,
       {{"the topmost first", {window(1, 0), window(2, 0)}, 1},
        {"kept when restacked", {window(2, 0), window(1, 0)}, 1},
        {"a replaced window followed", {window(4, 0), window(2, 0)}, 4}}},
      {"a choice passed down by the process that made it",
       {600, 500},
       2,
       {{"kept over the topmost", {window(1, 0), window(2, 0)}, 2},
        {"kept over an ancestor's window", {window(5, 500), window(2, 0)}, 2},
        {"gone: the ancestor's", {window(5, 500)}, 5}}},
  };
  for (const Sequence& sequence : sequences) {
    SCOPED_TRACE(sequence.what);
    xwin::GameAffinity affinity(sequence.ancestors, sequence.passedDown);
    for (const Step& step : sequence.steps) {
      SCOPED_TRACE(step.what);
      std::optional<xwin::TopLevel> chosen = affinity.Choose(step.found);
      EXPECT_EQ(chosen ? chosen->window : 0, step.chosen);
    }
  }
}

TEST_F(WindowLayerTest, ASenderLeavesTheConnectionsEventMaskAsItFoundIt) {
  auto other = xwin::Connection::Open();
  Window target = MakeWindow(other->display(), "target", "TARGET");
  Display* mine = connection_->display();
  XSelectInput(mine, target, PropertyChangeMask | StructureNotifyMask);
  xwin::MessageSender sender(*connection_);
  sender.Send(target, 1, 2, 3, std::chrono::milliseconds(50));
  XWindowAttributes attributes;
  XGetWindowAttributes(mine, target, &attributes);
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

// A page's sends look the game's window up before every message; the lookup
// must follow the window when the game replaces it, and a still screen must
// cost nothing but the message itself.
TEST_F(WindowLayerTest, ClassTargetFollowsAReplacedWindowAndCostsOnlyTheMessage) {
  auto counted = xwin::Connection::Open();
  xwin::ClassTarget target(*counted, "CLASS_TARGET");
  auto first = std::make_unique<ReceiverThread>(ReceiverThread::Mode::Answer, "CLASS_TARGET");
  Window firstId = first->window();
  EXPECT_EQ(target.Find(), firstId);
  EXPECT_EQ(target.Send(firstId, 0x7F, 200, 0), 201);
  EXPECT_EQ(target.SendCopyData(firstId, 206, 400, std::vector<uint8_t>{0x61, 0x00}), 207);
  EXPECT_EQ(first->messages().size(), 2u);
  EXPECT_EQ(first->payloads()[1], (std::vector<uint8_t>{0x61, 0x00}));

  // Other tests share the display: only rounds in which nothing changed on
  // it must cost exactly the one request of the message.
  auto requests = RequestCounter(*counted);
  unsigned fewest = ~0u;
  for (int i = 0; i < 20; ++i) {
    requests();
    Window found = target.Find();
    ASSERT_EQ(found, firstId);
    ASSERT_EQ(target.Send(found, 0x7F, 1, 0), 2);
    fewest = std::min(fewest, requests());
  }
  EXPECT_EQ(fewest, 1u);

  // Replaced, with the news still on its way: the message goes to the new one.
  ReceiverThread second(ReceiverThread::Mode::Answer, "CLASS_TARGET");
  first.reset();
  auto other = xwin::Connection::Open();
  XDestroyWindow(other->display(), firstId);  // gone for sure, not only unused
  XSync(other->display(), False);
  EXPECT_EQ(target.Send(firstId, 0x7F, 41, 0), 42);
  ASSERT_EQ(second.messages().size(), 1u);
  EXPECT_EQ(second.messages()[0].wParam, 41u);
  EXPECT_EQ(target.Find(), second.window());

  // A newer window of the class above it is found as a fresh lookup finds it.
  ReceiverThread third(ReceiverThread::Mode::Answer, "CLASS_TARGET");
  counted->Sync();
  EXPECT_EQ(target.Find(), third.window());
  EXPECT_EQ(target.Find(), xwin::FindTopLevelByClass(*connection_, "CLASS_TARGET"));
}

// A game's side may name another window of its own to take the messages
// (its toolkit keeps the host window's events); without a name, or with one
// that is gone or malformed, the host window takes them.
TEST_F(WindowLayerTest, ClassTargetSendsWhereTheHostWindowNames) {
  ReceiverThread host(ReceiverThread::Mode::Answer, "CLASS_NAMED");
  ReceiverThread kit(ReceiverThread::Mode::Answer, "NAMED_MESSAGES");
  Display* d = connection_->display();
  const Window gone = MakeWindow(d, "gone", "GONE");
  XDestroyWindow(d, gone);
  XSync(d, False);
  const Atom name = XInternAtom(d, xwin::kMessageWindowProperty, False);
  auto sending = xwin::Connection::Open();
  xwin::ClassTarget target(*sending, "CLASS_NAMED");
  ASSERT_EQ(target.Find(), host.window());
  struct Step {
    const char* name;
    std::function<void()> change;
    bool toKit;
  };
  const Step steps[] = {
      {"no name", [] {}, false},
      {"named", [&] { xwin::NameMessageWindow(*connection_, host.window(), kit.window()); }, true},
      {"name removed", [&] { xwin::NameMessageWindow(*connection_, host.window(), 0); }, false},
      {"named again", [&] { xwin::NameMessageWindow(*connection_, host.window(), kit.window()); },
       true},
      {"named window gone", [&] { xwin::NameMessageWindow(*connection_, host.window(), gone); },
       false},
      {"not a window",
       [&] {
         const long value = static_cast<long>(kit.window());
         XChangeProperty(d, host.window(), name, XA_CARDINAL, 32, PropModeReplace,
                         reinterpret_cast<const unsigned char*>(&value), 1);
       },
       false},
  };
  uint32_t wParam = 10;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    step.change();
    connection_->Sync();
    sending->Sync();  // the change's event is ahead of this reply
    const size_t hostBefore = host.messages().size();
    const size_t kitBefore = kit.messages().size();
    for (int i = 0; i < 2; ++i, ++wParam) {
      const xwin::WindowId found = target.Find();
      ASSERT_EQ(found, host.window());
      EXPECT_EQ(target.Send(found, 0x7F, wParam, 0), static_cast<int32_t>(wParam + 1));
    }
    EXPECT_EQ(kit.messages().size() - kitBefore, step.toKit ? 2u : 0u);
    EXPECT_EQ(host.messages().size() - hostBefore, step.toKit ? 0u : 2u);
  }
}

// The copy-data bytes change a property of the sender's own window on every
// message; a watch of the top-level windows (the follower's) must not hear
// of it.
TEST_F(WindowLayerTest, CopyDataLeavesTopLevelWindowsUntouched) {
  ReceiverThread receiver;
  xwin::MessageSender sender(*connection_);
  EXPECT_EQ(sender.SendCopyData(receiver.window(), 206, 400, std::vector<uint8_t>{1}), 207);
  auto watcher = xwin::Connection::Open();
  Display* w = watcher->display();
  Window root, parent;
  Window* children = nullptr;
  unsigned count = 0;
  XQueryTree(w, DefaultRootWindow(w), &root, &parent, &children, &count);
  for (unsigned i = 0; i < count; ++i) XSelectInput(w, children[i], PropertyChangeMask);
  if (children != nullptr) XFree(children);
  XSync(w, False);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(sender.SendCopyData(receiver.window(), 206, 400, std::vector<uint8_t>(100, 7)), 207);
  }
  connection_->Sync();
  XSync(w, False);
  Atom payload = XInternAtom(w, "_WINMSG_PAYLOAD", False);
  // Other tests send on the same display at the same time: only this
  // sender's windows count.
  const xcb_setup_t* setup = xcb_get_setup(XGetXCBConnection(connection_->display()));
  auto ours = [&](Window window) {
    return (window & ~Window{setup->resource_id_mask}) == setup->resource_id_base;
  };
  int seen = 0;
  while (XPending(w) > 0) {
    XEvent event;
    XNextEvent(w, &event);
    if (event.type == PropertyNotify && event.xproperty.atom == payload &&
        ours(event.xproperty.window)) {
      ++seen;
    }
  }
  EXPECT_EQ(seen, 0);
}

}  // namespace
