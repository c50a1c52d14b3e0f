// The popup as a window owned by the game's, on desktops as people run them:
// no window manager, openbox, xfwm4 compositing, and a Wayland session where
// the game is an X client of XWayland. Each case has its own X server.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <fstream>
#include <set>

#include "Desktop.h"
#include "Harness.h"

namespace e2e {
namespace {

constexpr uint32_t kPage = 0x12ab34;       // the fixture's background
constexpr uint32_t kBystander = 0xd01010;  // another application's window
constexpr int kOffsetX = 20, kOffsetY = 30, kWidth = 300, kHeight = 200;

class OwnedWindowTest : public testing::TestWithParam<DesktopKind> {
 protected:
  void SetUp() override {
    desktop_ = std::make_unique<Desktop>(GetParam());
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
  if (!IsOverrideRedirect(X(), popup_)) {
    // Managed: the window manager keeps it out of taskbars and pagers.
    std::vector<std::string> state = NetWmState(X(), popup_);
    for (const char* name : {"_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"}) {
      EXPECT_NE(std::find(state.begin(), state.end(), name), state.end()) << name;
    }
  }
  // Moving the game: the popup follows to the new corner.
  xwin::Rect before = *screen_->Rect(game_->host());
  game_->Command("move 240 170");
  EXPECT_TRUE(WaitUntil([&] { return screen_->Rect(game_->host()) != before; }, 5s));
  EXPECT_TRUE(WaitUntil([&] { return screen_->Rect(popup_) == Pinned(); }, 5s));
  EXPECT_TRUE(WaitUntil([&] { return ProbeColour() == kPage; }, 5s));
}

TEST_P(OwnedWindowTest, AboveTheGameBelowOthersAndMinimisedWithIt) {
  // Raised, however often: the page stays over it.
  for (int round = 0; round < 3; ++round) {
    game_->Command("raise");
    EXPECT_TRUE(WaitUntil([&] { return ProbeColour() == kPage; }, 5s))
        << "round " << round << std::hex << " " << ProbeColour().value_or(0);
  }
  // Another application's window over the game covers the popup as well.
  {
    xwin::Rect host = *screen_->Rect(game_->host());
    Bystander other(host.left - 40, host.top - 40, host.width() + 80, host.height() + 80,
                    kBystander);
    EXPECT_TRUE(WaitUntil([&] { return ProbeColour() == kBystander; }, 5s))
        << std::hex << ProbeColour().value_or(0);
    std::this_thread::sleep_for(300ms);  // a follower pass or three
    EXPECT_EQ(ProbeColour(), kBystander);
  }
  EXPECT_TRUE(WaitUntil([&] { return ProbeColour() == kPage; }, 5s));
  // Minimised: the page goes with the game; restored: back in place.
  for (int round = 0; round < 2; ++round) {
    Minimise(X(), game_->host());
    EXPECT_TRUE(WaitUntil([&] { return !screen_->IsMapped(popup_); }, 5s)) << round;
    EXPECT_TRUE(WaitUntil([&] { return ProbeColour() != kPage; }, 5s))
        << round << std::hex << " " << ProbeColour().value_or(0);
    Restore(X(), game_->host());
    EXPECT_TRUE(WaitUntil([&] { return screen_->IsMapped(popup_); }, 5s)) << round;
    EXPECT_TRUE(WaitUntil([&] { return ProbeColour() == kPage; }, 5s)) << round;
    // Where the game is now (openbox may put it back elsewhere).
    EXPECT_EQ(screen_->Rect(popup_), Pinned());
  }
  game_->Command("close");
  EXPECT_EQ(game_->WaitProgramExit(), 0);
}

TEST_P(OwnedWindowTest, AClickGivesThePageTheKeyboardAndAClickOnTheGameTakesItBack) {
  xwin::Rect at = Pinned();
  auto fieldA = std::pair{at.left + 60, at.top + 25};
  // What the page reported with PostClientString (WM_COPYDATA, wParam 206,
  // dwData 400), from the game's log.
  auto reports = [&] {
    std::vector<std::string> texts;
    for (const std::string& line : game_->Log()) {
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
  ClickAt(X(), fieldA.first, fieldA.second);
  ASSERT_TRUE(reported("focus:a")) << testing::PrintToString(reports());
  TypeText(X(), "hello");
  TypeKeys(X(), {"Tab"});
  TypeText(X(), "world");
  TypeKeys(X(), {"Return"});
  EXPECT_TRUE(reported("b=hello|world")) << testing::PrintToString(reports());

  // Back into the game: its keys are its own.
  xwin::Rect host = *screen_->Rect(game_->host());
  ClickAt(X(), host.right - 60, host.bottom - 60);
  if (HasWindowManager(X())) {
    EXPECT_TRUE(WaitUntil([&] { return KeyboardFocus(X()) == game_->host(); }, 5s));
  }
  TypeText(X(), "zz");
  // And into the page again: the fields hold what was typed there only.
  ClickAt(X(), fieldA.first, fieldA.second);
  ASSERT_TRUE(WaitUntil(
      [&] {
        std::vector<std::string> all = reports();
        return std::count(all.begin(), all.end(), "focus:a") == 2;
      },
      10s))
      << testing::PrintToString(reports());
  TypeKeys(X(), {"Return"});
  EXPECT_TRUE(reported("a=hello|world")) << testing::PrintToString(reports());
}

INSTANTIATE_TEST_SUITE_P(Desktops, OwnedWindowTest,
                         testing::Values(DesktopKind::kBare, DesktopKind::kOpenbox,
                                         DesktopKind::kXfwm4),
                         [](const auto& param) { return std::string(Name(param.param)); });

}  // namespace
}  // namespace e2e
