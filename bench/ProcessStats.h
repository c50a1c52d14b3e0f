// Figures of a process and its descendants, read from /proc.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

std::vector<pid_t> ProcessTree(pid_t root);
// Resident and proportional set size of the whole tree, in KiB.
struct Memory {
  long rssKiB = 0;
  long pssKiB = 0;
};
Memory TreeMemory(pid_t root);
// CPU time (user and system) the process has used, in seconds, from stat's
// 10 ms ticks; 0 when it is gone. The tree's: every process in it now.
double CpuSeconds(pid_t pid);
double TreeCpuSeconds(pid_t root);
// SIGKILL to every process of the tree.
void KillTree(pid_t root);
// CPU time of the thread named `thread` in process pid, in nanoseconds; -1
// when there is no such thread.
long long ThreadCpuNs(pid_t pid, const std::string& thread);
// How many times that thread was put on a CPU (each wake-up counts); -1
// when there is no such thread.
long long ThreadRuns(pid_t pid, const std::string& thread);

}  // namespace bench
