// The engine's own signal, kept off the stop notice's (kStopFollowerSignal).
// JavaScriptCore suspends threads with a signal, SIGUSR1 unless
// JSC_SIGNAL_FOR_GC names another, and puts its handler on it, unblocked on
// the calling thread, when the engine is first used. In the UI process that
// would be the stop notice's signal: a notice would reach that handler (and
// crash the process) until the main loop's handler had taken it back. The
// UI process runs no script; its engine gets another signal, and the web
// processes keep theirs.
#pragma once

// Before any thread is started: this process's engine is to use SIGUSR2.
void ReserveStopSignal();

// The engine's first use, which installs its handler; then the variable as
// it was before ReserveStopSignal, for the processes the engine starts.
void StartEngineSignals();
