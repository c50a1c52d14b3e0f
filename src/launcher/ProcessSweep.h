// Ending every process of the program's own image name, this one included.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

// Ids of the processes whose image name (the name the kernel reports in
// /proc/PID/comm) equals name byte for byte, in the snapshot's order.
std::vector<pid_t> ListProcessesNamed(std::string_view name, const std::string& procRoot = "/proc");

// Collects every match first, then terminates them in order: others with
// SIGKILL, this process by leaving at once with exit code 0, which ends the
// sweep there.
void TerminateNamedProcesses(std::string_view name);

// Ids of the processes whose parent is parent.
std::vector<pid_t> ListChildProcesses(pid_t parent, const std::string& procRoot = "/proc");

// The sweep's first step: stops this process's children (the engine's web
// and network processes, whose names are not the program's), waiting up to
// limit until each has stopped, then kills them. A page busy in a loop would
// otherwise go on sending to the game after the program has ended; once
// this returns, none of them runs again.
void EndChildProcesses(std::chrono::milliseconds limit);
