// The popup as a window owned by the game's, on desktops as people run them:
// no window manager, the stacking managers of the common desktops (openbox,
// xfwm4 compositing, GNOME's mutter, KDE's kwin_x11, icewm, fluxbox), the
// tiling i3, and Wayland sessions (weston, sway) where the game is an X
// client of XWayland. Each case has its own X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <tuple>

#include "Desktop.h"
#include "Harness.h"

// Xlib after the test framework's headers (see test_window_layer.cpp).
#include <X11/Xlib.h>
#include <unistd.h>

namespace e2e {
namespace {

constexpr uint32_t kPage = 0x12ab34;       // the fixture's background
constexpr uint32_t kBystander = 0xd01010;  // another application's window
constexpr int kOffsetX = 20, kOffsetY = 30, kWidth = 300, kHeight = 200;

// Once the game has lost the keyboard (to the popup), Tab moves into the
// page's first field.
void ChooseTheFirstField(xwin::Connection& x, xwin::WindowId game) {
  ASSERT_TRUE(WaitUntil([&] { return KeyboardFocus(x) != game; }, 5s));
  TypeKeys(x, {"Tab"});
}

// Typing into the form page's popup at `at` (the form fixture), then into
// the game, then into the page again.
// pressesReachWindows: false where XTest's press on the popup goes to the
// game's window (sway: XWayland stacks the focused window on top of its own
// stack, whatever sway shows; a real pointer's press goes to the window sway
// shows under it): the click still gives the popup the keyboard, and Tab
// chooses the field.
void ClickIntoThePageAndBack(Screen& screen, GameDouble& game, const xwin::Rect& at,
                             bool pressesReachWindows) {
  xwin::Connection& x = screen.connection();
  auto fieldA = std::pair{at.left + 60, at.top + 25};
  // What the page reported with PostClientString (WM_COPYDATA, wParam 206,
  // dwData 400), from the game's log.
  auto reports = [&] {
    std::vector<std::string> texts;
    for (const std::string& line : game.Log()) {
      if (line.find("\"msg\":74,\"wparam\":206,\"dwdata\":400") != std::string::npos) {
        texts.push_back(CopyDataText(line));
      }
    }
    return texts;
  };
  auto reported = [&](const std::string& text) {
    return WaitUntil(
        [&] {
          std::vector<std::string> all = reports();
          return std::find(all.begin(), all.end(), text) != all.end();
        },
        10s);
  };
  ASSERT_TRUE(reported("loaded")) << testing::PrintToString(reports());
  ClickAt(x, fieldA.first, fieldA.second);
  if (!pressesReachWindows) ChooseTheFirstField(x, game.host());
  ASSERT_TRUE(reported("focus:a")) << testing::PrintToString(reports());
  TypeText(x, "hello");
  TypeKeys(x, {"Tab"});
  TypeText(x, "world");
  TypeKeys(x, {"Return"});
  EXPECT_TRUE(reported("b=hello|world")) << testing::PrintToString(reports());

  // Back into the game: its keys are its own.
  xwin::Rect host = *screen.Rect(game.host());
  ClickAt(x, host.right - 60, host.bottom - 60);
  if (HasWindowManager(x)) {
    EXPECT_TRUE(WaitUntil([&] { return KeyboardFocus(x) == game.host(); }, 5s));
  }
  TypeText(x, "zz");
  // And into the page again: it has the keyboard (its window reports focus;
  // which field holds the caret is the page's business), and the fields
  // hold what was typed there only.
  auto focusReports = [&] {
    std::vector<std::string> all = reports();
    return std::count_if(all.begin(), all.end(),
                         [](const std::string& text) { return text.rfind("focus:", 0) == 0; });
  };
  auto before = focusReports();
  ClickAt(x, fieldA.first, fieldA.second);
  ASSERT_TRUE(WaitUntil([&] { return focusReports() > before; }, 10s))
      << testing::PrintToString(reports());
  TypeKeys(x, {"Return"});
  auto fieldReports = [&] {
    std::vector<std::string> all = reports();
    return std::count_if(all.begin(), all.end(), [](const std::string& text) {
      return text == "a=hello|world" || text == "b=hello|world";
    });
  };
  EXPECT_TRUE(WaitUntil([&] { return fieldReports() == 2; }, 10s))
      << testing::PrintToString(reports());
  for (const std::string& text : reports()) EXPECT_EQ(text.find("zz"), std::string::npos) << text;
}

// What a desktop has, for the rows that need it; a row a desktop cannot have
// says so.
struct DesktopCase {
  DesktopKind kind;
  bool minimise = true;    // a minimised state (without a manager: unmapped)
  bool workspaces = true;  // workspaces to switch between
  // Rows this desktop does not pass yet, by test name, with what it does.
  std::map<std::string, std::string> open = {};
  bool pressesReachWindows = true;  // see ClickIntoThePageAndBack
};

void PrintTo(const DesktopCase& desktop, std::ostream* out) { *out << Name(desktop.kind); }

class OwnedWindowTest : public testing::TestWithParam<DesktopCase> {
 protected:
  void SetUp() override {
    const auto& open = GetParam().open;
    auto row = open.find(testing::UnitTest::GetInstance()->current_test_info()->name());
    if (row == open.end()) row = open.find(RowName());
    if (row != open.end()) GTEST_SKIP() << Name(GetParam().kind) << ": " << row->second;
    if (GetParam().kind == DesktopKind::kSway && geteuid() != 0) {
      GTEST_SKIP() << "sway's desktop needs root: a /tmp of its own, and a uid to run sway as";
    }
    desktop_ = std::make_unique<Desktop>(GetParam().kind);
    ASSERT_EQ(desktop_->error(), "");
    screen_ = std::make_unique<Screen>();
    game_ = std::make_unique<GameDouble>(
        std::vector<std::string>{"--host-geometry", "640x480+100+100", "--offset",
                                 std::to_string(kOffsetX) + "," + std::to_string(kOffsetY),
                                 "--size", std::to_string(kWidth) + "," + std::to_string(kHeight),
                                 "--url", FixtureUrl("desktop/form.html")});
    ASSERT_NE(game_->host(), 0u) << testing::PrintToString(game_->Log());
    popup_ = screen_->WaitForWindow("SKYLUME");
    ASSERT_NE(popup_, 0u);
    ASSERT_TRUE(WaitUntil([&] { return screen_->Rect(popup_) == Pinned(); }, 10s))
        << "popup not over the game";
    ASSERT_TRUE(WaitUntil([&] { return ProbeColour() == kPage; }, 20s)) << "page not shown";
  }

