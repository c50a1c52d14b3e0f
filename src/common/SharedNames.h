// Names and numbers that more than one layer or process spells.
#pragma once

// The virtual host whose http requests go to the game over the tunnel.
inline constexpr char kTimeCapsuleHost[] = "timecapsule";
