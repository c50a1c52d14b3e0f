// Checks of the place the server's socket lives: /tmp is shared, so only a
// directory of ours that no one else can write into is used, and only a
// dead server's socket file is cleared.
#pragma once

#include <string>

namespace skylume_chanlink_server {

enum class PlaceError { kNone, kInvalid, kDirectory, kInUse };

// 1 to 19 letters, digits, '-' or '_': nothing that could leave the directory.
bool IsValidTunnelId(const std::string& id);

// Creates directory 0700 when absent; refuses links, other owners and
// directories that group or others may write, except a sticky one of root's
// (as /tmp is).
bool EnsurePrivateDirectory(const std::string& directory, std::string& error);

// Clears a socket file left by a server that died; anything else at path, or
// a socket someone still listens on, is left alone and refused (kInUse for
// the latter).
PlaceError ClearStaleSocket(const std::string& path, std::string& error);

}  // namespace skylume_chanlink_server
