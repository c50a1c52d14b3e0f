/*
 * Reads memory, CPU and scheduling figures from /proc, for one process or a tree. ProcessTree
 * finds the descendants by their parent ids, and the tree functions walk the list it returns.
 * Nothing is kept between calls, so a difference over time needs two readings, as CpuNsBetween
 * takes. Processes may end between being listed and being read; they then add nothing to the sums.
 */
#include "ProcessStats.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace bench {
namespace {

std::vector<pid_t> AllPids() {
  std::vector<pid_t> pids;
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return pids;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long pid = strtol(e->d_name, &end, 10);
    // Only names that are numbers to the last character are processes; for "self" the parse stops
    // at the first letter and the entry is skipped.
    if (*end == '\0' && pid > 0) pids.push_back(static_cast<pid_t>(pid));
  }
  closedir(dir);
  return pids;
}

pid_t ParentOf(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The command name stands in parentheses and may itself hold spaces or parentheses, so the last
  // one is sought. From "12 (a) b) S 1" the rest is "S 1": state, then parent.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  char state;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

long Field(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    // stol skips the padding and stops at the unit: "Rss:   1234 kB" gives 1234. A missing file or
    // key gives 0.
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return 0;
}

}  // namespace

std::vector<pid_t> ProcessTree(pid_t root) {
  std::vector<pid_t> tree = {root};
  std::vector<pid_t> all = AllPids();
  // The list grows while it is walked, so children found here get their own turn and deeper
  // descendants follow. The root is in the list even if it no longer exists. The pids were read
  // once beforehand, so a process started since then is not seen.
  for (size_t i = 0; i < tree.size(); ++i) {
    for (pid_t pid : all) {
      if (ParentOf(pid) == tree[i]) tree.push_back(pid);
    }
  }
  return tree;
}

Memory TreeMemory(pid_t root) {
  Memory total;
  for (pid_t pid : ProcessTree(root)) {
    std::string file = "/proc/" + std::to_string(pid) + "/smaps_rollup";
    total.rssKiB += Field(file, "Rss:");
    total.pssKiB += Field(file, "Pss:");
  }
  return total;
}

double CpuSeconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // After the name: state, then fields 4 to 13; utime and stime are 14 and 15.
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  for (int i = 3; i <= 13; ++i) rest >> field;
  unsigned long long user = 0, system = 0;
  rest >> user >> system;
  // The kernel counts in clock ticks: at 100 a second, 150 user and 50 system ticks make 2
  // seconds.
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double TreeCpuSeconds(pid_t root) {
  double total = 0;
  for (pid_t pid : ProcessTree(root)) total += CpuSeconds(pid);
  return total;
}

void KillTree(pid_t root) {
  // The tree is listed in full before the first signal. Children of a killed process get another
  // parent, so a search made between kills would lose them.
  for (pid_t pid : ProcessTree(root)) kill(pid, SIGKILL);
}

namespace {
// Field `index` of the thread's schedstat: time on a CPU (ns), time waiting
// for one (ns), times run.
long long SchedStat(pid_t pid, const std::string& thread, int index) {
  std::string base = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(base.c_str());
  if (dir == nullptr) return -1;
  long long value = -1;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream comm(base + "/" + e->d_name + "/comm");
    std::string name;
    std::getline(comm, name);
    // The kernel keeps at most 15 characters of a thread's name, so a longer one never matches. If
    // several threads share the name, the last one listed decides the value.
    if (name != thread) continue;
    std::ifstream schedstat(base + "/" + e->d_name + "/schedstat");
    long long fields[3] = {-1, -1, -1};
    value = schedstat >> fields[0] >> fields[1] >> fields[2] ? fields[index] : -1;
  }
  closedir(dir);
  return value;
}
}  // namespace

long long ThreadRuns(pid_t pid, const std::string& thread) { return SchedStat(pid, thread, 2); }

std::map<pid_t, long long> TreeThreadCpuNs(pid_t root) {
  std::map<pid_t, long long> threads;
  for (pid_t pid : ProcessTree(root)) {
    std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = opendir(base.c_str());
    if (dir == nullptr) continue;
    while (dirent* e = readdir(dir)) {
      if (e->d_name[0] == '.') continue;
      std::ifstream schedstat(base + "/" + e->d_name + "/schedstat");
      long long ns = 0;
      // Thread ids are unique across processes, so one map serves the whole tree. A thread that
      // has ended since the listing fails to read and is left out.
      if (schedstat >> ns) threads[static_cast<pid_t>(std::atoi(e->d_name))] = ns;
    }
    closedir(dir);
  }
  return threads;
}

long long CpuNsBetween(const std::map<pid_t, long long>& before,
                       const std::map<pid_t, long long>& after) {
  long long total = 0;
  for (const auto& [tid, ns] : after) {
    auto earlier = before.find(tid);
    // With {10: 500} before and {10: 700, 11: 40} after, the total is 200 + 40 = 240.
    total += earlier == before.end() ? ns : ns - earlier->second;
  }
  return total;
}

// schedstat's first field is the time on a CPU in nanoseconds; stat's
// utime/stime come in 10 ms ticks, too coarse for an idle thread.
long long ThreadCpuNs(pid_t pid, const std::string& thread) { return SchedStat(pid, thread, 0); }

}  // namespace bench
