#include "MainThread.h"

#include <atomic>
#include <utility>

namespace {

// A source's payload: the task, freed with the source. GLib's own locking is
// invisible to ThreadSanitizer, so the hand-over from the posting thread is
// made explicit with a release/acquire pair.
struct SourceTask {
  explicit SourceTask(MainThreadTask t) : task(std::move(t)) {
    posted.store(true, std::memory_order_release);
  }
  MainThreadTask task;
  std::atomic<bool> posted{false};
};

gboolean RunSourceTask(gpointer data) {
  auto* source = static_cast<SourceTask*>(data);
  if (source->posted.load(std::memory_order_acquire)) source->task();
  return G_SOURCE_REMOVE;
}

void FreeSourceTask(gpointer data) { delete static_cast<SourceTask*>(data); }

// Attaching to the default context is thread-safe and wakes it up; unlike
// g_main_context_invoke it never runs the task inside the caller.
void Attach(GSource* source, const char* name, MainThreadTask task) {
  g_source_set_static_name(source, name);
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, RunSourceTask, new SourceTask(std::move(task)), FreeSourceTask);
  g_source_attach(source, g_main_context_default());
}

}  // namespace

void PostToMainThread(const char* name, MainThreadTask task) {
  const auto source = Adopt(g_idle_source_new());
  Attach(source.get(), name, std::move(task));
}

GSourcePtr PostDelayedToMainThread(const char* name, MainThreadTask task, uint32_t delayMs) {
  auto source = Adopt(g_timeout_source_new(delayMs));
  Attach(source.get(), name, std::move(task));
  return source;
}

void CancelMainThreadTask(const GSourcePtr& source) {
  // A destroyed source (one that ran) is left as it is.
  if (source != nullptr) g_source_destroy(source.get());
}