  void TearDown() override {
    game_.reset();
    screen_.reset();
    desktop_.reset();
  }

  // The test's own name, without the desktop's.
  static std::string RowName() {
    std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
    return name.substr(0, name.find('/'));
  }

  // The game's outer top-left corner plus the offsets, at the launch size.
  xwin::Rect Pinned() {
    xwin::Rect host = screen_->Rect(game_->host()).value_or(xwin::Rect{});
    return {host.left + kOffsetX, host.top + kOffsetY, host.left + kOffsetX + kWidth,
            host.top + kOffsetY + kHeight};
  }
  // A point of the page below its text fields.
  std::pair<int, int> Probe() {
    xwin::Rect at = Pinned();
    return {at.left + kWidth / 2, at.top + kHeight - 40};
  }
  std::optional<uint32_t> ProbeColour() {
    auto [x, y] = Probe();
    return screen_->Pixel(x, y);
  }
  xwin::Connection& X() { return screen_->connection(); }

  std::unique_ptr<Desktop> desktop_;
  std::unique_ptr<Screen> screen_;
  std::unique_ptr<GameDouble> game_;
  xwin::WindowId popup_ = 0;
};

TEST_P(OwnedWindowTest, NoFrameNoTaskbarAndExactlyAtTheGamesCornerPlusTheOffsets) {
  // Whatever holds it on the screen is the popup's own size: no frame, no
  // title bar around it.
  xwin::WindowId outer = X().OuterWindow(popup_);
  EXPECT_EQ(X().GetWindowRect(popup_), Pinned());
  if (outer != popup_) {
    EXPECT_EQ(X().GetWindowRect(outer)->width(), kWidth);
    EXPECT_EQ(X().GetWindowRect(outer)->height(), kHeight);
  }
  // Managed (these window managers put it where it asks to go), and kept
  // out of taskbars and pagers.
  EXPECT_FALSE(IsOverrideRedirect(X(), popup_));
  std::vector<std::string> state = NetWmState(X(), popup_);
  for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
    // A manager without the state keeps no taskbar or pager that reads it
    // (sway's writes the property anew with the states it has).
    if (!ManagerSupports(X(), name)) continue;
    EXPECT_NE(std::find(state.begin(), state.end(), name), state.end()) << name;
  }
  // Moving the game: the popup follows to the new corner. (A tiling manager
  // moves only floating windows: there the user floats the game first, and
  // sway moves one only at the user's wish.)
  desktop_->Float(game_->host());
  EXPECT_TRUE(WaitUntil([&] { return screen_->Rect(popup_) == Pinned(); }, 5s));
  xwin::Rect before = *screen_->Rect(game_->host());
  if (!desktop_->Move(game_->host(), 240, 170)) game_->Command("move 240 170");
  EXPECT_TRUE(WaitUntil([&] { return screen_->Rect(game_->host()) != before; }, 5s));
  EXPECT_TRUE(WaitUntil([&] { return screen_->Rect(popup_) == Pinned(); }, 5s));
  EXPECT_TRUE(WaitUntil([&] { return ProbeColour() == kPage; }, 5s));
  // A click on the game raises it (i3 raises a floating window over the
  // others): the page stays over it.
  xwin::Rect host = *screen_->Rect(game_->host());
  ClickAt(X(), host.right - 60, host.bottom - 60);
  std::this_thread::sleep_for(300ms);  // a follower pass or three
  EXPECT_TRUE(WaitUntil([&] { return ProbeColour() == kPage; }, 5s));
}

TEST_P(OwnedWindowTest, AboveTheGameAndBelowOthers) {
  // Raised, however often: the page stays over it.
  for (int round = 0; round < 3; ++round) {
    // From here, and synchronously: a raise still on its way when the next
    // window appears would put the game (and so the popup) over that one.
    Raise(X(), game_->host());
    EXPECT_TRUE(WaitUntil([&] { return ProbeColour() == kPage; }, 5s))
        << "round " << round << std::hex << " " << ProbeColour().value_or(0);
  }
  // Another application's window over the game covers the popup as well.
  {
    xwin::Rect host = *screen_->Rect(game_->host());
    Bystander other(host.left - 40, host.top - 40, host.width() + 80, host.height() + 80,
                    kBystander);
    desktop_->Float(other.window());
    EXPECT_TRUE(WaitUntil([&] { return ProbeColour() == kBystander; }, 5s))
        << std::hex << ProbeColour().value_or(0);
    std::this_thread::sleep_for(300ms);  // a follower pass or three
    EXPECT_EQ(ProbeColour(), kBystander);
  }
  EXPECT_TRUE(WaitUntil([&] { return ProbeColour() == kPage; }, 5s));
  game_->Command("close");
  EXPECT_EQ(game_->WaitProgramExit(), 0);
}

TEST_P(OwnedWindowTest, MinimisedAndRestoredWithTheGame) {
  if (!GetParam().minimise) GTEST_SKIP() << Name(GetParam().kind) << " has no minimised state";
  // Minimised: the page goes with the game; restored: back in place.
  for (int round = 0; round < 2; ++round) {
    Minimise(X(), game_->host());
    EXPECT_TRUE(WaitUntil([&] { return IsHidden(X(), popup_); }, 5s)) << round;
    EXPECT_TRUE(WaitUntil([&] { return ProbeColour() != kPage; }, 5s))
        << round << std::hex << " " << ProbeColour().value_or(0);
    Restore(X(), game_->host());
    EXPECT_TRUE(WaitUntil([&] { return !IsHidden(X(), popup_); }, 5s)) << round;
    EXPECT_TRUE(WaitUntil([&] { return ProbeColour() == kPage; }, 5s)) << round;
    // Where the game is now (openbox may put it back elsewhere).
    EXPECT_TRUE(WaitUntil([&] { return screen_->Rect(popup_) == Pinned(); }, 5s))
        << testing::PrintToString(screen_->Rect(popup_));
  }
  EXPECT_FALSE(IsOverrideRedirect(X(), popup_));
  game_->Command("close");
  EXPECT_EQ(game_->WaitProgramExit(), 0);
}

TEST_P(OwnedWindowTest, StaysWithTheGameThroughAnEveningOfMovesRaisesAndMinimises) {
  if (!GetParam().minimise) GTEST_SKIP() << Name(GetParam().kind) << " has no minimised state";
  // A manager applies a move or a restore a little late now and then; over
  // many of them the popup must stay managed, so that it is still covered
  // and minimised with the game. Paced as a person would go, so that late
  // moves meet the follower's passes.
  const xwin::Rect host = *screen_->Rect(game_->host());
  Bystander other(host.left - 40, host.top - 40, host.width() + 160, host.height() + 160,
                  kBystander);
  desktop_->Float(other.window());
  for (int round = 0; round < 30; ++round) {
    game_->Command("move " + std::to_string(100 + (round % 2) * 37 + round % 7) + " " +
                   std::to_string(100 + (round % 3) * 23));
    EXPECT_TRUE(WaitUntil([&] { return screen_->Rect(popup_) == Pinned(); }, 5s)) << round;
    std::this_thread::sleep_for(20ms);
    Activate(X(), other.window());
    std::this_thread::sleep_for(50ms);
    Activate(X(), game_->host());
    EXPECT_TRUE(WaitUntil([&] { return ProbeColour() == kPage; }, 5s)) << round;
    Minimise(X(), game_->host());
    EXPECT_TRUE(WaitUntil([&] { return IsHidden(X(), popup_); }, 5s)) << round;
    std::this_thread::sleep_for(20ms);
    Restore(X(), game_->host());
    EXPECT_TRUE(WaitUntil([&] { return !IsHidden(X(), popup_); }, 5s)) << round;
    std::this_thread::sleep_for(40ms);
  }
  EXPECT_FALSE(IsOverrideRedirect(X(), popup_));
  // Still with the game: covered by another window, and gone while it is
  // minimised.
  EXPECT_TRUE(WaitUntil([&] { return ProbeColour() == kPage; }, 5s));
  Activate(X(), other.window());
  EXPECT_TRUE(WaitUntil([&] { return ProbeColour() == kBystander; }, 5s))
      << std::hex << ProbeColour().value_or(0);
  Activate(X(), game_->host());
  EXPECT_TRUE(WaitUntil([&] { return ProbeColour() == kPage; }, 5s));
  Minimise(X(), game_->host());
  EXPECT_TRUE(WaitUntil([&] { return IsHidden(X(), popup_); }, 5s));
  EXPECT_TRUE(WaitUntil([&] { return ProbeColour() != kPage; }, 5s))
      << std::hex << ProbeColour().value_or(0);
}

TEST_P(OwnedWindowTest, OverTheFullScreenGame) {
  // As a user's F11 through the window manager; without one the game sizes
  // itself to the screen.
  if (HasWindowManager(X())) {
    Fullscreen(X(), game_->host(), true);
  } else {
    game_->Command("geometry 1600x1200+0+0");
  }
  const xwin::Rect whole{0, 0, 1600, 1200};
  ASSERT_TRUE(WaitUntil([&] { return screen_->Rect(game_->host()) == whole; }, 5s))
      << testing::PrintToString(screen_->Rect(game_->host()));
  EXPECT_TRUE(WaitUntil([&] { return screen_->Rect(popup_) == Pinned(); }, 5s))
      << testing::PrintToString(screen_->Rect(popup_));
  EXPECT_TRUE(WaitUntil([&] { return ProbeColour() == kPage; }, 5s))
      << std::hex << ProbeColour().value_or(0);
  ClickIntoThePageAndBack(*screen_, *game_, Pinned(), GetParam().pressesReachWindows);
  if (HasWindowManager(X())) {
    Fullscreen(X(), game_->host(), false);
    EXPECT_TRUE(WaitUntil([&] { return screen_->Rect(game_->host()) != whole; }, 5s));
    EXPECT_TRUE(WaitUntil([&] { return screen_->Rect(popup_) == Pinned(); }, 5s));
    EXPECT_TRUE(WaitUntil([&] { return ProbeColour() == kPage; }, 5s));
  }
}

TEST_P(OwnedWindowTest, OnTheGamesWorkspaceOnly) {
  if (!GetParam().workspaces) GTEST_SKIP() << Name(GetParam().kind) << " has no workspaces";
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(desktop_->SwitchWorkspace(1)) << round;
    EXPECT_TRUE(WaitUntil([&] { return ProbeColour() != kPage; }, 5s))
        << round << std::hex << " " << ProbeColour().value_or(0);
    ASSERT_TRUE(desktop_->SwitchWorkspace(0)) << round;
    EXPECT_TRUE(WaitUntil([&] { return ProbeColour() == kPage; }, 5s)) << round;
    EXPECT_TRUE(WaitUntil([&] { return screen_->Rect(popup_) == Pinned(); }, 5s)) << round;
  }
}

