// The game double against a real X server: what its window receives, what its
// commands send, and how it starts and outlives the program (a probe here).
// gtest first: Xlib's macros (None, Bool) break its headers.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Hex.h"
#include "JsonLog.h"
#include "Process.h"
#include "StreamWire.h"
#include "TempDir.h"
#include "TunnelFrame.h"
#include "UnixSocket.h"
#include "UserDirectory.h"
#include "WindowLayer.h"

namespace {

using namespace std::chrono_literals;

// Set from a namespace-scope initializer so Xlib's thread setup runs before main, and so before a
// test opens its first connection. FakeFrame later drives a connection on its own thread while the
// test body uses others.
const bool kThreads = (xwin::InitThreads(), true);

using test_support::JsonNumber;
using test_support::Process;
using test_support::ProcessOptions;
using test_support::TempDir;

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout = 10s) {
  return test_support::WaitUntil(done, timeout);
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as "", so a caller that polls a log not yet created sees no
  // lines rather than an error.
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The game double with its log in a file and its stdin on a pipe.
class Double {
 public:
  // Starts the double and waits for its ready line, so a constructed Double already has its
  // window. The log option goes before the test's own arguments.
  explicit Double(std::vector<std::string> args) : logPath_(dir_ / "log") {
    std::vector<std::string> argv = {GAME_DOUBLE_BIN, "--log", logPath_};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.pipeStdin = true;
    process_ = std::make_unique<Process>(argv, options);
    std::string ready = WaitForPrefix("{\"event\":\"ready\",\"host\":");
    // A constructor cannot use ASSERT, so a double that did not come up shows as host 0. Tests
    // must check host() before they use it.
    host_ = static_cast<xwin::WindowId>(JsonNumber(ready, "host").value_or(0));
  }

  xwin::WindowId host() const { return host_; }
  std::string dir() const { return dir_.path(); }

  // The newline completes the command: the double holds back an unfinished line until its stdin
  // ends. A failed ASSERT here leaves this function but not the calling test.
  void Command(const std::string& line) { ASSERT_TRUE(process_->Write(line + "\n")) << line; }
  void CloseStdin() { process_->CloseStdin(); }

  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(logPath_));
    // The whole log is read again on each call. getline also returns a last line that has no
    // newline yet, so a line caught while being written may come back cut short.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The first line that starts with prefix, "" when none came in time.
  std::string WaitForPrefix(const std::string& prefix) const {
    std::string found;
    WaitUntil([&] {
      for (const std::string& line : Lines()) {
        if (line.starts_with(prefix)) found = line;
        if (!found.empty()) return true;
      }
      return false;
    });
    return found;
  }
  // The full line serves as the prefix, so a line still being written does not match and the wait
  // goes on. If the first match carries on past the given text, the result is false.
  bool WaitForLine(const std::string& line) const { return WaitForPrefix(line) == line; }
  // Where line is in the log, or -1.
  int IndexOf(const std::string& line) const {
    // Looks once and does not wait, so wait for the line first. When a line occurs twice, the
    // earlier place is returned.
    std::vector<std::string> lines = Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i] == line) return static_cast<int>(i);
    }
    return -1;
  }

  // An empty result, for no exit status, is unequal to any number, so comparing it with 0 fails
  // the test.
  std::optional<int> Exit() { return process_->Wait(10s); }

 private:
  // Declared before logPath_, whose initializer uses it. Members are destroyed in reverse, so
  // process_ goes before the folder that holds its log.
  TempDir dir_{"game-double-test"};
  std::string logPath_;
  std::unique_ptr<Process> process_;
  xwin::WindowId host_ = 0;
};

std::string Hex(const std::vector<uint8_t>& bytes) { return HexEncode(bytes); }

// The defaulted comparison covers all five fields, so an expected value must have 0 in those its
// kind of message does not carry, such as lParam for copied data.
struct Received {
  uint32_t msg = 0;
  uint32_t wParam = 0;
  uint32_t lParam = 0;
  uint32_t dwData = 0;
  std::vector<uint8_t> data;
  bool operator==(const Received&) const = default;
};

