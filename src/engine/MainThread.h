// The one way onto the main thread (the thread that iterates the default
// main context, the engine's UI thread): each task is a named GLib source on
// that context, as the engine's own "post task to the UI thread".
#pragma once

#include <cstdint>
#include <functional>

#include "GRef.h"

using MainThreadTask = std::function<void()>;

// Runs task on the main thread at default priority, never inside the
// caller, so steady idle work cannot starve it. Any thread. name is a string
// literal; it shows in profilers and GLib's debugging.
void PostToMainThread(const char* name, MainThreadTask task);

// Runs task on the main thread after delayMs. The source comes back held, so
// that CancelMainThreadTask can drop the task without looking it up.
GSourcePtr PostDelayedToMainThread(const char* name, MainThreadTask task, uint32_t delayMs);

// The task will not run if it has not yet, and what it holds is freed now.
// Harmless for a task that ran or a null source. Any thread.
void CancelMainThreadTask(const GSourcePtr& source);
