// The switches the program appends for the engine, and the "url" switch, seen
// from the page the running view shows.
#include <gtest/gtest.h>

#include <string>

#include "Harness.h"

namespace e2e {
namespace {

// The page's report, as the game's log shows it ("" before it came).
std::string Report(const GameDouble& game) {
  for (const auto& line : game.Log()) {
    std::string text = CopyDataText(line);
    if (text.rfind("{\"page\":", 0) == 0) return text;
  }
  return "";
}

TEST(SwitchesTest, TheUrlSwitchWinsOverTheStartAddressAndTheEngineSwitchesHold) {
  // The launch argument names one page, the switch another.
  GameDouble game({"--url", FixtureUrl("client/plain.html"), "--",
                   "--url=" + FixtureUrl("client/switches.html")});
  ASSERT_TRUE(WaitUntil([&] { return !Report(game).empty(); }, 20s))
      << "the page named by the switch never reported";
  const std::string report = Report(game);
  std::printf("page report: %s\n", report.c_str());
  EXPECT_NE(report.find("\"page\":\"switches\""), std::string::npos);
  // disable-web-security: a file page reads its neighbour.
  EXPECT_NE(report.find("\"neighbour\":true"), std::string::npos);
  // enable-webgl.
  EXPECT_NE(report.find("\"webgl\":true"), std::string::npos);
}

}  // namespace
}  // namespace e2e
