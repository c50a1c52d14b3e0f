#include "ProcessSweep.h"

#include <dirent.h>
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

#include "ProcFile.h"

namespace {

// Every process of the snapshot for which keep(its /proc directory) holds,
// in the process table's order: by id, as the kernel lists it.
template <typename Keep>
std::vector<pid_t> ListProcesses(const std::string& procRoot, Keep keep) {
  std::vector<pid_t> ids;
  DIR* dir = opendir(procRoot.c_str());
  if (dir == nullptr) return ids;  // no snapshot: nothing
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    if (keep(procRoot + "/" + entry->d_name)) ids.push_back(static_cast<pid_t>(pid));
  }
  closedir(dir);
  std::sort(ids.begin(), ids.end());
  return ids;
}

struct StatLine {
  char state = 0;  // 0: the process is gone
  pid_t parent = 0;
};

// The state and the parent's id from /proc/PID/stat ("pid (comm) state ppid
// ..."; comm may hold spaces and parentheses, so it is read from the last
// ')').
StatLine ReadStat(const std::string& processDir) {
  const std::string stat = ReadProcFile(processDir + "/stat");
  size_t close = stat.rfind(')');
  StatLine line;
  if (close == std::string::npos) return line;
  std::istringstream rest(stat.substr(close + 1));
  if (!(rest >> line.state >> line.parent)) return {};
  return line;
}

pid_t ParentOf(const std::string& processDir) { return ReadStat(processDir).parent; }

}  // namespace

std::vector<pid_t> ListProcessesNamed(std::string_view name, const std::string& procRoot) {
  return ListProcesses(procRoot, [&](const std::string& dir) {
    const std::string comm = ReadProcFile(dir + "/comm");  // gone meanwhile: no match
    return !comm.empty() && comm.substr(0, comm.find('\n')) == name;
  });
}

std::vector<pid_t> ListChildProcesses(pid_t parent, const std::string& procRoot) {
  return ListProcesses(procRoot, [&](const std::string& dir) { return ParentOf(dir) == parent; });
}

namespace {

char StateOf(pid_t pid) { return ReadStat("/proc/" + std::to_string(pid)).state; }

bool Halted(char state) {
  return state == 0 || state == 'T' || state == 't' || state == 'Z' || state == 'X';
}

}  // namespace

StoppedChildren::StoppedChildren(std::chrono::milliseconds limit) {
  const pid_t self = getpid();
  std::vector<pid_t> stopped;
  for (pid_t pid : ListChildProcesses(self)) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) continue;  // gone meanwhile
    // Checked to be a child still once the pidfd holds it.
    if (ParentOf("/proc/" + std::to_string(pid)) == self &&
        syscall(SYS_pidfd_send_signal, fd, SIGSTOP, nullptr, 0) == 0) {
      pidfds_.push_back(fd);
      stopped.push_back(pid);
    } else {
      close(fd);
    }
  }
  // Stopped, unlike dead, a process closes no socket: the engine notices
  // nothing.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (pid_t pid : stopped) {
    while (!Halted(StateOf(pid)) && std::chrono::steady_clock::now() < deadline) {
      poll(nullptr, 0, 1);
    }
  }
}

StoppedChildren::~StoppedChildren() { Kill(); }

void StoppedChildren::Kill() { Release(SIGKILL); }

void StoppedChildren::Resume() { Release(SIGCONT); }

void StoppedChildren::Release(int signal) {
  for (int fd : pidfds_) {
    if (signal != 0) syscall(SYS_pidfd_send_signal, fd, signal, nullptr, 0);
    close(fd);
  }
  pidfds_.clear();
}

void StoppedChildren::KillAfterThisProcessExits() {
  if (pidfds_.empty()) return;
  int self = static_cast<int>(syscall(SYS_pidfd_open, getpid(), 0));
  if (self < 0) return Kill();  // nothing to watch with: now, then
  // The descriptors the watcher keeps, in order, so that it can close every
  // other one without allocating: a copy of the X or engine sockets would
  // keep the program's connections open after it has gone.
  std::vector<int> keep = pidfds_;
  keep.push_back(self);
  std::sort(keep.begin(), keep.end());
  pid_t watcher = fork();
  if (watcher == 0) {
    unsigned from = 3;
    for (int fd : keep) {
      if (static_cast<unsigned>(fd) > from) close_range(from, static_cast<unsigned>(fd) - 1, 0);
      from = static_cast<unsigned>(fd) + 1;
    }
    close_range(from, ~0U, 0);
    // Not the program's name: a sweep of another copy leaves it be.
    prctl(PR_SET_NAME, "skylume-sweep");
    pollfd gone{self, POLLIN, 0};
    while (poll(&gone, 1, -1) < 0 && errno == EINTR) {
    }
    for (int fd : pidfds_) syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    _exit(0);
  }
  close(self);
  Release(watcher < 0 ? SIGKILL : 0);  // the watcher has them now, or nobody will
}

void TerminateNamedProcesses(std::string_view name, const std::function<void()>& beforeLeaving,
                             std::span<const pid_t> spared) {
  const pid_t self = getpid();
  for (pid_t pid : ListProcessesNamed(name)) {
    if (std::find(spared.begin(), spared.end(), pid) != spared.end()) continue;
    if (pid == self) {
      if (beforeLeaving) beforeLeaving();
      _exit(0);
    }
    // A child between fork and exec still has the program's name; the
    // children are stopped and left to be killed once this process is gone.
    if (ParentOf("/proc/" + std::to_string(pid)) == self) continue;
    kill(pid, SIGKILL);  // one that cannot be ended is skipped
  }
}
