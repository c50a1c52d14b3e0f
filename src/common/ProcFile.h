#pragma once

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <string>

// The whole of a small /proc file, or what was read before it failed. A
// process can end between the open and the read (read then fails with
// ESRCH); a stream would throw there, and a sweep or a lookup must not.
inline std::string ReadProcFile(const std::string& path) {
  std::string content;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return content;
}
