// Child processes for tests: started with posix_spawn, waited for with a
// bound, killed if still running when the test lets go of them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace test_support {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Polls until pred holds or the time is up.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = 5ms);

struct ProcessOptions {
  std::string cwd;
  // A pipe to the child's stdin, for Write.
  bool pipeStdin = false;
  // Changes to the environment the child inherits: "NAME=value" sets,
  // a bare "NAME" removes.
  std::vector<std::string> environment;
  // Appends the child's stderr (and its children's) to this file.
  std::string stderrPath;
  // Reads nothing and writes nowhere (stdin, stdout and stderr on /dev/null).
  bool quiet = false;
  // What its descendants leave behind comes to it rather than to this
  // process (a daemon that starts others, as a bus activates services).
  bool subreaper = false;
};

class Process {
 public:
  explicit Process(const std::vector<std::string>& argv, ProcessOptions options = {});
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  pid_t pid() const { return pid_; }
  // Exit code (or 128+signal) once it ended within timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  bool Running();
  // Whether all of text went into the pipe.
  bool Write(const std::string& text);
  void CloseStdin();
  void Kill();

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  std::optional<int> status_;
};

// The environment of this process with the changes applied, as posix_spawn
// takes it.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes);

// A process as /proc/PID/stat shows it.
struct ProcessInfo {
  pid_t pid;
  pid_t parent;
  char state;
  std::string name;
};
// Every process in /proc, zombies included.
std::vector<ProcessInfo> Processes();

// Pids of every live descendant of parent (zombies count as gone).
std::vector<pid_t> Descendants(pid_t parent);

// A process's command name (/proc/PID/comm), empty once it is gone.
std::string CommandName(pid_t pid);

}  // namespace test_support
