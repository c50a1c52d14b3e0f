// Starting the program, and learning about its end (and about signals that
// end the game double) through a self-pipe that the event loop polls.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace gamedouble {

// What the self-pipe carried since the last Drain.
struct Wakeups {
  bool child = false;      // SIGCHLD
  bool terminate = false;  // SIGTERM, SIGINT, SIGHUP
  bool quit = false;       // PostQuit
};

class Wakeup {
 public:
  // Installs the signal handlers; once per process.
  static bool Install(std::string* error);
  static int fd();
  static Wakeups Drain();
  // From any thread: a quit command came up in the command order.
  static void PostQuit();
};

struct LaunchRequest {
  std::string program;
  std::vector<std::string> argv;
  std::string cwd;               // empty: inherited
  std::vector<std::string> env;  // NAME=VALUE overrides
  bool stdoutToStderr = false;   // keeps a log on stdout clean
};

// "skylume" in the directory of the running executable.
std::string ProgramNextToSelf();

// environ with each NAME=VALUE of overrides replacing or adding NAME.
std::vector<std::string> MergeEnvironment(char** environment,
                                          const std::vector<std::string>& overrides);

// The child's pid, or nothing with a reason.
std::optional<pid_t> Launch(const LaunchRequest& request, std::string* error);

}  // namespace gamedouble
