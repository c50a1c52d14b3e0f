// The program's small window layer over Xlib: what the launcher, the follower,
// the bridge and the game double need of the window system, and nothing more.
// A port to another window system replaces this folder. Each header declares
// what its source file defines; this one brings them all.
#pragma once

#include "Connection.h"
#include "Coordinates.h"
#include "ErrorTrap.h"
#include "GameAffinity.h"
#include "MessageWindow.h"
#include "Messages.h"
#include "OwnedWindow.h"
#include "ServedGame.h"
#include "TopLevelScan.h"
#include "TopLevelWatch.h"
#include "TopLevelWindow.h"
#include "WindowId.h"
