#include "TrialLoad.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <utility>

namespace {

constexpr char kLoaded = 'L';
constexpr char kRefused = 'R';
constexpr size_t kMaxAnswer = 512;  // within PIPE_BUF: written whole

[[noreturn]] void RunChild(const std::string& path, int answer, pid_t parent) {
  // A group of its own, so that what the library's constructors start ends
  // with the trial (EndGroup); and the child ends with the thread that made
  // it, should that thread end before the trial is judged.
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(0);
  // Quiet and without a core file: the parent reports in one line.
  const struct rlimit noCore { 0, 0 };
  setrlimit(RLIMIT_CORE, &noCore);
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
  }
  char message[kMaxAnswer];
  size_t length = 1;
  if (void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
    message[0] = kLoaded;
    // The file the loader took, which a bare name does not say.
    link_map* map = nullptr;
    if (dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr && map->l_name != nullptr) {
      const size_t n = std::min(std::strlen(map->l_name), sizeof message - 1);
      std::memcpy(message + 1, map->l_name, n);
      length += n;
    }
  } else {
    message[0] = kRefused;
    const char* error = dlerror();
    if (error != nullptr) {
      const size_t n = std::min(std::strlen(error), sizeof message - 1);
      std::memcpy(message + 1, error, n);
      length += n;
    }
  }
  ssize_t written = write(answer, message, length);
  (void)written;
  _exit(0);
}

// Kills what the trial's child started, the child with it, before the child
// is reaped: until then no other process can take its group id.
void EndGroup(pid_t child) { kill(-child, SIGKILL); }

std::string HowItEnded(pid_t child) {
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  // With SIGCHLD ignored the child is reaped by the kernel: no status.
  if (waited != child) return "the loader ended its process";
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = strsignal(signal);
    return "the loader crashed (signal " + std::to_string(signal) + ", " +
           (name != nullptr ? name : "unknown") + ")";
  }
  return "the loader gave up (exit status " + std::to_string(WEXITSTATUS(status)) + ")";
}

}  // namespace

PendingTrialLoad::PendingTrialLoad(const std::string& path)
    : started_(std::chrono::steady_clock::now()) {
  const pid_t parent = getpid();
  int pipeEnds[2];
  if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
    notRun_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  const pid_t child = fork();
  if (child < 0) {
    notRun_ = std::string("fork: ") + std::strerror(errno);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    return;
  }
  if (child == 0) {
    close(pipeEnds[0]);
    RunChild(path, pipeEnds[1], parent);
  }
  // As the child does: the group exists before either side can end it.
  setpgid(child, child);
  close(pipeEnds[1]);
  child_ = child;
  answer_ = pipeEnds[0];
}

PendingTrialLoad::~PendingTrialLoad() {
  if (child_ < 0) return;
  close(answer_);
  EndGroup(child_);
  kill(child_, SIGKILL);
  HowItEnded(child_);
}

TrialLoadResult PendingTrialLoad::Finish(std::chrono::milliseconds limit) {
  if (child_ < 0) return {TrialLoadResult::Outcome::kNotRun, notRun_};
  const pid_t child = std::exchange(child_, -1);
  const int answerEnd = std::exchange(answer_, -1);
  std::string answer;
  bool ended = false;  // end of file: every copy of the write end is closed
  const auto deadline = started_ + limit;
  while (!ended && answer.empty()) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Past the limit, an answer already there still counts.
    pollfd readable{answerEnd, POLLIN, 0};
    const int ready = poll(&readable, 1, static_cast<int>(std::max<int64_t>(left.count(), 0)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    char buffer[kMaxAnswer];
    const ssize_t n = read(answerEnd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ended = true;
    } else {
      answer.assign(buffer, static_cast<size_t>(n));
    }
  }
  close(answerEnd);

  TrialLoadResult result;
  // What the library's constructors left running goes with the trial.
  EndGroup(child);
  if (!answer.empty()) {
    HowItEnded(child);
    result.outcome = answer[0] == kLoaded ? TrialLoadResult::Outcome::kLoaded
                                          : TrialLoadResult::Outcome::kRefused;
    result.detail = answer.substr(1);
  } else if (ended) {
    result.outcome = TrialLoadResult::Outcome::kCrashed;
    result.detail = HowItEnded(child);
  } else {
    kill(child, SIGKILL);
    HowItEnded(child);
    result.outcome = TrialLoadResult::Outcome::kTimedOut;
    result.detail = "the loader did not finish within " + std::to_string(limit.count()) + " ms";
  }
  return result;
}

TrialLoadResult TrialLoad(const std::string& path, std::chrono::milliseconds limit) {
  return PendingTrialLoad(path).Finish(limit);
}
