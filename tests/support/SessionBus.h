// A private D-Bus session bus: a dbus-daemon of the test's own, ended with
// the object.
#pragma once

#include <memory>
#include <string>

#include "Process.h"
#include "TempDir.h"

namespace test_support {

class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  // For DBUS_SESSION_BUS_ADDRESS.
  const std::string& address() const { return address_; }
  pid_t daemon() const { return daemon_->pid(); }
  // Asks the bus for the accessibility bus, which starts it.
  std::string AccessibilityBusAddress() const;

 private:
  TempDir dir_{"skylume-test-bus"};
  std::string address_;
  std::unique_ptr<Process> daemon_;
};

// The value DBUS_SESSION_BUS_ADDRESS takes for a program meant to have no
// session bus at all.
inline constexpr const char* kNoSessionBus = "disabled:";

}  // namespace test_support
