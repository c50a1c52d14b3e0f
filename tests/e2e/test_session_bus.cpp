// Nothing the program starts outlives it: not its web processes, and no
// session bus or accessibility daemons it would have started itself, with
// the session bus a session gives it or with none at all.
#include <gtest/gtest.h>
// Xlib after the test framework.
#include <X11/Xlib.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "Harness.h"
#include "SessionBus.h"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Reaps what came to this process and has ended, but never a child it
// waits for itself.
void ReapOrphans(pid_t keep) {
  for (;;) {
    siginfo_t info{};
    if (waitid(P_ALL, 0, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == 0) return;
    if (info.si_pid == keep) return;
    waitpid(info.si_pid, nullptr, 0);
  }
}

struct BusCase {
  const char* label;
  bool sessionBus;
};

class AfterTheProgramTest : public testing::TestWithParam<BusCase> {};

TEST_P(AfterTheProgramTest, NothingItStartedIsLeft) {
  // What the program's tree leaves behind comes to this process, not to
  // init, so it can be found.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  TempDir dir("skylume-e2e-after");
  fs::create_directories(dir.path() / "bin");
  fs::create_directories(dir.path() / "runtime");
  // A dbus-launch that leaves a process behind, as the real one leaves a
  // bus; GDBus finds it on PATH. (libdbus runs the installed one, which the
  // process check below catches where dbus-x11 is installed.)
  const std::string marker = dir / "dbus-launch-ran";
  const std::string launcher = dir / "bin/dbus-launch";
  std::ofstream(launcher) << "#!/bin/sh\n: > '" << marker
                          << "'\nsetsid sleep 60 </dev/null >/dev/null 2>&1 &\nexit 1\n";
  chmod(launcher.c_str(), 0755);

  std::optional<test_support::SessionBus> bus;
  std::vector<std::string> environment = {"PATH=" + (dir / "bin") + ":" + std::getenv("PATH"),
                                          "XDG_RUNTIME_DIR=" + (dir / "runtime"),
                                          "AT_SPI_BUS_ADDRESS"};
  if (GetParam().sessionBus) {
    bus.emplace();
    environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address());
  } else {
    environment.push_back("DBUS_SESSION_BUS_ADDRESS");  // none: the program decides
  }
  const pid_t busDaemon = bus ? bus->daemon() : -1;
  auto left = [&] {
    ReapOrphans(busDaemon);
    std::vector<pid_t> session = bus ? test_support::Descendants(busDaemon) : std::vector<pid_t>{};
    std::vector<pid_t> found;
    for (pid_t pid : test_support::Descendants(getpid())) {
      if (pid == busDaemon || std::find(session.begin(), session.end(), pid) != session.end()) {
        continue;
      }
      found.push_back(pid);
    }
    return found;
  };
  auto running = [&](const std::vector<pid_t>& pids, const std::string& name) {
    return std::any_of(pids.begin(), pids.end(),
                       [&](pid_t pid) { return test_support::CommandName(pid) == name; });
  };

  Screen screen;
  const xwin::WindowId root = DefaultRootWindow(screen.connection().display());
  const std::string rootBus = screen.Property(root, "AT_SPI_BUS");
  {
    GameDouble game(
        {"--host-geometry", "640x480+0+0", "--size", "300,200", "--url", FixtureUrl("solid.html")},
        environment);
    const std::optional<pid_t> program = LaunchedPid(game);
    ASSERT_TRUE(program);
    ASSERT_NE(screen.WaitForWindow("SKYLUME"), 0u);
    EXPECT_TRUE(WaitUntil(
        [&] { return running(test_support::Descendants(*program), "WebKitWebProces"); }, 20s))
        << "the page never got its web process";
    if (bus) {
      // Where the session has a bus, the program uses its accessibility.
      EXPECT_TRUE(WaitUntil(
          [&] { return running(test_support::Descendants(busDaemon), "at-spi-bus-laun"); }, 20s))
          << "the program never asked the session for its accessibility bus";
    }
    game.Command("close");
    EXPECT_EQ(game.WaitProgramExit(20s), 0);
  }

  std::vector<pid_t> remaining;
  EXPECT_TRUE(WaitUntil(
      [&] {
        remaining = left();
        return remaining.empty();
      },
      15s, 50ms))
      << [&] {
           std::string names;
           for (pid_t pid : remaining) {
             names += std::to_string(pid) + " " + test_support::CommandName(pid) + "\n";
           }
           return "still running:\n" + names;
         }();
  EXPECT_FALSE(fs::exists(marker)) << "the program's tree ran dbus-launch";
  // No accessibility bus of its own announced to later programs.
  EXPECT_EQ(screen.Property(root, "AT_SPI_BUS"), rootBus);
}

INSTANTIATE_TEST_SUITE_P(Buses, AfterTheProgramTest,
                         testing::Values(BusCase{"without_a_session_bus", false},
                                         BusCase{"with_the_sessions_bus", true}),
                         [](const auto& param) { return std::string(param.param.label); });

}  // namespace
}  // namespace e2e
