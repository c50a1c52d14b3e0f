/*
 * Starts a program as a child process with its own environment, working directory, descriptors and
 * signal state. Spawn makes the path absolute, has MergeEnvironment combine the current
 * environment with the overrides, and passes everything to posix_spawn. It does not wait for the
 * child, so reaping the returned pid is left to the caller.
 */
#include "Spawn.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>
#include <string_view>

#include "UserMessages.h"

extern char** environ;

namespace skylume_host {
namespace {

// Only the first '=' splits: A=b=c gives A. An entry without '=' is its own name.
std::string_view NameOf(std::string_view entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

std::string ProgramBesideSelf() {
  char path[PATH_MAX] = {};
  // readlink adds no terminator, so the length comes from n. If it fails, self stays empty and the
  // result is ./skylume.
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  const std::string self = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string();
  const size_t slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/skylume";
}

std::vector<std::string> MergeEnvironment(char** environment,
                                          const std::vector<std::string>& overrides) {
  std::vector<std::string> merged;
  for (char** entry = environment; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view name = NameOf(*entry);
    bool replaced = false;
    for (const std::string& o : overrides) replaced |= NameOf(o) == name;
    if (!replaced) merged.emplace_back(*entry);
  }
  // An override is kept only if no later one has its name: A=1, B=2, A=3 yields B=2, A=3.
  for (size_t i = 0; i < overrides.size(); ++i) {
    bool later = false;
    for (size_t j = i + 1; j < overrides.size(); ++j) {
      later |= NameOf(overrides[j]) == NameOf(overrides[i]);
    }
    if (!later) merged.push_back(overrides[i]);
  }
  return merged;
}

std::optional<pid_t> Spawn(const SpawnRequest& request, std::string& error) {
  // The working directory changes before exec: resolve a relative program
  // against ours.
  std::string program = request.program;
  // With /game as the current directory, bin/skylume becomes /game/bin/skylume. If getcwd fails,
  // the path stays relative.
  if (!program.starts_with('/')) {
    char cwd[PATH_MAX] = {};
    if (getcwd(cwd, sizeof cwd) != nullptr) program = std::string(cwd) + "/" + program;
  }
  const std::vector<std::string> env = MergeEnvironment(environ, request.env);
  std::vector<char*> argvPointers;
  // The pointer arrays own nothing: request.argv and env must stay unchanged until posix_spawn
  // returns. Each array ends with the null pointer that exec requires.
  for (const std::string& arg : request.argv)
    argvPointers.push_back(const_cast<char*>(arg.c_str()));
  argvPointers.push_back(nullptr);
  std::vector<char*> envPointers;
  for (const std::string& entry : env) envPointers.push_back(const_cast<char*>(entry.c_str()));
  envPointers.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The game's stdin is the game's.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (request.stdoutToStderr) posix_spawn_file_actions_adddup2(&actions, 2, 1);
  // This runs in the child, so the game's own working directory is untouched.
  if (!request.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.cwd.c_str());
  // The child starts with the default dispositions and no blocked signals,
  // whatever the game's are, but for the stop notice: blocked until the
  // program has its handler, so one sent while it is being loaded waits.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  // Exec resets caught signals by itself but leaves ignored ones ignored, so these are reset
  // explicitly.
  for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGPIPE}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, kStopFollowerSignal);
  posix_spawnattr_setsigmask(&attributes, &blocked);
  // Without these flags posix_spawn disregards both signal sets.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argvPointers.data(),
                             envPointers.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns its error number instead of setting errno, so rc goes to strerror.
  if (rc != 0) {
    error = "cannot start " + program + (request.cwd.empty() ? "" : " in " + request.cwd) + ": " +
            std::strerror(rc);
    return std::nullopt;
  }
  return pid;
}

}  // namespace skylume_host
