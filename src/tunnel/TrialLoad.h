// Loads a library once in a short-lived child process first. Damage that the
// headers do not show (a corrupted symbol or relocation table, a constructor
// that faults) crashes the loader or trips one of its assertions, which ends
// the process (SIGSEGV, SIGBUS, exit 127); in the child that costs nothing.
//
// The library's constructors run once more there, in a process that then
// ends at once, and with it its process group: whatever they started. The
// child is forked, so call this while the process has one thread (the
// program does so first in its entry): a lock another thread held at the
// fork would stay held in the child, which the time limit then ends. The
// child also ends with the thread that made it.
#pragma once

#include <sys/types.h>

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

// A trial load started now and judged later, so that the child's work runs
// beside the caller's. Started under the same rule as TrialLoad (one
// thread); Finish may be called from any thread, once.
class PendingTrialLoad {
 public:
  explicit PendingTrialLoad(const std::string& path);
  ~PendingTrialLoad();  // one never finished is ended and reaped
  PendingTrialLoad(const PendingTrialLoad&) = delete;
  PendingTrialLoad& operator=(const PendingTrialLoad&) = delete;

  // The outcome; the limit counts from the start.
  TrialLoadResult Finish(std::chrono::milliseconds limit);

 private:
  pid_t child_ = -1;
  int answer_ = -1;  // the pipe's read end
  std::chrono::steady_clock::time_point started_;
  std::string notRun_;  // why no child could be made
};
