// The web processes' stop notice (kStopFollowerSignal) from the program's
// first instruction on.
#pragma once

// Run from .preinit_array, before the libraries' and the program's static
// initialisation: until the main loop's handler takes the signal over
// (InitializeBrowserEngine), a notice clears FollowerRunning here, which is
// all it does there. The signal is unblocked too, so one sent while the
// process was being loaded (the kit starts the program with it blocked) is
// taken now.
void CatchStopSignal(int argc, char** argv, char** envp);
