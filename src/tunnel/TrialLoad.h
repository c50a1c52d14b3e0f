// Loads a library once in a short-lived child process first. Damage that the
// headers do not show (a corrupted symbol or relocation table, a constructor
// that faults) crashes the loader or trips one of its assertions, which ends
// the process (SIGSEGV, SIGBUS, exit 127); in the child that costs nothing.
//
// The library's constructors run once more there, in a process that then
// ends at once. The child is forked, so call this while the process has one
// thread (the program does so during static initialisation): a lock another
// thread held at the fork would stay held in the child, which the time limit
// then ends.
#pragma once

#include <chrono>
#include <string>

struct TrialLoadResult {
  enum class Outcome {
    kLoaded,    // dlopen succeeded in the child (detail: the file it loaded)
    kRefused,   // dlopen returned an error (detail: its text)
    kCrashed,   // the child ended without an answer (detail: how)
    kTimedOut,  // no answer within the limit; the child was killed
    kNotRun,    // no child could be made (detail: why)
  };
  Outcome outcome = Outcome::kNotRun;
  std::string detail;
};

TrialLoadResult TrialLoad(const std::string& path, std::chrono::milliseconds limit);
