/*
 * Decides whether a server may put its socket at a path. IsValidTunnelId limits the name,
 * EnsurePrivateDirectory makes or inspects the folder, and ClearStaleSocket removes a dead
 * server's file so that a later bind can succeed. The last relies on the folder having been
 * accepted first. Failures leave a readable reason in error.
 */
#include "SocketDirectory.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace skylume_chanlink_server {
namespace {

// Takes the number instead of reading errno, so that a saved one can be reported too.
std::string Describe(const std::string& what, int errorNumber) {
  return what + ": " + std::strerror(errorNumber);
}

}  // namespace

bool IsValidTunnelId(const std::string& id) {
  if (id.empty() || id.size() > 19) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' ||
           c == '_';
  });
}

bool EnsurePrivateDirectory(const std::string& directory, std::string& error) {
  // An existing entry is no failure here; the checks below judge whatever it is.
  if (mkdir(directory.c_str(), 0700) != 0 && errno != EEXIST) {
    error = Describe("cannot create " + directory, errno);
    return false;
  }
  struct stat info {};
  // lstat looks at a link itself, not its target, so a link fails the directory test.
  if (lstat(directory.c_str(), &info) != 0) {
    error = Describe("cannot inspect " + directory, errno);
    return false;
  }
  if (!S_ISDIR(info.st_mode)) {
    error = directory + " is not a directory (symbolic links are refused)";
    return false;
  }
  // A shared directory in the manner of /tmp (root's, sticky) will do too:
  // no one can remove or replace our socket there, and a file someone else
  // put at our path is refused by ClearStaleSocket.
  const bool sharedSticky = info.st_uid == 0 && (info.st_mode & S_ISVTX) != 0;
  if (sharedSticky) return true;
  if (info.st_uid != geteuid()) {
    error = directory + " belongs to another user";
    return false;
  }
  // Reading by others is allowed: 0755 passes, 0775 does not.
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    error = directory + " is writable by group or others";
    return false;
  }
  return true;
}

PlaceError ClearStaleSocket(const std::string& path, std::string& error) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return PlaceError::kNone;
    error = Describe("cannot inspect " + path, errno);
    return PlaceError::kDirectory;
  }
  if (!S_ISSOCK(info.st_mode) || info.st_uid != geteuid()) {
    error = path + " exists and is not a socket of ours";
    return PlaceError::kDirectory;
  }
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    error = Describe("cannot create a probe socket", errno);
    return PlaceError::kDirectory;
  }
  // The connection attempt tells a live socket from a dead one: success means someone listens,
  // ECONNREFUSED that only the file is left.
  const int connected = connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // Saved at once, because close may change errno.
  const int connectError = errno;
  close(probe);
  if (connected == 0) {
    error = path + " is in use by a running peer";
    return PlaceError::kInUse;
  }
  if (connectError != ECONNREFUSED) {
    error = Describe("cannot probe " + path, connectError);
    return PlaceError::kDirectory;
  }
  if (unlink(path.c_str()) != 0) {
    error = Describe("cannot remove stale " + path, errno);
    return PlaceError::kDirectory;
  }
  return PlaceError::kNone;
}

}  // namespace skylume_chanlink_server
