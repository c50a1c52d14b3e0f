// Starting the program as a child of the game.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace skylume_host {

struct SpawnRequest {
  std::string program;
  std::vector<std::string> argv;  // argv[0] included
  std::string cwd;                // empty: inherited
  std::vector<std::string> env;   // NAME=VALUE overrides
  bool stdoutToStderr = false;
};

// "skylume" in the directory of the running executable.
std::string ProgramBesideSelf();

// environment with each NAME=VALUE of overrides replacing or adding NAME;
// of two overrides of one name the later wins.
std::vector<std::string> MergeEnvironment(char** environment,
                                          const std::vector<std::string>& overrides);

// The child's pid, or nothing with a reason.
std::optional<pid_t> Spawn(const SpawnRequest& request, std::string& error);

}  // namespace skylume_host
