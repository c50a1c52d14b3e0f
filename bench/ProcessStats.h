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
// CPU time of the thread named `thread` in process pid, in nanoseconds; -1
// when there is no such thread.
long long ThreadCpuNs(pid_t pid, const std::string& thread);
// How many times that thread was put on a CPU (each wake-up counts); -1
// when there is no such thread.
long long ThreadRuns(pid_t pid, const std::string& thread);

}  // namespace bench
