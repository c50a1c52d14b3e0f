// When a browser's web process dies: loaded again, or the error document
// when the same browser's process died within the repeat window.
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "RenderProcessRecovery.h"

namespace {

using Action = RenderProcessRecovery::Action;
using Clock = RenderProcessRecovery::Clock;
using std::chrono::milliseconds;

struct Death {
  int browser;
  milliseconds at;  // since the first
  Action expected;
};

struct RecoveryCase {
  const char* label;
  std::vector<Death> deaths;
};

class RecoveryTest : public testing::TestWithParam<RecoveryCase> {};

TEST_P(RecoveryTest, DecidesEachDeath) {
  RenderProcessRecovery recovery;
  const Clock::time_point start{};
  for (const Death& death : GetParam().deaths) {
    EXPECT_EQ(recovery.OnTerminated(death.browser, start + death.at), death.expected)
        << "browser " << death.browser << " at " << death.at.count() << " ms";
  }
}

constexpr milliseconds kWindow =
    std::chrono::duration_cast<milliseconds>(RenderProcessRecovery::kRepeatWindow);

INSTANTIATE_TEST_SUITE_P(
    Deaths, RecoveryTest,
    testing::Values(RecoveryCase{"first_reloads", {{1, milliseconds(0), Action::kReload}}},
                    RecoveryCase{"second_within_the_window_shows_the_error",
                                 {{1, milliseconds(0), Action::kReload},
                                  {1, kWindow - milliseconds(1), Action::kShowError}}},
                    RecoveryCase{
                        "second_after_the_window_reloads",
                        {{1, milliseconds(0), Action::kReload}, {1, kWindow, Action::kReload}}},
                    // Each death counts from the one before: the error document's own
                    // process dying shortly after shows it again, never a reload loop.
                    RecoveryCase{"every_quick_death_after_the_first_shows_the_error",
                                 {{1, milliseconds(0), Action::kReload},
                                  {1, milliseconds(500), Action::kShowError},
                                  {1, milliseconds(1000), Action::kShowError},
                                  {1, milliseconds(1000) + kWindow, Action::kReload}}},
                    // A popup shares its opener's process: both die at once, each is
                    // loaded again once.
                    RecoveryCase{"browsers_count_apart",
                                 {{1, milliseconds(0), Action::kReload},
                                  {2, milliseconds(0), Action::kReload},
                                  {2, milliseconds(100), Action::kShowError},
                                  {1, milliseconds(100), Action::kShowError}}}),
    [](const auto& param) { return std::string(param.param.label); });

TEST(RecoveryForgetTest, AClosedBrowserIsForgotten) {
  RenderProcessRecovery recovery;
  const Clock::time_point start{};
  EXPECT_EQ(recovery.OnTerminated(7, start), Action::kReload);
  recovery.Forget(7);
  EXPECT_EQ(recovery.OnTerminated(7, start + milliseconds(1)), Action::kReload);
}

}  // namespace
