// Where one user's stand-in tunnel sockets live. The program dials one fixed
// address for every user; the stand-in library and the game's server both
// move it into a directory of the user's own, so that users on one machine
// never meet (nor block each other) in a shared folder.
#pragma once

#include <string>

namespace skylume_chanlink_server {

// The folder the program's address names, for every user alike.
inline constexpr const char* kProgramAddressPrefix = "ipc:///tmp/norvale/";

// $XDG_RUNTIME_DIR/skylume when XDG_RUNTIME_DIR is an absolute path to a
// private directory of this user; otherwise /tmp/skylume-<uid>.
std::string UserSocketDirectory();

// The program's address (the prefix and one file name) moved into
// UserSocketDirectory(); any other address comes back as it is. mapped, when
// not null, tells which.
std::string UserAddress(const std::string& address, bool* mapped = nullptr);

// A real directory (not a link) of this user that no one else may write.
bool IsPrivateDirectory(const std::string& path);

}  // namespace skylume_chanlink_server
