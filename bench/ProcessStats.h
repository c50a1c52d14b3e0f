// Figures of a process and its descendants, read from /proc.
#pragma once

#include <sys/types.h>

#include <map>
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
// CPU time of every thread of every process of the tree now, by thread id,
// in nanoseconds (schedstat: fine enough for idle processes).
std::map<pid_t, long long> TreeThreadCpuNs(pid_t root);
// What the tree's threads used between two such readings: the growth of
// those in both, all of those only in the later (a thread that ended
// between them is not counted).
long long CpuNsBetween(const std::map<pid_t, long long>& before,
                       const std::map<pid_t, long long>& after);
// SIGKILL to every process of the tree.
void KillTree(pid_t root);
// CPU time of the thread named `thread` in process pid, in nanoseconds; -1
// when there is no such thread.
long long ThreadCpuNs(pid_t pid, const std::string& thread);
// How many times that thread was put on a CPU (each wake-up counts); -1
// when there is no such thread.
long long ThreadRuns(pid_t pid, const std::string& thread);

}  // namespace bench
