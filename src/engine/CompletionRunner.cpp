/*
 * Sends request completions to the main thread, at once or delayed; a delayed one returns a handle
 * that cancels its source.
 */
#include "CompletionRunner.h"

#include "MainThread.h"

void MainThreadRunner::PostTask(Task task) {
  PostToMainThread("skylume: request completion", std::move(task));
}

DelayedTask MainThreadRunner::PostDelayedTask(Task task, uint32_t delayMs) {
  GSourcePtr source =
      PostDelayedToMainThread("skylume: request time-out", std::move(task), delayMs);
  return DelayedTask([source = std::move(source)] { CancelMainThreadTask(source); });
}
