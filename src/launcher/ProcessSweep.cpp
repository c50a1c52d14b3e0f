#include "ProcessSweep.h"

#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>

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

// The parent's id from /proc/PID/stat ("pid (comm) state ppid ..."; comm
// may hold spaces and parentheses, so it is read from the last ')'); 0 when
// the process is gone.
pid_t ParentOf(const std::string& processDir) {
  std::ifstream in(processDir + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(stat.substr(close + 1));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return parent;
}

}  // namespace

std::vector<pid_t> ListProcessesNamed(std::string_view name, const std::string& procRoot) {
  return ListProcesses(procRoot, [&](const std::string& dir) {
    std::ifstream comm(dir + "/comm");
    std::string image;
    return std::getline(comm, image) && image == name;  // gone meanwhile: no match
  });
}

std::vector<pid_t> ListChildProcesses(pid_t parent, const std::string& procRoot) {
  return ListProcesses(procRoot, [&](const std::string& dir) { return ParentOf(dir) == parent; });
}

namespace {

// The state letter of /proc/PID/stat, 0 when the process is gone.
char StateOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

bool Halted(char state) {
  return state == 0 || state == 'T' || state == 't' || state == 'Z' || state == 'X';
}

}  // namespace

void EndChildProcesses(std::chrono::milliseconds limit) {
  const pid_t self = getpid();
  // Through pidfds, checked to be children still, so that no signal can reach
  // a process that took over the id of one already reaped.
  std::vector<std::pair<pid_t, int>> children;
  for (pid_t pid : ListChildProcesses(self)) {
    int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) continue;  // gone meanwhile
    if (ParentOf("/proc/" + std::to_string(pid)) == self &&
        syscall(SYS_pidfd_send_signal, fd, SIGSTOP, nullptr, 0) == 0) {
      children.emplace_back(pid, fd);
    } else {
      close(fd);
    }
  }
  // Stopped first: a stopped process sends nothing more, and unlike a dead
  // one it closes no socket, so the engine (which would abort on a process
  // that died while it was being started) notices nothing before the
  // program is gone.
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (const auto& [pid, fd] : children) {
    while (!Halted(StateOf(pid)) && std::chrono::steady_clock::now() < deadline) {
      poll(nullptr, 0, 1);
    }
  }
  for (const auto& [pid, fd] : children) {
    syscall(SYS_pidfd_send_signal, fd, SIGKILL, nullptr, 0);
    close(fd);
  }
}

void TerminateNamedProcesses(std::string_view name) {
  const pid_t self = getpid();
  for (pid_t pid : ListProcessesNamed(name)) {
    if (pid == self) _exit(0);
    kill(pid, SIGKILL);  // one that cannot be ended is skipped
  }
}
