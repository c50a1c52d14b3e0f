// The overlay end to end: the real program over the game double under X.
#include <gtest/gtest.h>
// Xlib after the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "Harness.h"

namespace e2e {
namespace {

// Runs the real program against an X display and judges it from outside, by exit codes, window
// positions, pixels and the game double's log. The early tests start the program directly with a
// launch argument, while most later ones start a GameDouble, which launches it, and find the popup
// by its window class. Effects arrive asynchronously from other processes, so an expected change
// is polled with WaitUntil, and an expected lack of change is checked after a sleep or after a
// later message has visibly been handled. The tests share the display and look windows up by
// class, so a leftover game or popup would disturb the next one.
const std::string kProgram = BinDir() + "/skylume";

// Puts a marker after each of the six fields, the address included, so LaunchArgument(0, 0, 200,
// 100, "about:blank") gives "0[cef]0[cef]200[cef]100[cef]20481[cef]about:blank[cef]".
std::string LaunchArgument(int x, int y, int w, int h, const std::string& url,
                           const std::string& tunnel = "20481") {
  return std::to_string(x) + "[cef]" + std::to_string(y) + "[cef]" + std::to_string(w) + "[cef]" +
         std::to_string(h) + "[cef]" + tunnel + "[cef]" + url + "[cef]";
}

// Counts the windows mapped on the screen while it watches.
class MapWatcher {
 public:
  MapWatcher() : connection_(xwin::Connection::Open()) {
    XSelectInput(connection_->display(), connection_->root(), SubstructureNotifyMask);
    // Waits until the server has taken the event selection, so a process started after the
    // constructor returns cannot map a window unseen.
    XSync(connection_->display(), False);
  }
  // The round trip brings in the events the server has already sent, and the loop then empties the
  // queue. The mask also reports creations, moves and destructions of the root's children, hence
  // the filter on MapNotify. The count adds up over calls.
  int Maps() {
    Display* d = connection_->display();
    XSync(d, False);
    while (XPending(d) > 0) {
      XEvent event;
      XNextEvent(d, &event);
      if (event.type == MapNotify) ++maps_;
    }
    return maps_;
  }