TEST_P(OwnedWindowTest, FollowsTheGameToAnotherWorkspace) {
  if (!GetParam().workspaces) GTEST_SKIP() << Name(GetParam().kind) << " has no workspaces";
  // Moved as the user asks the manager to: the page goes with the game, off
  // the workspace shown, and is over it where it went.
  if (!desktop_->MoveToWorkspace(game_->host(), 1)) {
    GTEST_SKIP() << "the test moves windows between workspaces through i3's and sway's commands";
  }
  EXPECT_TRUE(WaitUntil([&] { return ProbeColour() != kPage; }, 5s))
      << std::hex << ProbeColour().value_or(0);
  ASSERT_TRUE(desktop_->SwitchWorkspace(1));
  EXPECT_TRUE(WaitUntil([&] { return screen_->Rect(popup_) == Pinned(); }, 5s))
      << testing::PrintToString(screen_->Rect(popup_));
  EXPECT_TRUE(WaitUntil([&] { return ProbeColour() == kPage; }, 5s))
      << std::hex << ProbeColour().value_or(0);
  ASSERT_TRUE(desktop_->SwitchWorkspace(0));
  EXPECT_TRUE(WaitUntil([&] { return ProbeColour() != kPage; }, 5s));
}

TEST_P(OwnedWindowTest, AClickGivesThePageTheKeyboardAndAClickOnTheGameTakesItBack) {
  ClickIntoThePageAndBack(*screen_, *game_, Pinned(), GetParam().pressesReachWindows);
}