// Lets gtest print a mismatch readably: the numbers in decimal, the data in hex.
std::ostream& operator<<(std::ostream& out, const Received& r) {
  return out << "{" << r.msg << "," << r.wParam << "," << r.lParam << "," << r.dwData << ","
             << Hex(r.data) << "}";
}

// A window of the program's class that records what arrives and answers with
// whatever onMessage says.
class FakeFrame {
 public:
  using OnMessage = std::function<int32_t(const Received&)>;

  // The window exists with its class before the thread starts, so two threads do not use the
  // connection at once here. XSync waits until the server has handled both requests, so another
  // client can find the window when the constructor returns. It is not mapped.
  explicit FakeFrame(OnMessage onMessage)
      : connection_(xwin::Connection::Open()), onMessage_(std::move(onMessage)) {
    Display* display = connection_->display();
    window_ = XCreateSimpleWindow(display, connection_->root(), 0, 0, 10, 10, 0, 0, 0);
    XClassHint hint{const_cast<char*>("skylume"), const_cast<char*>("SKYLUME")};
    XSetClassHint(display, window_, &hint);
    XSync(display, False);
    thread_ = std::thread([this] { Loop(); });
  }
  // The thread is joined first because Loop still uses the connection; an idle loop notices stop_
  // within about 20 ms, but a running handler must finish. The last XSync makes sure the window is
  // gone before a later test looks for one of this class.
  ~FakeFrame() {
    stop_ = true;
    thread_.join();
    XDestroyWindow(connection_->display(), window_);
    XSync(connection_->display(), False);
  }

  std::vector<Received> received() {
    // The loop thread may be appending, so the caller gets a copy made under the lock.
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  // Static because Dispatch takes a plain function and a context pointer. The message is stored
  // before the answer goes back, so once a sender has its result, received() includes that
  // message.
  static int32_t Handle(const xwin::IncomingMessage& message, void* context) {
    auto* self = static_cast<FakeFrame*>(context);
    Received r{message.msg, message.wParam, message.lParam, message.dwData,
               std::vector<uint8_t>(message.data.begin(), message.data.end())};
    {
      std::lock_guard lock(self->mutex_);
      self->received_.push_back(r);
    }
    // Called after the lock is released, so received() does not have to wait for a handler that
    // itself sends and waits.
    return self->onMessage_(r);
  }

  void Loop() {
    Display* display = connection_->display();
    xwin::MessageReceiver receiver(*connection_);
    while (!stop_) {
      // Xlib may already have read events into its own queue, where poll on the socket cannot see
      // them, so the queue is emptied before sleeping.
      while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        receiver.Dispatch(event, &FakeFrame::Handle, this);
      }
      pollfd fd{ConnectionNumber(display), POLLIN, 0};
      poll(&fd, 1, 20);  // and look at stop_ now and then
    }
  }

