/*
 * Moves the program's fixed socket address into a folder per user. UserAddress recognises the
 * address and UserSocketDirectory picks the folder, taking XDG_RUNTIME_DIR only when
 * IsPrivateDirectory accepts it. Only names are built here; the folder itself is not created.
 */
#include "UserDirectory.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

namespace skylume_chanlink_server {

bool IsPrivateDirectory(const std::string& path) {
  struct stat info {};
  return lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid() &&
         (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

std::string UserSocketDirectory() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/' && IsPrivateDirectory(runtime)) {
    return std::string(runtime) + "/skylume";
  }
  return "/tmp/skylume-" + std::to_string(geteuid());
}

std::string UserAddress(const std::string& address, bool* mapped) {
  const std::string prefix = kProgramAddressPrefix;
  // One file name after the prefix, nothing that climbs out of the folder.
  const bool ours = address.compare(0, prefix.size(), prefix) == 0 &&
                    address.find('/', prefix.size()) == std::string::npos;
  if (mapped != nullptr) *mapped = ours;
  if (!ours) return address;
  // For user id 1000 without a usable runtime folder, file a ends up at /tmp/skylume-1000/a.
  return "ipc://" + UserSocketDirectory() + "/" + address.substr(prefix.size());
}

}  // namespace skylume_chanlink_server
