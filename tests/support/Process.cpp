/*
 * Starts child processes, follows them to their end and reads the process tree from /proc. The
 * constructor builds arguments, environment and redirects first, then hands them to posix_spawn
 * or, for a subreaper, to fork and execve. Wait polls waitpid, and it is the one place that reaps
 * the child and fills status_. Running, Kill and the destructor all depend on that field: once the
 * child is reaped its pid may belong to another process, so no signal may be sent to it.
 */
#include "Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace test_support {

bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step) {
  auto deadline = Clock::now() + timeout;
  while (true) {
    // The test comes before the deadline check, so a timeout of 0 still evaluates pred once, which
    // Running relies on.
    if (pred()) return true;
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(step);
  }
}

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& changes) {
  std::vector<std::string> result;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool changed = false;
    // Names are compared up to the '=', and a bare "NAME" is its own name, so setting and removing
    // both drop the inherited entry here.
    for (const auto& change : changes) changed = changed || nameOf(change) == nameOf(entry);
    if (!changed) result.push_back(entry);
  }
  for (const auto& change : changes) {
    if (change.find('=') != std::string::npos) result.push_back(change);
  }
  return result;
}

namespace {

// Where one of the child's standard streams goes: a pipe's end, or a file.
struct Redirect {
  int target;
  int fd = -1;
  std::string path;
  int flags = 0;
};

std::vector<Redirect> Redirects(const ProcessOptions& options, int stdinFd) {
  std::vector<Redirect> redirects;
  if (options.quiet) {
    redirects.push_back({0, -1, "/dev/null", O_RDONLY});
    redirects.push_back({1, -1, "/dev/null", O_WRONLY});
    redirects.push_back({2, -1, "/dev/null", O_WRONLY});
  }
  // Redirects are applied in order and the last one for a target wins, so the pipe and the stderr
  // file must come after the /dev/null entries to override them.
  if (stdinFd >= 0) redirects.push_back({0, stdinFd, "", 0});
  if (!options.stderrPath.empty()) {
    redirects.push_back({2, -1, options.stderrPath, O_WRONLY | O_CREAT | O_APPEND});
  }
  return redirects;
}

// posix_spawn cannot make the child a subreaper: fork, and between fork
// and exec only calls that are safe there.
pid_t ForkSubreaper(char* const* argv, char* const* envp, const std::vector<Redirect>& redirects,
                    const std::string& cwd) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  // The subreaper attribute survives execve, so the program started below has it from its first
  // instruction.
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  for (const Redirect& r : redirects) {
    // The opened descriptor closes at exec, while the copy dup2 makes on the target does not carry
    // that flag and stays open.
    const int fd = r.fd >= 0 ? r.fd : open(r.path.c_str(), r.flags | O_CLOEXEC, 0600);
    if (fd < 0 || dup2(fd, r.target) < 0) _exit(127);
  }
  if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
  execve(argv[0], argv, envp);
  // On this route a program that cannot be run shows up as exit code 127 from Wait, not as an
  // exception from the constructor. _exit skips the exit handlers and stdio buffers copied from
  // the test process.
  _exit(127);
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, ProcessOptions options) {
  // A child that has ended must not take the test down when it is written to.
  signal(SIGPIPE, SIG_IGN);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int fds[2] = {-1, -1};
  // Close-on-exec keeps the write end out of the child; if the child held it too, it would never
  // see end of file on its stdin after CloseStdin.
  if (options.pipeStdin && pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const std::vector<Redirect> redirects = Redirects(options, fds[0]);
  std::vector<std::string> environment = EnvironmentWith(options.environment);
  std::vector<char*> envp;
  // These pointers refer into the strings of environment, which must stay unchanged until the
  // child is started.
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  int rc = 0;
  if (options.subreaper) {
    pid_ = ForkSubreaper(args.data(), envp.data(), redirects, options.cwd);
    if (pid_ < 0) rc = errno;
  } else {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (const Redirect& r : redirects) {
      if (r.fd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, r.fd, r.target);
      } else {
        posix_spawn_file_actions_addopen(&actions, r.target, r.path.c_str(), r.flags, 0600);
      }
    }
    if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    // posix_spawn returns the error number itself, whereas the fork route has to fetch it from
    // errno.
    rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
  }
  if (options.pipeStdin) {
    // With the parent's copy of the read end closed, a write after the child has gone fails
    // instead of filling a pipe nobody reads.
    close(fds[0]);
    stdinFd_ = fds[1];
  }
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

Process::~Process() {
  CloseStdin();
  if (!status_) {
    Kill();
    // SIGKILL alone would leave a zombie; waiting reaps it, for at most 5 seconds.
    Wait(5s);
  }
}

std::optional<int> Process::Wait(std::chrono::milliseconds timeout) {
  WaitUntil(
      [&] {
        if (status_) return true;
        int status = 0;
        // WNOHANG gives 0 while the child runs and its pid once it has ended. That success comes
        // once, so the result is kept in status_ for later calls.
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          // A child ended by SIGKILL (9) reports 137, the way a shell does.
          status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        return status_.has_value();
      },
      timeout, 2ms);
  return status_;
}

bool Process::Running() { return !Wait(0ms).has_value(); }

bool Process::Write(const std::string& text) {
  if (stdinFd_ < 0) return false;
  return write(stdinFd_, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

void Process::CloseStdin() {
  if (stdinFd_ >= 0) close(stdinFd_);
  stdinFd_ = -1;
}

void Process::Kill() {
  if (!status_) kill(pid_, SIGKILL);
}

std::vector<ProcessInfo> Processes() {
  std::vector<ProcessInfo> processes;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return processes;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Skips entries whose names are not plain numbers, such as "self" and "..".
    if (*end != '\0' || pid <= 0) continue;
    std::ifstream in("/proc/" + std::string(entry->d_name) + "/stat");
    std::string stat;
    std::getline(in, stat);
    // The name may hold spaces and parentheses: the fields follow the last ')'.
    const size_t open = stat.find('(');
    const size_t close = stat.rfind(')');
    // A process that ended since readdir leaves stat empty, so no parentheses are found and it is
    // skipped.
    if (open == std::string::npos || close == std::string::npos || close < open) continue;
    std::istringstream fields(stat.substr(close + 1));
    ProcessInfo info{static_cast<pid_t>(pid), 0, 0, stat.substr(open + 1, close - open - 1)};
    // After the name come the state and the parent: "42 (a b) S 7 ..." gives 'S' and 7.
    if (fields >> info.state >> info.parent) processes.push_back(std::move(info));
  }
  closedir(proc);
  return processes;
}

std::vector<pid_t> Descendants(pid_t parent) {
  std::map<pid_t, pid_t> parents;
  for (const ProcessInfo& p : Processes()) {
    if (p.state != 'Z' && p.state != 'X') parents[p.pid] = p.parent;
  }
  std::vector<pid_t> found;
  // Walks down from parent over one snapshot of /proc: with shell 10 under 1 and sleep 11 under
  // 10, starting at 1 finds 10, then 11. The starting pid itself is not in the result.
  std::vector<pid_t> frontier = {parent};
  while (!frontier.empty()) {
    const pid_t next = frontier.back();
    frontier.pop_back();
    for (const auto& [pid, ppid] : parents) {
      if (ppid == next) {
        found.push_back(pid);
        frontier.push_back(pid);
      }
    }
  }
  return found;
}

std::string CommandName(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace test_support