  std::unique_ptr<xwin::Connection> connection_;
  // Runs on thread_, so whatever it captures must outlive the frame.
  OnMessage onMessage_;
  xwin::WindowId window_ = 0;
  std::mutex mutex_;
  std::vector<Received> received_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

std::string ClassOf(xwin::Connection& connection, xwin::WindowId window) {
  XClassHint hint{};
  // Xlib allocates both strings on success and the caller frees them. A window with no class hint
  // gives "".
  if (XGetClassHint(connection.display(), window, &hint) == 0) return "";
  std::string text = std::string(hint.res_name) + "/" + hint.res_class;
  XFree(hint.res_name);
  XFree(hint.res_class);
  return text;
}

TEST(GameDoubleWindow, LogsEveryMessageByteForByteAndClosesOnDelete) {
  Double game({"--no-launch", "--host-geometry", "320x200+40+30"});
  ASSERT_NE(game.host(), 0u);
  auto connection = xwin::Connection::Open();
  ASSERT_NE(connection, nullptr);
  EXPECT_EQ(xwin::FindTopLevelByClass(*connection, "ZEPRA_HOST_WINDOW"), game.host());
  EXPECT_EQ(ClassOf(*connection, game.host()), "ZEPRA_HOST_WINDOW/ZEPRA_HOST_WINDOW");
  // The rectangle holds edges, not a size: 320x200 at +40+30 ends at 40+320=360 and 30+200=230.
  EXPECT_EQ(connection->GetWindowRect(game.host()), (xwin::Rect{40, 30, 360, 230}));

  std::vector<uint8_t> big(64 * 1024);
  // i * 7 alone repeats every 256 bytes. Adding i / 256 shifts each block by one more, so byte 0
  // is 0 and byte 256 is 1, and a lost or swapped block shows up in the comparison.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7 + i / 256);
  // copy picks the call: SendCopyData is not given msg or lParam, which in those rows only
  // describe the message.
  struct Case {
    bool copy;
    uint32_t msg, wParam, lParam, dwData;
    std::vector<uint8_t> data;
    std::string line;
  } cases[] = {
      {false, 127, 200, 0, 0, {}, R"({"msg":127,"wparam":200,"lparam":0})"},
      {false,
       0xFFFFFFFF,
       0x80000000,
       0x7FFFFFFF,
       0,
       {},
       R"({"msg":4294967295,"wparam":2147483648,"lparam":2147483647})"},
      {true,
       74,
       206,
       0,
       400,
       {'a', 'b', 'c'},
       R"({"msg":74,"wparam":206,"dwdata":400,"data":"616263"})"},
      {true, 74, 0, 0, 50001, {}, R"({"msg":74,"wparam":0,"dwdata":50001,"data":""})"},
      {true,
       74,
       1,
       0,
       0xFFFFFFFF,
       {0x00, 0xff, 0x00, 0xff, 0x00},
       R"({"msg":74,"wparam":1,"dwdata":4294967295,"data":"00ff00ff00"})"},
      {true, 74, 3, 0, 4, big, R"({"msg":74,"wparam":3,"dwdata":4,"data":")" + Hex(big) + "\"}"},
  };
  xwin::MessageSender sender(*connection);
  // Holds the entire log in order, so an extra, missing or misplaced line fails the comparison as
  // well as a wrong one.
  std::vector<std::string> expected = {
      "{\"event\":\"ready\",\"host\":" + std::to_string(game.host()) + "}"};
  for (const Case& c : cases) {
    std::optional<int32_t> result =
        c.copy ? sender.SendCopyData(game.host(), c.wParam, c.dwData, c.data)
               : sender.Send(game.host(), c.msg, c.wParam, c.lParam);
    // The label is cut to 60 characters because the largest line carries 131072 hex digits.
    EXPECT_EQ(result, 0) << c.line.substr(0, 60);
    expected.push_back(c.line);
  }
  // A send returns after the handler logged, so the lines are all there.
  EXPECT_EQ(game.Lines(), expected);

  // The window manager's close button.
  Display* display = connection->display();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = game.host();
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Format 32 means the data is passed as an array of long, whatever the size of long. With
  // NoEventMask the event goes to the client that created the window.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  XSendEvent(display, game.host(), False, NoEventMask, &event);
  XFlush(display);
  // Nothing was launched, so no child holds the double back and closing the window ends it with
  // status 0.
  EXPECT_EQ(game.Exit(), 0);
  expected.push_back(R"({"event":"closed"})");
  EXPECT_EQ(game.Lines(), expected);
  EXPECT_FALSE(connection->IsWindow(game.host()));
}

