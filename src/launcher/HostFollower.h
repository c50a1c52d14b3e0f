// HostFollower: keeps FrameWindow pinned over the game's window and ends the
// program once the game's window is gone or a notice asked it to.
#pragma once

#include <atomic>

// True from process start; only ever cleared.
extern std::atomic<bool> FollowerRunning;

inline constexpr const char* kProgramImageNames[] = {"skylume", "Skylume"};

void StartHostFollower();
