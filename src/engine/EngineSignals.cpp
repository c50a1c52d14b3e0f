/*
 * Steers JavaScriptCore to SIGUSR2 through an environment variable, then puts the environment
 * back. ReserveStopSignal saves the old value and sets the new one; StartEngineSignals later
 * forces the engine's initialisation while that value is in force, with stderr filtered meanwhile,
 * and restores what was saved. The saved value and a flag at file level link the two calls, so the
 * second does nothing unless the first came before it.
 */
#include "EngineSignals.h"

#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

constexpr const char* kSignalVariable = "JSC_SIGNAL_FOR_GC";
// JavaScriptCore also reads every JSC_ variable as one of its options, and
// reports this one as unknown.
constexpr std::string_view kUnknownOptionLine = "ERROR: invalid option: JSC_SIGNAL_FOR_GC=";

std::optional<std::string> previousValue;
bool reserved = false;

// Holds what the process writes to stderr meanwhile and passes it on
// without the lines that start with skipped.
class StderrFilter {
 public:
  // Flushed first, so that text already buffered reaches the real stderr and not the temporary
  // file. If a step fails, Restore undoes the others and stderr stays unfiltered.
  explicit StderrFilter(std::string_view skipped) : skipped_(skipped) {
    std::fflush(stderr);
    held_ = std::tmpfile();
    saved_ = dup(STDERR_FILENO);
    if (held_ == nullptr || saved_ < 0 || dup2(fileno(held_), STDERR_FILENO) < 0) Restore();
  }
  ~StderrFilter() {
    if (saved_ < 0 || held_ == nullptr) {
      Restore();
      return;
    }
    std::fflush(stderr);
    dup2(saved_, STDERR_FILENO);
    std::rewind(held_);
    char line[4096];
    bool lineStart = true;
    while (std::fgets(line, sizeof line, held_) != nullptr) {
      // A line over 4095 characters arrives in pieces; lineStart keeps a later piece from being
      // tested as if it began a line.
      const std::string_view text(line);
      const bool skip = lineStart && text.starts_with(skipped_);
      lineStart = text.ends_with('\n');
      if (!skip) std::fputs(line, stderr);
    }
    std::fflush(stderr);
    Restore();
  }
  StderrFilter(const StderrFilter&) = delete;
  StderrFilter& operator=(const StderrFilter&) = delete;

 private:
  void Restore() {
    if (saved_ >= 0) {
      dup2(saved_, STDERR_FILENO);
      close(saved_);
      saved_ = -1;
    }
    if (held_ != nullptr) {
      std::fclose(held_);
      held_ = nullptr;
    }
  }

  std::string_view skipped_;
  std::FILE* held_ = nullptr;
  int saved_ = -1;
};

}  // namespace

void ReserveStopSignal() {
  if (const char* value = std::getenv(kSignalVariable)) previousValue = value;
  setenv(kSignalVariable, std::to_string(SIGUSR2).c_str(), 1);
  reserved = true;
}

void StartEngineSignals() {
  if (!reserved) return;
  reserved = false;
  {
    StderrFilter filter(kUnknownOptionLine);
    g_type_class_unref(g_type_class_ref(WEBKIT_TYPE_WEB_CONTEXT));
  }
  if (previousValue) {
    setenv(kSignalVariable, previousValue->c_str(), 1);
  } else {
    unsetenv(kSignalVariable);
  }
}