TEST(GameDoubleStdin, SendToTheProgramWindowInOrderWithoutDeadlock) {
  Double game({"--no-launch"});
  ASSERT_NE(game.host(), 0u);
  // No program window yet.
  game.Command("send 1 2 3");
  EXPECT_TRUE(game.WaitForLine(R"({"event":"sent","command":"send 1 2 3","result":null})"));

  // The frame answers 42; for 0x401 it first sends to the game window from
  // inside its handler, as the program's page may while the game sends.
  auto back = xwin::Connection::Open();
  // The handler runs while the frame's own connection is busy with a message, so it sends on a
  // separate one. Both are declared before frame and thus outlive its thread.
  xwin::MessageSender backSender(*back);
  FakeFrame frame([&](const Received& r) -> int32_t {
    if (r.msg != 0x401) return 42;
    // The game window answers 0, so success gives 1000 and a failed send gives 999. The answer
    // needs the double's event loop to run while its sender thread still waits for this handler.
    return 1000 + backSender.Send(game.host(), 555, 1, 2).value_or(-1);
  });
  // Numbers travel as 32-bit little-endian: 100 is 64 00 00 00 and -2 is fe ff ff ff. In "exit 1"
  // the argument sits above the low 16 bits: 0x10000 + 105 = 0x10069. The bare "framemove-hex "
  // checks that empty data is still sent.
  struct Case {
    const char* command;
    Received received;
    int result;
  } cases[] = {
      {"framemove 100 -2", {74, 0, 0, 50001, {100, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff}}, 42},
      {"framemove-hex ", {74, 0, 0, 50001, {}}, 42},
      {"framemove-hex 2c0100002c010000ffff",
       {74, 0, 0, 50001, {44, 1, 0, 0, 44, 1, 0, 0, 255, 255}},
       42},
      {"copydata 7 0x10 00FF", {74, 7, 0, 16, {0, 255}}, 42},
      {"send 0x400 1 -1", {1024, 1, 0xFFFFFFFF, 0, {}}, 42},
      {"exit", {273, 105, 0, 0, {}}, 42},
      {"exit 1", {273, 0x10069, 0, 0, {}}, 42},
      {"send 0x401 0 0", {0x401, 0, 0, 0, {}}, 1000},
  };
  // All at once: they must still arrive one after another, in order.
  for (const Case& c : cases) game.Command(c.command);
  std::vector<Received> expected;
  for (const Case& c : cases) expected.push_back(c.received);
  std::string last = R"({"event":"sent","command":"send 0x401 0 0","result":1000})";
  ASSERT_TRUE(game.WaitForLine(last));
  EXPECT_EQ(frame.received(), expected);
  // The ready line is at 0, so the first result must come later, and each next one after the one
  // before. A missing line gives -1 and fails too.
  int previous = 0;
  for (const Case& c : cases) {
    std::string trimmed = c.command;
    // The double logs a command without its trailing blanks, so "framemove-hex " must be trimmed
    // to be found.
    trimmed.erase(trimmed.find_last_not_of(' ') + 1);
    int at = game.IndexOf("{\"event\":\"sent\",\"command\":\"" + trimmed +
                          "\",\"result\":" + std::to_string(c.result) + "}");
    EXPECT_GT(at, previous) << c.command;
    previous = at;
  }
  // The game window took the nested message before its own send returned.
  int nested = game.IndexOf(R"({"msg":555,"wparam":1,"lparam":2})");
  EXPECT_GT(nested, 0);
  EXPECT_LT(nested, game.IndexOf(last));

  // An unknown name and a known name with too few arguments are reported differently, and the
  // double carries on after both.
  game.Command("bogus 1");
  game.Command("framemove 1");
  EXPECT_TRUE(game.WaitForLine(R"({"event":"error","what":"unknown command: bogus 1"})"));
  EXPECT_TRUE(game.WaitForLine(R"({"event":"error","what":"bad command: framemove 1"})"));
}

