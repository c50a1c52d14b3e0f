// Where the program's own files lie: the directory of its executable, read
// from /proc so that neither the working directory nor the environment can
// move it.
#pragma once

#include <unistd.h>

#include <climits>
#include <string>

inline const std::string& ProgramDirectory() {
  static const auto* directory = new std::string([] {
    char path[PATH_MAX] = {};
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    std::string exe = n > 0 ? std::string(path, static_cast<size_t>(n)) : std::string(".");
    size_t slash = exe.rfind('/');
    return slash == std::string::npos ? std::string(".") : exe.substr(0, slash);
  }());
  return *directory;
}
