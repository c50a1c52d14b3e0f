/*
 * Keeps each browser's latest death time, against which the next death is measured.
 */
#include "RenderProcessRecovery.h"

RenderProcessRecovery::Action RenderProcessRecovery::OnTerminated(int browserId,
                                                                  Clock::time_point now) {
  const auto [last, first] = lastDeath_.try_emplace(browserId, now);
  const bool repeated = !first && now - last->second < kRepeatWindow;
  // Repeats move it too: deaths at 0, 8 and 16 s give reload, error, error.
  last->second = now;
  return repeated ? Action::kShowError : Action::kReload;
}

void RenderProcessRecovery::Forget(int browserId) { lastDeath_.erase(browserId); }
