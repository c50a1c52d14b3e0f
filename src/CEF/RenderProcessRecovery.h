// What the client does for a browser whose web process died: the page is
// loaded again, unless the same browser's process died a short while
// before (a page that kills its process as it loads would be loaded again
// and again); then the load-error document is shown for its address.
#pragma once

#include <chrono>
#include <map>

class RenderProcessRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Action { kReload, kShowError };

  // Two deaths of one browser closer than this: the second shows the error.
  static constexpr Clock::duration kRepeatWindow = std::chrono::seconds(10);

  Action OnTerminated(int browserId, Clock::time_point now);
  // The browser has closed.
  void Forget(int browserId);

 private:
  std::map<int, Clock::time_point> lastDeath_;
};
