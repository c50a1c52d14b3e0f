#pragma once

// The process entry after the thread set-up: start-up in its fixed order,
// then the main loop. Returns the exit code.
int RunEntry(int argc, char** argv);
