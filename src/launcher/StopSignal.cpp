/*
 * Routes kStopFollowerSignal to StopFollower, so that the notice clears a flag instead of ending
 * the process by the signal's default action.
 */
#include "StopSignal.h"

#include <signal.h>

#include <atomic>

#include "ProcessState.h"
#include "UserMessages.h"

namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "stored from a signal handler");

void OnStopSignal(int) { StopFollower(); }

}  // namespace

void CatchStopSignal(int, char**, char**) {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(kStopFollowerSignal, &action, nullptr);
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, kStopFollowerSignal);
  // Last on purpose: a pending signal is delivered here and needs the handler installed.
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
}