// The program's accelerators (Alt with "/" or "?") belong to the loop of its
// own window, which never sees the page's keys: typed into a field of the
// page, they reach that field. (The engine inserts no character typed with
// Alt into a field; the page's own handlers get the keys.)
TEST_P(OwnedWindowTest, AltSlashAndAltQuestionMarkReachThePage) {
  ClickAt(X(), Pinned().left + 60, Pinned().top + 25);
  if (!GetParam().pressesReachWindows) ChooseTheFirstField(X(), game_->host());
  auto reported = [&](const std::string& text) {
    return game_->WaitForLog({"\"msg\":74,\"wparam\":206", "\"" + Hex(text) + "\""}, 10s)
        .has_value();
  };
  ASSERT_TRUE(reported("focus:a"));
  TypeChord(X(), {"Alt_L"}, "slash");
  EXPECT_TRUE(reported("alt:/"));
  TypeChord(X(), {"Alt_L", "Shift_L"}, "slash");
  EXPECT_TRUE(reported("alt:?"));
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, OwnedWindowTest,
    testing::Values(DesktopCase{DesktopKind::kBare, true, false},
                    DesktopCase{DesktopKind::kOpenbox}, DesktopCase{DesktopKind::kXfwm4},
                    DesktopCase{DesktopKind::kMutter}, DesktopCase{DesktopKind::kKwin},
                    DesktopCase{DesktopKind::kIcewm}, DesktopCase{DesktopKind::kFluxbox},
                    DesktopCase{DesktopKind::kI3, false},
                    // sway has no minimised state: the game asking to be
                    // iconified stays as it was (WM_STATE Normal, shown).
                    DesktopCase{DesktopKind::kSway,
                                false,
                                true,
                                {{"NoFrameNoTaskbarAndExactlyAtTheGamesCornerPlusTheOffsets",
                                  "once the user floats the game and moves it, sway raises the "
                                  "game over the popup: sway 1.7 raises a floating window only by "
                                  "focusing it, and the game keeps the focus"}},
                                false}),
    [](const auto& param) { return std::string(Name(param.param.kind)); });

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// ------------------------------------------------------------- Wayland

