#include "ProcessSweep.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

std::vector<pid_t> ListProcessesNamed(std::string_view name, const std::string& procRoot) {
  std::vector<pid_t> ids;
  DIR* dir = opendir(procRoot.c_str());
  if (dir == nullptr) return ids;  // no snapshot: terminate nothing
  while (dirent* entry = readdir(dir)) {
    char* end = nullptr;
    long pid = strtol(entry->d_name, &end, 10);
    if (end == entry->d_name || *end != '\0' || pid <= 0) continue;
    std::ifstream comm(procRoot + "/" + entry->d_name + "/comm");
    std::string image;
    if (!std::getline(comm, image)) continue;  // gone meanwhile
    if (image == name) ids.push_back(static_cast<pid_t>(pid));
  }
  closedir(dir);
  // The process table's order: by id, as the kernel lists it.
  std::sort(ids.begin(), ids.end());
  return ids;
}

void TerminateNamedProcesses(std::string_view name) {
  const pid_t self = getpid();
  for (pid_t pid : ListProcessesNamed(name)) {
    if (pid == self) _exit(0);
    kill(pid, SIGKILL);  // one that cannot be ended is skipped
  }
}