 private:
  std::unique_ptr<xwin::Connection> connection_;
  int maps_ = 0;
};

// One launch that must be turned down. The label becomes part of the test's name, so it must be
// unique and hold only letters, digits and underscores; args follow the program's path.
struct RefusedCase {
  const char* label;
  std::vector<std::string> args;
};

class RefusedStartTest : public testing::TestWithParam<RefusedCase> {};

TEST_P(RefusedStartTest, ExitsWithZeroAndShowsNothing) {
  // Must exist before the process starts, or an early window would be missed; it is read after the
  // exit so that the whole run is covered.
  MapWatcher watcher;
  std::vector<std::string> argv = {kProgram};
  argv.insert(argv.end(), GetParam().args.begin(), GetParam().args.end());
  Process program(argv);
  EXPECT_EQ(program.Wait(10s), 0);
  EXPECT_EQ(watcher.Maps(), 0);
}

// The malformed arguments mostly break one thing each. The last one is too long by its total: 11
// characters of numbers, 6 markers of 5, and an address of 12 + 480 make 533.
INSTANTIATE_TEST_SUITE_P(
    Arguments, RefusedStartTest,
    testing::Values(RefusedCase{"none", {}}, RefusedCase{"no_marker", {"about:blank"}},
                    RefusedCase{"letters_in_tunnel_id", {"1[cef]2[cef]3[cef]4[cef]12a[cef]x[cef]"}},
                    RefusedCase{"empty_tunnel_id", {"1[cef]2[cef]3[cef]4[cef][cef]x[cef]"}},
                    RefusedCase{"four_markers", {"1[cef]2[cef]3[cef]4[cef]5"}},
                    RefusedCase{"tunnel_id_too_long",
                                {LaunchArgument(0, 0, 10, 10, "u", std::string(20, '1'))}},
                    // The game's argument must fit its 500-byte buffer.
                    RefusedCase{
                        "argument_too_long",
                        {LaunchArgument(0, 0, 10, 10, "about:blank#" + std::string(480, 'a'))}}),
    [](const auto& param) { return std::string(param.param.label); });

TEST(OverlayTest, WithoutTheGameWindowTheProgramEndsByItself) {
  // A game window left on the display would give the program something to follow, and the test
  // would then wait for an end that does not come.
  ASSERT_EQ(xwin::FindTopLevelByClass(Screen().connection(), "ZEPRA_HOST_WINDOW"), 0u);
  auto start = Clock::now();
  Process program({kProgram, LaunchArgument(0, 0, 200, 100, "about:blank")});
  EXPECT_EQ(program.Wait(20s), 0);
  std::printf(
      "ended after %lld ms\n",
      static_cast<long long>(
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
}

// The offsets count from the game window's top left corner and may be negative, which puts the
// popup partly outside the game.
struct PlacementCase {
  int offsetX, offsetY, width, height;
};

class PlacementTest : public testing::TestWithParam<PlacementCase> {};

TEST_P(PlacementTest, PopupIsOwnedByTheGameAtItsCornerPlusTheOffsets) {
  const PlacementCase& c = GetParam();
  GameDouble game({"--host-geometry", "640x480+300+200", "--offset",
                   std::to_string(c.offsetX) + "," + std::to_string(c.offsetY), "--size",
                   std::to_string(c.width) + "," + std::to_string(c.height), "--url",
                   FixtureUrl("solid.html")});
  Screen screen;
  // Gives 0 when no such window turns up in time; the queries below need a real window, so the
  // test stops there.
  xwin::WindowId popup = screen.WaitForWindow("SKYLUME");
  ASSERT_NE(popup, 0u);
  EXPECT_EQ(screen.Class(popup), std::make_pair(std::string("skylume"), std::string("SKYLUME")));
  EXPECT_EQ(screen.Property(popup, "_NET_WM_NAME"), "skylume");
  EXPECT_EQ(screen.TransientFor(popup), game.host());
  std::vector<int> icons = screen.IconSizes(popup);
  // Sorted because the order in which the icon sizes are listed does not matter.
  std::sort(icons.begin(), icons.end());
  EXPECT_EQ(icons, (std::vector<int>{16, 32, 48}));
  std::optional<xwin::Rect> host = screen.Rect(game.host());
  ASSERT_TRUE(host);
  // With the game at (300, 200), offsets 25,40 and size 400x300, this is left 325, top 240, right
  // 725, bottom 540.
  xwin::Rect expected{host->left + c.offsetX, host->top + c.offsetY,
                      host->left + c.offsetX + c.width, host->top + c.offsetY + c.height};
  EXPECT_TRUE(WaitUntil([&] { return screen.Rect(popup) == expected; }, 5s));
  // Repeats the comparison so that a failure prints both rectangles, which the polled condition
  // cannot do.
  EXPECT_EQ(screen.Rect(popup), expected);
}

INSTANTIATE_TEST_SUITE_P(Offsets, PlacementTest,
                         testing::Values(PlacementCase{0, 0, 320, 240},
                                         PlacementCase{25, 40, 400, 300},
                                         PlacementCase{-30, -20, 200, 150}));

// One game with the program over it, for the tests that act on both.
class LiveOverlayTest : public testing::Test {
 protected:
  // Leaves the popup settled over the game before a test body starts. A failed ASSERT here keeps
  // the body from running, so tests may use popup_ and game_ unchecked.
  void SetUp() override {
    game_ = std::make_unique<GameDouble>(
        std::vector<std::string>{"--host-geometry", "640x480+100+100", "--offset", "20,30",
                                 "--size", "300,200", "--url", FixtureUrl("solid.html")});
    popup_ = screen_.WaitForWindow("SKYLUME");
    ASSERT_NE(popup_, 0u);
    ASSERT_TRUE(WaitUntil([&] { return screen_.Rect(popup_) == Pinned(); }, 5s));
  }

  // Reads the game's position anew at each call, so the result follows a moved game. The right and
  // bottom edges are offset plus size: 20 + 300 and 30 + 200.
  xwin::Rect Pinned() {
    xwin::Rect host = screen_.Rect(game_->host()).value_or(xwin::Rect{});
    return {host.left + 20, host.top + 30, host.left + 320, host.top + 230};
  }

  std::unique_ptr<GameDouble> game_;
  Screen screen_;
  xwin::WindowId popup_ = 0;
};

TEST_F(LiveOverlayTest, ThePageIsRendered) {
  // The point sampled below, 150,100 into the popup, is the middle of its 300x200 area.
  xwin::Rect at = Pinned();
  EXPECT_TRUE(
      WaitUntil([&] { return screen_.Pixel(at.left + 150, at.top + 100) == 0x12ab34u; }, 15s))
      << std::hex << screen_.Pixel(at.left + 150, at.top + 100).value_or(0);
}

TEST_F(LiveOverlayTest, FrameMoveCopyMovesThePopupUntilTheNextPass) {
  struct {
    const char* command;
    int x, y;
  } cases[] = {{"framemove 100 200", 100, 200},
               // A 4-byte payload: y stays 0.
               {"framemove-hex 7b000000", 123, 0},
               // Bytes past the point are not looked at.
               {"framemove-hex 2c0100002c010000ffffffffffff", 300, 300}};
  for (const auto& c : cases) {
    // Recording starts before the command because the popup stays at the new place only until the
    // follower's next pass; polling its position could miss that moment.
    PositionRecorder recorder(popup_);
    game_->Command(c.command);
    EXPECT_TRUE(WaitUntil([&] { return recorder.Saw(c.x, c.y); }, 5s)) << c.command;
    // The follower puts it back over the game.
    xwin::Rect pinned = Pinned();
    // Also keeps the cases apart: the next one starts with the popup back in its place.
    EXPECT_TRUE(WaitUntil([&] { return screen_.Rect(popup_) == pinned; }, 5s)) << c.command;
    // The message carries a point and no size, so the width must still be that of the launch.
    EXPECT_EQ(screen_.Rect(popup_)->width(), 300);
  }
}

TEST_F(LiveOverlayTest, OtherCopyDataIsIgnored) {
  PositionRecorder recorder(popup_);
  // The payload is two little-endian 32-bit values of 100, so it would show up as a move to (100,
  // 100) if the number 50000 were taken for a move.
  game_->Command("copydata 0 50000 6400000064000000");
  ASSERT_TRUE(game_->WaitForLog({"\"event\":\"sent\"", "\"result\":0"}));
  // Serves as a fence: once this later move is seen, the earlier message has had its turn, and the
  // missing (100, 100) means it was ignored.
  game_->Command("framemove-hex ");  // empty: moves to (0, 0)
  EXPECT_TRUE(WaitUntil([&] { return recorder.Saw(0, 0); }, 5s));
  EXPECT_FALSE(recorder.Saw(100, 100));
}

TEST_F(LiveOverlayTest, MovingTheGameMovesThePopup) {
  for (auto [x, y] : {std::pair{250, 180}, std::pair{10, 400}}) {
    game_->Command("move " + std::to_string(x) + " " + std::to_string(y));
    // The target is computed once below, so the game must have arrived first; otherwise the popup
    // would be compared with the old place.
    EXPECT_TRUE(WaitUntil([&] { return screen_.Rect(game_->host())->left == x; }, 5s));
    xwin::Rect pinned = Pinned();
    EXPECT_TRUE(WaitUntil([&] { return screen_.Rect(popup_) == pinned; }, 5s));
  }
  game_->Command("resize 900 700");  // the popup keeps its launch size
  EXPECT_TRUE(WaitUntil([&] { return screen_.Rect(game_->host())->width() == 900; }, 5s));
  // No change is expected, so there is nothing to poll for; the pause gives the follower time to
  // make a wrong move.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(screen_.Rect(popup_), Pinned());
}

// Under a window manager the game's window sits in a frame: the popup goes
// to the frame's corner and follows the frame, and windows coming and going
// above the game change nothing.
TEST(FramedOverlayTest, FollowsTheFrameOfTheGamesWindow) {
  Process wm({"/usr/bin/openbox"});
  // Gives the window manager time to take over the display before the game's window is mapped.
  std::this_thread::sleep_for(500ms);
  GameDouble game({"--host-geometry", "640x480+100+100", "--offset", "20,30", "--size", "300,200",
                   "--url", FixtureUrl("solid.html")});
  Screen screen;
  xwin::WindowId popup = screen.WaitForWindow("SKYLUME");
  ASSERT_NE(popup, 0u);
  // The outer window differs from the game's own once the window manager has put it in a frame;
  // positions taken earlier would be those of the unframed window.
  ASSERT_TRUE(
      WaitUntil([&] { return screen.connection().OuterWindow(game.host()) != game.host(); }, 5s));
  // Evaluated at each poll, so a wait still succeeds if the window manager adjusts the frame
  // meanwhile.
  auto pinned = [&] {
    xwin::Rect frame = screen.Rect(game.host()).value_or(xwin::Rect{});
    return xwin::Rect{frame.left + 20, frame.top + 30, frame.left + 320, frame.top + 230};
  };
  EXPECT_TRUE(WaitUntil([&] { return screen.Rect(popup) == pinned(); }, 5s));
  for (auto [x, y] : {std::pair{300, 150}, std::pair{40, 420}}) {
    xwin::Rect before = *screen.Rect(game.host());
    game.Command("move " + std::to_string(x) + " " + std::to_string(y));
    // Asks only for a change, not for x and y themselves, since a window manager decides where a
    // managed window ends up.
    EXPECT_TRUE(WaitUntil([&] { return screen.Rect(game.host()) != before; }, 5s));
    EXPECT_TRUE(WaitUntil([&] { return screen.Rect(popup) == pinned(); }, 5s));
  }
  // A managed window of another class opened above the game, then closed.
  {
    // A connection of its own makes the bystander a separate client; the window could not outlive
    // this block even without the explicit destroy.
    auto other = xwin::Connection::Open();
    Display* d = other->display();
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 200, 200, 0, 0, 0);
    XClassHint hint{const_cast<char*>("bystander"), const_cast<char*>("BYSTANDER")};
    // Set before mapping, because a window manager reads the class when it starts managing the
    // window.
    XSetClassHint(d, w, &hint);
    XMapRaised(d, w);
    XSync(d, False);
    // Proves that the bystander really is managed and framed, so that the check after it tests the
    // intended situation.
    EXPECT_TRUE(WaitUntil([&] { return screen.connection().OuterWindow(w) != w; }, 5s));
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(screen.Rect(popup), pinned());
    XDestroyWindow(d, w);
    XSync(d, False);
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(screen.Rect(popup), pinned());
  game.Command("close");
  // An exit that does not come in time gives an empty optional, which is unequal to 0 and fails
  // the check.
  EXPECT_EQ(game.WaitProgramExit(), 0);
}

TEST_F(LiveOverlayTest, ClosingTheGameEndsTheProgramWithZero) {
  game_->Command("close");
  EXPECT_EQ(game_->WaitProgramExit(), 0);
}

TEST_F(LiveOverlayTest, ExitCommandRemovesThePageButTheProcessLivesOn) {
  for (const char* command : {"exit 1"}) {  // high word set: still ExitCommand
    game_->Command(command);
    EXPECT_TRUE(WaitUntil([&] { return !screen_.connection().IsWindow(popup_); }, 5s));
  }
  std::this_thread::sleep_for(500ms);
  // With a zero time-out this looks only at what is logged by now; the pause before it gave the
  // process time to end wrongly.
  EXPECT_FALSE(game_->WaitForLog({"\"event\":\"exit\""}, 0ms));
  game_->Command("close");
  EXPECT_EQ(game_->WaitProgramExit(), 0);
}

TEST_F(LiveOverlayTest, MalformedMessageBurstLeavesItRunningWhereTheLastValidMovePutIt) {
  // Straight at the popup from here: unknown numbers, copy-data of many sizes
  // and other dwData, raw protocol events with missing or short payloads, and
  // senders that vanish before the program reads their payload.
  Display* d = screen_.connection().display();
  Atom copyAtom = XInternAtom(d, "_WINMSG_COPYDATA", False);
  Atom sendAtom = XInternAtom(d, "_WINMSG_SEND", False);
  xwin::MessageSender sender(screen_.connection());
  // Backs the copy-data payloads. Their size is i * 13 modulo 65536, so it grows from 13 bytes at
  // i = 1 to 65533 at i = 5041 and starts again at 62 for i = 5046.
  std::vector<uint8_t> bytes(65536, 0xA5);
  // Five kinds take turns, 2000 messages each, so that every kind arrives in between the others.
  for (int i = 0; i < 10000; ++i) {
    switch (i % 5) {
      case 0:
        sender.Send(popup_, static_cast<uint32_t>(1000 + i), static_cast<uint32_t>(i), 7);
        break;
      case 1:
        // Gives 50007 when i is a multiple of 3 and 50000 otherwise, never the 50001 that the
        // valid move below uses.
        sender.SendCopyData(popup_, 0, 50000u + static_cast<uint32_t>(i % 3 == 0 ? 7 : 0),
                            std::span(bytes.data(), static_cast<size_t>(i * 13) % bytes.size()));
        break;
      case 2:
      case 3: {
        // Fire and forget, with a reply window that is gone or never had data.
        Window ghost = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = popup_;
        // Remainder 2 poses as copy-data and remainder 3 as a plain send. Both name the ghost
        // window as the place to reply to or read from.
        event.xclient.message_type = i % 5 == 2 ? copyAtom : sendAtom;
        // Every seventh value of i declares 8-bit data, so i = 7 sends a copy-data event in the
        // wrong format while i = 2 sends one in the usual format.
        event.xclient.format = i % 7 == 0 ? 8 : 32;
        event.xclient.data.l[0] = 50001;
        event.xclient.data.l[1] = 50001;
        event.xclient.data.l[2] = i;
        event.xclient.data.l[3] = static_cast<long>(ghost);
        XSendEvent(d, popup_, False, 0, &event);
        // The server handles one connection's requests in order, so the window goes right after
        // the event is sent, usually before the program can look at it.
        XDestroyWindow(d, ghost);
        break;
      }
      case 4: {
        XEvent event{};
        event.xclient.type = ClientMessage;
        event.xclient.window = popup_;
        // The data stays zeroed, so the event names no protocol at all.
        event.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        event.xclient.format = 32;
        XSendEvent(d, popup_, False, 0, &event);
        break;
      }
    }
    // A round trip every 500 messages keeps the server in step with the sender instead of letting
    // requests pile up.
    if (i % 500 == 0) XSync(d, False);
  }
  XSync(d, False);
  // The last valid message moves it; the program still answers.
  int32_t point[2] = {77, 66};
  // Created after the burst has been flushed and before the valid move, so that the brief stay at
  // (77, 66) is recorded.
  PositionRecorder recorder(popup_);
  EXPECT_EQ(
      sender.SendCopyData(popup_, 0, 50001, std::span(reinterpret_cast<const uint8_t*>(point), 8)),
      0);
  EXPECT_TRUE(recorder.Saw(77, 66) || WaitUntil([&] { return recorder.Saw(77, 66); }, 5s));
  EXPECT_TRUE(game_->process().Running());
  // A plain message must still get its answer, which shows that the window procedure survived as
  // well as the process.
  EXPECT_EQ(sender.Send(popup_, 15, 0, 0), 0);
  EXPECT_TRUE(WaitUntil([&] { return screen_.Rect(popup_) == Pinned(); }, 5s));
}

TEST(SweepTest, EndsEveryProcessOfItsNameButNotOthers) {
  // Stand-ins named like the program, started before it so that they come
  // first in the process table.
  namespace fs = std::filesystem;
  // The process id in the name keeps test runs going on side by side out of each other's folder.
  fs::path dir = fs::temp_directory_path() / ("skylume-sweep-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // Linux names a process after the file it runs, so copies of sleep under these names are enough.
  // They differ from the program's name in case only, or in case and length.
  for (const char* name : {"skylume", "SKYLUME", "Skylume_x"}) {
    fs::copy_file("/bin/sleep", dir / name, fs::copy_options::overwrite_existing);
  }
  Process same({(dir / "skylume").string(), "60"});
  Process capitals({(dir / "SKYLUME").string(), "60"});
  Process longer({(dir / "Skylume_x").string(), "60"});
  std::this_thread::sleep_for(100ms);
  Process program({kProgram, LaunchArgument(0, 0, 100, 100, "about:blank")});
  EXPECT_EQ(program.Wait(20s), 0);
  // A death by signal is reported as 128 plus the signal's number, here 128 + 9 = 137; a sleep
  // that ran out by itself would give 0.
  EXPECT_EQ(same.Wait(5s), 128 + SIGKILL);
  // Checked after the program and its namesake have ended, when the sweep has done its work.
  EXPECT_TRUE(capitals.Running());
  EXPECT_TRUE(longer.Running());
  fs::remove_all(dir);
}

// Under another name the sweep does not reach the program: once its
// follower has stopped it goes on running, and so do its page's processes.
TEST(SweepTest, UnderAnotherNameTheProgramAndItsPageRunOn) {
  namespace fs = std::filesystem;
  fs::path dir = fs::temp_directory_path() / ("renamed-" + std::to_string(getpid()));
  // A leftover folder would make the copy and the symlink below throw, as neither replaces what
  // exists.
  fs::remove_all(dir);
  fs::create_directories(dir);
  fs::copy_file(BinDir() + "/skylume", dir / "overlay");
  fs::create_directory_symlink(BinDir() + "/web-extensions", dir / "web-extensions");
  Process program({(dir / "overlay").string(), LaunchArgument(0, 0, 100, 100, "about:blank")});
  // No game window: the follower stops after its first pass, and its sweep
  // (waiting at most a second for the page's processes) is over well before.
  std::this_thread::sleep_for(3s);
  EXPECT_TRUE(program.Running());
  std::vector<ChildProcess> children = ChildProcesses(program.pid());
  EXPECT_FALSE(children.empty());
  for (const ChildProcess& child : children) {
    // Linux shows a stopped process as T; a sweep that halts processes and leaves them so would be
    // caught here.
    EXPECT_NE(child.state, 'T') << child.name << " is left stopped";
  }
  // Nothing else ends the program in this test, and it would otherwise run on into the following
  // ones.
  program.Kill();
  fs::remove_all(dir);
}

// Two game clients on one display, each with its overlay: each page sits over
// its own game and its texts reach that game only, and closing one game ends
// its overlay alone.
TEST(TwoGamesTest, EachOverlayKeepsToItsOwnGame) {
  // What is expected of one client: color is both passed to its page and compared with the screen,
  // and program ties an overlay found on the display to the game that launched it.
  struct Game {
    const char* name;
    uint32_t color;
    std::unique_ptr<GameDouble> game;
    pid_t program = 0;
  };
  Game games[] = {{"first", 0xd02020, nullptr, 0}, {"second", 0x2040d0, nullptr, 0}};
  // The first window ends at (540, 440) and the second starts at (700, 500), so neither can cover
  // the pixels sampled over the other.
  const char* geometries[] = {"500x400+40+40", "500x400+700+500"};
  for (int i = 0; i < 2; ++i) {
    // Six hex digits and the terminating zero need 7 bytes; the first game's page gets
    // "#first,d02020".
    char color[8];
    std::snprintf(color, sizeof color, "%06x", games[i].color);
    games[i].game = std::make_unique<GameDouble>(
        std::vector<std::string>{"--host-geometry", geometries[i], "--offset", "30,40", "--size",
                                 "240,180", "--tunnel-id", std::to_string(30001 + i), "--url",
                                 FixtureUrl("two-games.html") + "#" + games[i].name + "," + color});
    const std::optional<pid_t> launched = LaunchedPid(*games[i].game);
    ASSERT_TRUE(launched);
    games[i].program = *launched;
  }
  Screen screen;
  auto overlays = [&] { return xwin::FindServingOverlays(screen.connection(), "SKYLUME"); };
  auto pinned = [&](const Game& game) {
    xwin::Rect host = screen.Rect(game.game->host()).value_or(xwin::Rect{});
    return xwin::Rect{host.left + 30, host.top + 40, host.left + 270, host.top + 220};
  };
  // Each popup names its own game and sits over it in the page's colour.
  auto eachOverItsGame = [&] {
    std::vector<xwin::ServingOverlay> found = overlays();
    if (found.size() != 2) return false;
    for (const Game& game : games) {
      auto overlay = std::find_if(found.begin(), found.end(), [&](const auto& o) {
        return o.pid == static_cast<uint32_t>(game.program);
      });
      if (overlay == found.end() || overlay->game != game.game->host()) return false;
      xwin::Rect at = pinned(game);
      if (screen.Rect(overlay->popup) != at) return false;
      if (screen.Pixel(at.left + 120, at.top + 90) != game.color) return false;
    }
    return true;
  };
  EXPECT_TRUE(WaitUntil(eachOverItsGame, 20s)) << overlays().size() << " overlays";
  // Each page's texts, and none of the other's.
  auto texts = [](const Game& game, const char* of) {
    int count = 0;
    for (const std::string& line : game.game->Log()) {
      if (line.find("{\"msg\":74") != std::string::npos &&
          CopyDataText(line).rfind(std::string(of) + ":", 0) == 0) {
        ++count;
      }
    }
    return count;
  };
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(games[i].name);
    // Waiting for the numbered text 3 makes sure the pages have been sending for a while, so a
    // count of zero strays means something.
    EXPECT_TRUE(games[i].game->WaitForLog({Hex(std::string(games[i].name) + ":3;")}, 20s));
    EXPECT_EQ(texts(games[i], games[1 - i].name), 0);
  }

  // The second game closes: its overlay ends, the first goes on serving.
  games[1].game->Command("close");
  EXPECT_EQ(games[1].game->WaitProgramExit(20s), 0);
  // Taken after the second overlay has ended, so the three further texts must have been delivered
  // without it.
  const int before = texts(games[0], games[0].name);
  EXPECT_TRUE(WaitUntil([&] { return texts(games[0], games[0].name) >= before + 3; }, 10s));
  EXPECT_FALSE(games[0].game->WaitProgramExit(0ms).has_value());
  // Signal 0 delivers nothing and only tests that the process still exists.
  EXPECT_EQ(kill(games[0].program, 0), 0);
  xwin::Rect at = pinned(games[0]);
  EXPECT_EQ(screen.Pixel(at.left + 120, at.top + 90), games[0].color);
  EXPECT_EQ(overlays().size(), 1u);
  games[0].game->Command("close");
  EXPECT_EQ(games[0].game->WaitProgramExit(20s), 0);
}

}  // namespace
}  // namespace e2e
