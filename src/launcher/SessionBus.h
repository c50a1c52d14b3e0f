// The session bus the program may use, and none that it would start itself.
#pragma once

// A session provides a bus: its address is given (an autolaunch address
// does not count), or the user's runtime directory holds the bus's socket.
bool HaveSessionBus(const char* address, const char* runtimeDir);

// Before GTK starts. Without a session bus, D-Bus would autolaunch one (with
// dbus-launch installed) and the accessibility bridge would start its bus
// and registry on it: daemons that outlive the program and leave a stale
// accessibility address on the root window. So then the program and its
// web processes get an address that connects nowhere and no bridge.
void StayOffAMissingSessionBus();
