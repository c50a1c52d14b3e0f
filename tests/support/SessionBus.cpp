#include "SessionBus.h"

#include <gio/gio.h>

#include <stdexcept>

#include "GRef.h"

namespace test_support {

SessionBus::SessionBus() {
  address_ = "unix:path=" + dir_ / "bus";
  // The services it activates (the accessibility bus and its registry) stay
  // in its tree, apart from what the tests start; without a display they
  // publish nothing on the root window of the desktop the tests run on.
  ProcessOptions options;
  options.subreaper = true;
  options.environment = {"DISPLAY"};
  daemon_ = std::make_unique<Process>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                               "--address=" + address_},
      options);
}

SessionBus::~SessionBus() {
  daemon_->Kill();
  daemon_->Wait(5s);
}

std::string SessionBus::AccessibilityBusAddress() const {
  // The socket file exists a moment before the daemon listens on it: retry.
  GErrorPtr error;
  GRef<GDBusConnection> session;
  WaitUntil(
      [&] {
        session = Adopt(g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                 G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, error.outPtr()));
        return session != nullptr;
      },
      10s);
  if (session == nullptr) throw std::runtime_error(error ? error->message : "no session bus");
  GVariantPtr reply = Adopt(g_dbus_connection_call_sync(
      session.get(), "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress", nullptr,
      G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, error.outPtr()));
  if (reply == nullptr) throw std::runtime_error(error->message);
  const char* a11y = nullptr;
  g_variant_get(reply.get(), "(&s)", &a11y);
  return a11y;
}

}  // namespace test_support
