#include "SessionBus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <string_view>

bool HaveSessionBus(const char* address, const char* runtimeDir) {
  if (address != nullptr && *address != '\0') {
    const std::string_view given(address);
    return !given.starts_with("autolaunch:") && !given.starts_with("disabled:");
  }
  if (runtimeDir == nullptr || *runtimeDir == '\0') return false;
  struct stat info {};
  const std::string socket = std::string(runtimeDir) + "/bus";
  return stat(socket.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

void StayOffAMissingSessionBus() {
  if (HaveSessionBus(std::getenv("DBUS_SESSION_BUS_ADDRESS"), std::getenv("XDG_RUNTIME_DIR"))) {
    return;
  }
  // An address neither libdbus nor GDBus can use: either fails at once
  // instead of running dbus-launch.
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  // GTK's bridge and WebKit's accessibility both stay off.
  setenv("NO_AT_BRIDGE", "1", 1);
}
