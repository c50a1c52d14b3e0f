// Ending every process of the program's own image name, this one included.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// Ids of the processes whose image name (the name the kernel reports in
// /proc/PID/comm) equals name byte for byte, in the snapshot's order.
std::vector<pid_t> ListProcessesNamed(std::string_view name, const std::string& procRoot = "/proc");

// Collects every match first, then terminates them in order: others with
// SIGKILL, this process by calling beforeLeaving and leaving at once with
// exit code 0, which ends the sweep there. This process's own children are
// passed over: they are StoppedChildren's; so are the spared ones (other
// overlays that still serve a game of their own).
void TerminateNamedProcesses(std::string_view name, const std::function<void()>& beforeLeaving = {},
                             std::span<const pid_t> spared = {});

// Ids of the processes whose parent is parent.
std::vector<pid_t> ListChildProcesses(pid_t parent, const std::string& procRoot = "/proc");

// The sweep's first step: this process's children (the engine's web and
// network processes, whose names are not the program's), stopped. A page
// busy in a loop would otherwise go on sending to the game after the program
// has ended; once constructed, none of them runs again unless resumed. Each
// is held by a pidfd, so no signal can reach a process that took over a
// reaped one's id.
class StoppedChildren {
 public:
  // Stops every child, waiting up to limit until each has stopped.
  explicit StoppedChildren(std::chrono::milliseconds limit);
  ~StoppedChildren();  // kills those still held
  StoppedChildren(const StoppedChildren&) = delete;
  StoppedChildren& operator=(const StoppedChildren&) = delete;

  // Kills them now.
  void Kill();
  // Lets them run on.
  void Resume();
  // Leaves them to a watcher process that kills them as soon as this process
  // has exited. The engine aborts when a process it is still starting dies
  // under it; killed before the program is gone, a web process in its first
  // milliseconds would turn a clean exit into a crash.
  void KillAfterThisProcessExits();

 private:
  // Sends signal (none for 0) to each, then lets go of them.
  void Release(int signal);

  std::vector<int> pidfds_;
};