std::string LaunchArgument(const std::string& offsets, const std::string& url) {
  return offsets + "[cef]" + std::to_string(kWidth) + "[cef]" + std::to_string(kHeight) +
         "[cef]20481[cef]" + url + "[cef]";
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The environment of every WebKit web process below pid.
std::vector<std::string> WebProcessEnvironments(pid_t ancestor) {
  namespace fs = std::filesystem;
  auto parentOf = [](pid_t pid) -> pid_t {
    std::string stat = ReadText("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    rest >> state >> parent;
    return parent;
  };
  std::vector<std::string> environments;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    pid_t pid = std::stoi(name);
    if (ReadText("/proc/" + name + "/comm").rfind("WebKitWebProces", 0) != 0) continue;
    bool below = false;
    for (pid_t up = parentOf(pid); up > 1 && !below; up = parentOf(up)) below = up == ancestor;
    if (below) environments.push_back(ReadText("/proc/" + name + "/environ"));
  }
  return environments;
}

bool HasVariable(const std::string& environ, const std::string& entry) {
  return ("\0" + environ).find(std::string("\0", 1) + entry) != std::string::npos;
}

TEST(WaylandSessionTest, ThePopupIsAnXWindowOverTheGameAndEndsWithIt) {
  Desktop desktop(DesktopKind::kWeston);
  ASSERT_EQ(desktop.error(), "");
  ASSERT_NE(getenv("WAYLAND_DISPLAY"), nullptr);
  Screen screen;
  // GTK would take the Wayland display given both.
  GameDouble game({"--host-geometry", "640x480+100+100", "--offset",
                   std::to_string(kOffsetX) + "," + std::to_string(kOffsetY), "--size",
                   std::to_string(kWidth) + "," + std::to_string(kHeight), "--url",
                   FixtureUrl("solid.html"), "--env", "GDK_BACKEND=wayland"});
  std::optional<pid_t> program = LaunchedPid(game);
  ASSERT_TRUE(program);
  xwin::WindowId popup = screen.WaitForWindow("SKYLUME");
  ASSERT_NE(popup, 0u) << testing::PrintToString(game.Log());
  auto pinned = [&] {
    xwin::Rect host = screen.Rect(game.host()).value_or(xwin::Rect{});
    return xwin::Rect{host.left + kOffsetX, host.top + kOffsetY, host.left + kOffsetX + kWidth,
                      host.top + kOffsetY + kHeight};
  };
  // weston places managed X windows itself; the popup ends up where the
  // game's corner and the offsets say all the same.
  EXPECT_TRUE(WaitUntil([&] { return screen.Rect(popup) == pinned(); }, 10s))
      << testing::PrintToString(screen.Rect(popup)) << " "
      << testing::PrintToString(screen.Rect(game.host()));
  // The web processes are X clients as well.
  std::vector<std::string> environments;
  EXPECT_TRUE(WaitUntil(
      [&] {
        environments = WebProcessEnvironments(*program);
        return !environments.empty();
      },
      10s));
  for (const std::string& environ : environments) {
    EXPECT_TRUE(HasVariable(environ, "GDK_BACKEND=x11"));
    EXPECT_FALSE(HasVariable(environ, "WAYLAND_DISPLAY="));
  }
  game.Command("close");
  EXPECT_EQ(game.WaitProgramExit(), 0);
}

TEST(WaylandSessionTest, WithoutAnXDisplayItSaysSoAndExitsWithOne) {
  Desktop desktop(DesktopKind::kWeston);
  ASSERT_EQ(desktop.error(), "");
  // A Wayland display only (the Desktop puts DISPLAY back afterwards).
  unsetenv("DISPLAY");
  setenv("GDK_BACKEND", "wayland", 1);
  std::string log = std::filesystem::temp_directory_path() /
                    ("skylume-nodisplay-" + std::to_string(getpid()) + ".txt");
  Process program({"/bin/sh", "-c",
                   "exec '" + BinDir() + "/skylume' '" + LaunchArgument("0[cef]0", "about:blank") +
                       "' 2>'" + log + "'"});
  std::optional<int> code = program.Wait(20s);
  unsetenv("GDK_BACKEND");
  EXPECT_EQ(code, 1);
  EXPECT_NE(ReadText(log).find("skylume: cannot open the X display"), std::string::npos)
      << ReadText(log);
  std::filesystem::remove(log);
}

// ---------------------------------------------------------- coordinates

struct HostPlace {
  int x, y;                  // the game's window, no window manager: its outer corner
  int expectedX, expectedY;  // the popup's corner read back
};

struct CoordinateCase {
  const char* label;
  std::string offsets;  // the launch argument's first two fields, as the game wrote them
  std::vector<HostPlace> hosts;
  std::vector<std::string> screens = {"1600x1200x24"};
};

class CoordinateTest : public testing::TestWithParam<CoordinateCase> {};

TEST_P(CoordinateTest, PopupIsAtTheGamesCornerPlusTheOffsetsClampedToWhatX11Addresses) {
  const CoordinateCase& c = GetParam();
  Desktop desktop(DesktopKind::kBare, c.screens);
  ASSERT_EQ(desktop.error(), "");
  Screen screen;
  const HostPlace& first = c.hosts.front();
  GameDouble game({"--host-geometry",
                   "640x480" + std::string(first.x < 0 ? "" : "+") + std::to_string(first.x) +
                       (first.y < 0 ? "" : "+") + std::to_string(first.y),
                   "--launch-arg", LaunchArgument(c.offsets, FixtureUrl("solid.html"))});
  xwin::WindowId popup = screen.WaitForWindow("SKYLUME");
  ASSERT_NE(popup, 0u);
  PositionRecorder recorder(popup);
  std::set<std::pair<int, int>> expected;
  for (const HostPlace& host : c.hosts) {
    expected.insert({host.expectedX, host.expectedY});
    game.Command("move " + std::to_string(host.x) + " " + std::to_string(host.y));
    ASSERT_TRUE(WaitUntil([&] { return screen.Rect(game.host())->left == host.x; }, 5s));
    ASSERT_EQ(screen.Rect(game.host())->top, host.y);
    xwin::Rect want{host.expectedX, host.expectedY, host.expectedX + kWidth,
                    host.expectedY + kHeight};
    EXPECT_TRUE(WaitUntil([&] { return screen.Rect(popup) == want; }, 5s))
        << host.x << "," << host.y << ": " << testing::PrintToString(screen.Rect(popup));
  }
  // The game moves it anywhere, with any 32-bit point.
  for (auto [x, y, atX, atY] : {std::tuple{INT32_MAX, INT32_MIN, 32767, -32768},
                                std::tuple{-40000, 40000, -32768, 32767}}) {
    std::string payload;
    for (int32_t value : {x, y}) {
      payload.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    game.Command("framemove-hex " + Hex(payload));
    EXPECT_TRUE(WaitUntil([&] { return recorder.Saw(atX, atY); }, 5s)) << x << "," << y;
    expected.insert({atX, atY});
  }
  // Nowhere else, ever: no wrapped position on the way.
  for (const auto& position : recorder.Positions()) {
    EXPECT_TRUE(expected.count(position)) << position.first << "," << position.second;
  }
  game.Command("close");
  EXPECT_EQ(game.WaitProgramExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CoordinateTest,
    testing::Values(
        // Offsets past 32 bits, which the parser caps at INT32_MAX / INT32_MIN.
        CoordinateCase{"int32_max_offsets",
                       "99999999999[cef]99999999999",
                       {{100, 100, 32767, 32767}, {-300, -200, 32767, 32767}}},
        CoordinateCase{"int32_min_offsets",
                       "-99999999999[cef]-2147483648",
                       {{100, 100, -32768, -32768}, {5000, 4000, -32768, -32768}}},
        CoordinateCase{"negative_and_off_screen_hosts",
                       "20[cef]30",
                       {{-300, -200, -280, -170},        // partly off, above and left
                        {-1000, -900, -980, -870},       // wholly off
                        {1500, 1100, 1520, 1130},        // partly off, below and right
                        {5000, 4000, 5020, 4030},        // wholly off
                        {32700, 32700, 32720, 32730},    // near the largest position
                        {32760, 32750, 32767, 32767}}},  // past it
        CoordinateCase{"sums_past_sixteen_bits",
                       "-20[cef]100",
                       {{-32760, 32700, -32768, 32767}, {32000, -32768, 31980, -32668}}},
        // Two screens side by side (Xinerama): the game on the second one,
        // then across both.
        CoordinateCase{"second_screen",
                       "20[cef]30",
                       {{1100, 100, 1120, 130}, {900, 200, 920, 230}},
                       {"1024x768x24", "1024x768x24"}}),
    [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// --------------------------------------------------------------- HiDPI

struct ScaleCase {
  const char* label;
  std::vector<std::string> environment;  // the program's, NAME=VALUE
  int xsettingsScale;                    // Gdk/WindowScalingFactor from XSETTINGS; 0: none
  // The page's CSS viewport and devicePixelRatio, as it reports them.
  const char* view;
};

void PrintTo(const ScaleCase& c, std::ostream* out) { *out << c.label; }

class ScaleTest : public testing::TestWithParam<ScaleCase> {};

TEST_P(ScaleTest, ThePopupIsTheLaunchSizeInDevicePixelsAndThePageFillsIt) {
  const ScaleCase& c = GetParam();
  Desktop desktop(DesktopKind::kBare);
  ASSERT_EQ(desktop.error(), "");
  std::unique_ptr<Process> settings;
  // Side by side in PID namespaces that share /tmp: a pid names no file alone.
  const TempDir settingsDir("skylume-xsettings");
  const std::string settingsFile = settingsDir / "xsettingsd.conf";
  if (c.xsettingsScale != 0) {
    // As a desktop's settings daemon sets it.
    std::ofstream(settingsFile) << "Gdk/WindowScalingFactor " << c.xsettingsScale << "\n";
    settings = std::make_unique<Process>(
        std::vector<std::string>{"/usr/bin/xsettingsd", "-c", settingsFile});
    Screen probe;
    Display* d = probe.connection().display();
    Atom selection = XInternAtom(d, "_XSETTINGS_S0", False);
    ASSERT_TRUE(WaitUntil([&] { return XGetSelectionOwner(d, selection) != 0; }, 10s));
  }
  Screen screen;
  std::vector<std::string> args{
      "--host-geometry", "640x480+100+100",
      "--offset",        std::to_string(kOffsetX) + "," + std::to_string(kOffsetY),
      "--size",          std::to_string(kWidth) + "," + std::to_string(kHeight),
      "--url",           FixtureUrl("desktop/quadrants.html")};
  for (const std::string& variable : c.environment) {
    args.push_back("--env");
    args.push_back(variable);
  }
  GameDouble game(args);
  xwin::WindowId popup = screen.WaitForWindow("SKYLUME");
  ASSERT_NE(popup, 0u);
  // The page's own view: its CSS size is the popup's divided by the scale.
  std::string view = c.view;
  EXPECT_TRUE(game.WaitForLog({"\"msg\":74,\"wparam\":206", "\"" + Hex(view) + "\""}, 15s))
      << view << " " << testing::PrintToString(game.Log());
  auto pinnedAt = [&](int left, int top) {
    return xwin::Rect{left, top, left + kWidth, top + kHeight};
  };
  // Device pixels: each quadrant is exactly a quarter of the popup, up to its
  // edges, at the game's corner plus the offsets.
  auto fills = [&](int left, int top) {
    const int midX = left + kWidth / 2, midY = top + kHeight / 2;
    const std::pair<std::pair<int, int>, uint32_t> points[] = {
        {{left, top}, 0xff0000},  {{midX - 1, midY - 1}, 0xff0000},
        {{midX, top}, 0x00ff00},  {{left + kWidth - 1, midY - 1}, 0x00ff00},
        {{left, midY}, 0x0000ff}, {{midX - 1, top + kHeight - 1}, 0x0000ff},
        {{midX, midY}, 0xffff00}, {{left + kWidth - 1, top + kHeight - 1}, 0xffff00},
    };
    for (const auto& [at, colour] : points) {
      if (screen.Pixel(at.first, at.second) != colour) return false;
    }
    // Nothing of the page past its edges.
    for (auto [x, y] : {std::pair{left + kWidth, top}, std::pair{left, top + kHeight}}) {
      std::optional<uint32_t> outside = screen.Pixel(x, y);
      if (outside == 0xff0000u || outside == 0x00ff00u || outside == 0x0000ffu ||
          outside == 0xffff00u) {
        return false;
      }
    }
    return true;
  };
  const int left = 100 + kOffsetX, top = 100 + kOffsetY;
  EXPECT_TRUE(WaitUntil([&] { return screen.Rect(popup) == pinnedAt(left, top); }, 10s))
      << testing::PrintToString(screen.Rect(popup));
  EXPECT_TRUE(WaitUntil([&] { return fills(left, top); }, 10s));
  // The game's own moves and the follower's are in device pixels too.
  game.Command("move 300 250");
  EXPECT_TRUE(
      WaitUntil([&] { return screen.Rect(popup) == pinnedAt(300 + kOffsetX, 250 + kOffsetY); }, 5s))
      << testing::PrintToString(screen.Rect(popup));
  EXPECT_TRUE(WaitUntil([&] { return fills(300 + kOffsetX, 250 + kOffsetY); }, 5s));
  PositionRecorder recorder(popup);
  game.Command("framemove 401 503");
  EXPECT_TRUE(WaitUntil([&] { return recorder.Saw(401, 503); }, 5s));
  game.Command("close");
  EXPECT_EQ(game.WaitProgramExit(), 0);
  settings.reset();
}

INSTANTIATE_TEST_SUITE_P(
    Scales, ScaleTest,
    testing::Values(ScaleCase{"gdk_scale_2", {"GDK_SCALE=2"}, 0, "view=150x100 dpr=2"},
                    // The text scale: the engine zooms the page by it, the
                    // device pixel ratio stays 1.
                    ScaleCase{"gdk_dpi_scale_1_5", {"GDK_DPI_SCALE=1.5"}, 0, "view=200x133 dpr=1"},
                    ScaleCase{"xsettings_scale_2", {}, 2, "view=150x100 dpr=2"},
                    ScaleCase{
                        "gdk_scale_2_over_xsettings_3", {"GDK_SCALE=2"}, 3, "view=150x100 dpr=2"}),
    [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace e2e
