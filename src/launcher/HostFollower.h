// HostFollower: keeps FrameWindow pinned over the game's window and ends the
// program once the game's window is gone or a notice asked it to.
#pragma once

#include "ProcessState.h"

inline constexpr const char* kProgramImageNames[] = {"skylume", "Skylume"};

void StartHostFollower();
