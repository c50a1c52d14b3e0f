// When the program counts a session bus as there, and so lets D-Bus and the
// accessibility bridge use it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "SessionBus.h"
#include "TempDir.h"

namespace {

using test_support::TempDir;

// A folder whose "bus" is a listening socket, a plain file, or absent.
class RuntimeDir {
 public:
  enum class Bus { kSocket, kFile, kNone };
  explicit RuntimeDir(Bus bus) {
    // The row's folder is fresh, so "bus" exists only if this constructor makes it.
    const std::string path = dir_ / "bus";
    if (bus == Bus::kFile) std::ofstream(path) << "not a socket";
    // For kFile and kNone the descriptor stays -1, and the destructor then closes nothing.
    if (bus != Bus::kSocket) return;
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // std::string::copy adds no terminator; the zeroed address and the byte held back supply it.
    path.copy(address.sun_path, sizeof(address.sun_path) - 1);
    // bind is what creates the socket file in the folder.
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  }
  ~RuntimeDir() {
    if (fd_ >= 0) close(fd_);
  }
  std::string path() const { return dir_.path(); }

 private:
  TempDir dir_{"skylume-runtime"};
  int fd_ = -1;
};

TEST(SessionBusTest, AGivenAddressOrTheRuntimeSocketIsABus) {
  using Bus = RuntimeDir::Bus;
  struct Case {
    const char* label;
    const char* address;
    // nullopt passes a null runtime directory, while kNone passes a real directory with no "bus"
    // in it.
    std::optional<Bus> runtime;
    bool have;
  } cases[] = {
      {"address", "unix:path=/run/user/1000/bus", std::nullopt, true},
      {"address beside no socket", "unix:abstract=/tmp/dbus-x", Bus::kNone, true},
      {"autolaunch", "autolaunch:", std::nullopt, false},
      {"disabled", "disabled:", Bus::kSocket, false},
      {"empty address, socket", "", Bus::kSocket, true},
      {"no address, socket", nullptr, Bus::kSocket, true},
      {"no address, a file named bus", nullptr, Bus::kFile, false},
      {"no address, empty runtime dir", nullptr, Bus::kNone, false},
      {"nothing", nullptr, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::optional<RuntimeDir> runtime;
    if (c.runtime) runtime.emplace(*c.runtime);
    // path() returns by value, so the string is kept here to keep c_str() valid through the call
    // below.
    const std::string dir = runtime ? runtime->path() : "";
    EXPECT_EQ(HaveSessionBus(c.address, runtime ? dir.c_str() : nullptr), c.have);
  }
}

}  // namespace