TEST(GameDoubleStdin, MoveResizeRaiseAndCloseTheGameWindow) {
  Double game({"--no-launch", "--host-geometry", "300x200+10+10"});
  ASSERT_NE(game.host(), 0u);
  auto connection = xwin::Connection::Open();
  struct {
    const char* command;
    // Edges again, and each row starts from the one before: "move" keeps the size and "resize" the
    // position. In "120x80-5+7" the -5 is the left edge itself, not a distance from the right side
    // of the screen: -5+120=115 and 7+80=87.
    xwin::Rect rect;
  } cases[] = {{"move 50 60", {50, 60, 350, 260}},
               {"resize 400 100", {50, 60, 450, 160}},
               {"geometry 120x80-5+7", {-5, 7, 115, 87}},
               {"move 0x20 0", {32, 0, 152, 80}}};
  for (const auto& c : cases) {
    game.Command(c.command);
    // The command is run by another process, so the geometry is polled rather than read once.
    EXPECT_TRUE(WaitUntil([&] { return connection->GetWindowRect(game.host()) == c.rect; }))
        << c.command;
  }

  // A window above it, then raise: the game's window ends on top.
  Display* display = connection->display();
  Window cover = XCreateSimpleWindow(display, connection->root(), 0, 0, 50, 50, 0, 0, 0);
  XMapRaised(display, cover);
  XSync(display, False);
  auto order = [&] {
    Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    // Lists the root's direct children from bottom to top, so a later place means higher up. The
    // array belongs to the caller and is freed after the copy.
    XQueryTree(display, connection->root(), &root, &parent, &children, &count);
    std::vector<Window> list(children, children + count);
    XFree(children);
    return list;
  };
  auto above = [&](Window a, Window b) {
    std::vector<Window> list = order();
    auto ia = std::find(list.begin(), list.end(), a);
    auto ib = std::find(list.begin(), list.end(), b);
    // A window missing from the list makes this false, so a lost window cannot pass for a raised
    // one.
    return ia != list.end() && ib != list.end() && ia > ib;
  };
  // Without this the raise could pass having changed nothing.
  ASSERT_TRUE(above(cover, game.host()));
  game.Command("raise");
  EXPECT_TRUE(WaitUntil([&] { return above(game.host(), cover); }));
  XDestroyWindow(display, cover);
  XSync(display, False);

  game.Command("close");
  EXPECT_EQ(game.Exit(), 0);
  EXPECT_EQ(game.Lines().back(), R"({"event":"closed"})");
  EXPECT_FALSE(connection->IsWindow(game.host()));
}

