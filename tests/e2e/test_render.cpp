// The page on screen whatever way WebKit renders it: environment switches
// that users and distributions set against GPU driver faults, and the
// acceleration the program picks. What a person sees is checked, in pixels.
#include <gtest/gtest.h>

#include "Harness.h"

namespace e2e {
namespace {

struct RenderCase {
  const char* label;
  std::vector<std::string> env;  // NAME=VALUE for the program
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.label; }

class RenderTest : public testing::TestWithParam<RenderCase> {};

// The fixture's left half is the page's own colour, its right half a WebGL
// canvas cleared to another (red where WebGL is missing).
constexpr uint32_t kPageColour = 0x12ab34;
constexpr uint32_t kWebGlColour = 0x3366cc;

TEST_P(RenderTest, ThePageItsWebGlAndItsTitleShow) {
  std::vector<std::string> args = {
      "--host-geometry", "640x480+100+100", "--offset", "20,30",
      "--size",          "300,200",         "--url",    FixtureUrl("render/page.html")};
  for (const std::string& entry : GetParam().env) {
    args.push_back("--env");
    args.push_back(entry);
  }
  GameDouble game(args);
  Screen screen;
  const xwin::WindowId popup = screen.WaitForWindow("SKYLUME");
  ASSERT_NE(popup, 0u);
  const xwin::Rect host = screen.Rect(game.host()).value_or(xwin::Rect{});
  const int left = host.left + 20, top = host.top + 30;
  ASSERT_TRUE(WaitUntil(
      [&] {
        return screen.Rect(popup) == xwin::Rect{left, top, left + 300, top + 200};
      },
      5s));
  const auto pixel = [&](int x, int y) { return screen.Pixel(left + x, top + y).value_or(0); };
  EXPECT_TRUE(WaitUntil([&] { return pixel(75, 100) == kPageColour; }, 15s))
      << std::hex << pixel(75, 100);
  EXPECT_TRUE(WaitUntil([&] { return pixel(225, 100) == kWebGlColour; }, 15s))
      << std::hex << pixel(225, 100);
  // The title where it has always been: a child window of the popup.
  EXPECT_TRUE(WaitUntil(
      [&] { return screen.ChildNames(popup) == std::vector<std::string>{"Render Title"}; }, 10s));
  EXPECT_EQ(screen.Property(popup, "_NET_WM_NAME"), "skylume");
  game.Command("close");
  EXPECT_EQ(game.WaitProgramExit(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, RenderTest,
    testing::Values(RenderCase{"as_the_machine_has_it", {}},
                    RenderCase{"without_compositing_mode", {"WEBKIT_DISABLE_COMPOSITING_MODE=1"}},
                    RenderCase{"without_dmabuf_renderer", {"WEBKIT_DISABLE_DMABUF_RENDERER=1"}},
                    RenderCase{"acceleration_never", {"SKYLUME_ACCELERATION=never"}},
                    RenderCase{"acceleration_always", {"SKYLUME_ACCELERATION=always"}}),
    [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace e2e
