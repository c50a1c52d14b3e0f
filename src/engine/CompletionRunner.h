// Where a request's completions run. Reply and time-out completions of one
// request must run on one thread, so that whichever comes first decides; the
// program's runner is the main thread, tests use a virtual clock.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

// A delayed task as its poster holds it, to cancel it.
class DelayedTask {
 public:
  DelayedTask() = default;
  explicit DelayedTask(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
  // The task will not run if it has not yet, and what it holds is freed.
  // Harmless once it ran, and for an empty handle; later calls do nothing.
  void Cancel() {
    if (auto cancel = std::exchange(cancel_, nullptr)) cancel();
  }

 private:
  std::function<void()> cancel_;
};

class CompletionRunner {
 public:
  using Task = std::function<void()>;
  virtual ~CompletionRunner() = default;
  // Both may be called from any thread.
  virtual void PostTask(Task task) = 0;
  virtual DelayedTask PostDelayedTask(Task task, uint32_t delayMs) = 0;
};

// Runs tasks on the main thread (MainThread.h).
class MainThreadRunner final : public CompletionRunner {
 public:
  void PostTask(Task task) override;
  DelayedTask PostDelayedTask(Task task, uint32_t delayMs) override;
};