TEST(GameDoubleLaunch, ProgramGetsItsArgumentsAndOutlivesOrEndsWithTheDouble) {
  enum class Then { kNothing, kCloseStdin, kQuit };
  // The rows cover the ways the double can end: with the program on --exit-with-child, after it
  // once stdin is closed, or on "quit", which sends SIGTERM, hence signal 15. With stdin open and
  // no flag it runs on. Its own status is 0 throughout, whatever the program's was.
  struct Case {
    const char* exitMode;
    std::vector<std::string> flags;
    Then then;
    const char* exitLine;
    bool runsOn;  // the double still takes commands after the program ended
  } cases[] = {
      {"code:3", {"--exit-with-child"}, Then::kNothing, R"({"event":"exit","code":3})", false},
      {"signal:9", {}, Then::kCloseStdin, R"({"event":"exit","signal":9})", false},
      {"code:0", {}, Then::kNothing, R"({"event":"exit","code":0})", true},
      {"wait", {}, Then::kQuit, R"({"event":"exit","signal":15})", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.exitMode);
    TempDir folder("game-double-test");
    const std::string cwd = folder.path();
    std::string report = cwd + "/report";
    // The process id in the tunnel name keeps two test runs at the same time from sharing one.
    std::vector<std::string> args = {"--program",   GAME_DOUBLE_PROBE,
                                     "--offset",    "10,-20",
                                     "--size",      "300,200",
                                     "--tunnel-id", "gdprobe" + std::to_string(getpid()),
                                     "--url",       "file:///a b.html",
                                     "--cwd",       cwd,
                                     "--env",       "PROBE_REPORT=" + report,
                                     "--env",       std::string("PROBE_EXIT=") + c.exitMode,
                                     "--env",       "PROBE_VALUE=v1"};
    args.insert(args.end(), c.flags.begin(), c.flags.end());
    args.insert(args.end(), {"--", "extra1", "extra 2"});
    Double game(args);
    ASSERT_NE(game.host(), 0u);
    // Closed while the program may still be running: the double has to stay until it has logged
    // the program's exit.
    if (c.then == Then::kCloseStdin) game.CloseStdin();
    // The probe renames a finished file into place, so a report that exists is complete.
    ASSERT_TRUE(WaitUntil([&] { return access(report.c_str(), F_OK) == 0; }));
    // The launch values arrive as one argument with "[cef]" after each, spaces kept. stdin=0 shows
    // the program reads end of file instead of taking the double's commands, and the host id that
    // the game window could be found at launch.
    EXPECT_EQ(ReadFile(report),
              "arg=10[cef]-20[cef]300[cef]200[cef]gdprobe" + std::to_string(getpid()) +
                  "[cef]file:///a b.html[cef]\n"
                  "arg=extra1\narg=extra 2\ncwd=" +
                  cwd + "\nvalue=v1\nstdin=0\nhost=" + std::to_string(game.host()) + "\n");
    if (c.then == Then::kQuit) game.Command("quit");
    EXPECT_TRUE(game.WaitForLine(c.exitLine));
    if (c.runsOn) {
      // The program has ended and left no window, so the result is null, but the line proves that
      // commands still run.
      game.Command("send 1 2 3");
      EXPECT_TRUE(game.WaitForLine(R"({"event":"sent","command":"send 1 2 3","result":null})"));
      game.Command("quit");
    }
    EXPECT_EQ(game.Exit(), 0);
    int ready = game.IndexOf("{\"event\":\"ready\",\"host\":" + std::to_string(game.host()) + "}");
    // The pid is not known beforehand, so this line is found by its prefix. It stays -1 when
    // absent, which fails the check against ready.
    int launched = -1;
    std::vector<std::string> lines = game.Lines();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].starts_with(R"({"event":"launched","pid":)")) launched = static_cast<int>(i);
    }
    EXPECT_EQ(ready, 0);
    EXPECT_GT(launched, ready);
    EXPECT_GT(game.IndexOf(c.exitLine), launched);
    // rmdir removes only an empty folder, so the report goes first.
    unlink(report.c_str());
    rmdir(cwd.c_str());
  }
}

