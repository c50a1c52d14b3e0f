#include "Entry.h"
#include "StopSignal.h"
#include "WindowLayer.h"

// Before every constructor: a notice from a web process (or anyone) during
// start-up must end the program as one later does, never kill it by signal.
__attribute__((section(".preinit_array"),
               used)) static void (*const kCatchStopSignal)(int, char**, char**) = CatchStopSignal;

int main(int argc, char** argv) {
  // The follower thread uses Xlib beside GTK.
  xwin::InitThreads();
  return RunEntry(argc, argv);
}
