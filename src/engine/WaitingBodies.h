// Request bodies waiting in this process for their request to take them,
// bounded and kept no longer than their lifetime: the web process holds them
// until the request goes out, the UI process until the scheme handler asks.
// Main thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

// Keeps bytes under id; false (nothing kept) for a body over the byte bound.
bool PutWaitingBody(const std::string& id, std::vector<uint8_t> bytes);
// The body once; nullopt for an id never put, taken or dropped.
std::optional<std::vector<uint8_t>> TakeWaitingBody(const std::string& id);