TEST(GameDoubleLaunch, ExitStatusForBadOptionsAndFailedStarts) {
  struct {
    std::vector<std::string> args;
    // 2 means refused before the session starts, by the options, the reply policy or the log file;
    // 1 means the session failed, here because the program cannot be started. That last row still
    // needs an X display.
    int code;
  } cases[] = {
      {{"--help"}, 0},
      {{"--bogus"}, 2},
      {{"--size", "1"}, 2},
      {{"--host-geometry", "1x1"}, 2},
      {{"--log", "/nonexistent-dir/log"}, 2},
      {{"--reply", "sometimes"}, 2},
      {{"--log", "/dev/null", "--program", "/nonexistent/skylume"}, 1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {GAME_DOUBLE_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    ProcessOptions options;
    options.quiet = true;
    Process run(argv, options);
    EXPECT_EQ(run.Wait(10s), c.code) << c.args[0];
  }
}

// Dials the double's tunnel peer the way the stand-in does, one frame at a
// time.
class TunnelClient {
 public:
  // The id must match the double's --tunnel-id. A failed dial leaves fd_ negative, which
  // connected() reports.
  explicit TunnelClient(const std::string& id) {
    // Where the stand-in dials the program's address.
    const std::string address =
        skylume_chanlink_server::UserAddress("ipc:///tmp/norvale/" + id + "_0.ipc");
    fd_ = skylume_tunnel_wire::Dial(skylume_tunnel_wire::IpcPath(address));
  }
  ~TunnelClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool connected() const { return fd_ >= 0; }
  // The reply's bytes, header included.
  std::vector<uint8_t> Ask(int32_t id, const std::vector<uint8_t>& payload) {
    const std::vector<uint8_t> frame = EncodeFrame(0, id, payload.data(), payload.size());
    // One deadline covers both the sending and the wait for the reply, so a call takes about ten
    // seconds at most. Failure or timeout gives an empty vector, which no real reply equals
    // because of its header.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // sent counts the prefix as well as the frame, hence the larger limit. A short write resumes
    // from that offset.
    for (size_t sent = 0; sent < frame.size() + skylume_tunnel_wire::kPrefixBytes;) {
      const ssize_t n = skylume_tunnel_wire::WriteFrame(fd_, frame.data(), frame.size(), sent);
      if (n > 0) {
        sent += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN) return {};
      if (!Ready(POLLOUT, until)) return {};
    }
    std::vector<uint8_t> reply;
    bool got = false;
    while (!got && Ready(POLLIN, until)) {
      // Returning false stops the reader after one frame, reported as kStopped. kAgain means no
      // full frame yet, so the loop polls again; other results end the call.
      const auto result = reader_.ReadFrom(fd_, [&](const uint8_t* data, size_t length) {
        reply.assign(data, data + length);
        got = true;
        return false;
      });
      if (result != skylume_tunnel_wire::FrameReader::Result::kAgain &&
          result != skylume_tunnel_wire::FrameReader::Result::kStopped) {
        return {};
      }
    }
    return reply;
  }

 private:
  bool Ready(short events, std::chrono::steady_clock::time_point until) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    pollfd watch{fd_, events, 0};
    // poll also counts an error or hang-up as ready, which the next read or write then brings to
    // light. A timeout or a failed poll gives false.
    return left.count() > 0 && poll(&watch, 1, static_cast<int>(left.count())) == 1;
  }

  int fd_ = -1;
  skylume_tunnel_wire::FrameReader reader_;
};

TEST(GameDoubleTunnel, RepliesByPolicyAndLogsEveryFrame) {
  std::string id = "gdtest" + std::to_string(getpid());
  Double game({"--no-launch", "--reply", "echo", "--tunnel-id", id});
  ASSERT_NE(game.host(), 0u);
  TunnelClient client(id);
  ASSERT_TRUE(client.connected());
  // The header is the type and then the id, four little-endian bytes each, followed by the payload
  // that echo returns unchanged.
  EXPECT_EQ(client.Ask(7, {'h', 'i'}), (std::vector<uint8_t>{0, 0, 0, 0, 7, 0, 0, 0, 'h', 'i'}));
  EXPECT_TRUE(game.WaitForLine(R"({"tunnel":"request","type":0,"id":7,"data":"6869"})"));
  EXPECT_TRUE(game.WaitForLine(R"({"tunnel":"reply","type":0,"id":7,"data":"6869"})"));

  game.Command("reply fixed:ABcd");
  // A refused policy must leave the previous one in force: the later reply still carries the fixed
  // bytes.
  game.Command("reply sometimes");
  // Commands run in order: once this is answered, the policy has changed.
  game.Command("send 9 9 9");
  ASSERT_TRUE(game.WaitForLine(R"({"event":"sent","command":"send 9 9 9","result":null})"));
  EXPECT_TRUE(
      game.WaitForPrefix(R"({"event":"error","what":"bad reply policy 'sometimes')").size() > 0);
  // The same connection is used again, so the policy changed without dropping the client. The id
  // -3 is fd ff ff ff, and the fixed reply comes even for an empty request.
  EXPECT_EQ(client.Ask(-3, {}),
            (std::vector<uint8_t>{0, 0, 0, 0, 0xfd, 0xff, 0xff, 0xff, 0xab, 0xcd}));
  EXPECT_TRUE(game.WaitForLine(R"({"tunnel":"request","type":0,"id":-3,"data":""})"));
  EXPECT_TRUE(game.WaitForLine(R"({"tunnel":"reply","type":0,"id":-3,"data":"abcd"})"));
}

}  // namespace
