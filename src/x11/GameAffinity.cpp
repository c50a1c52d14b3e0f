#include "GameAffinity.h"

#include <algorithm>
#include <sstream>
#include <string>

#include "ProcFile.h"

namespace xwin {

std::vector<uint32_t> GameAffinity::AncestorsOf(pid_t pid) {
  std::vector<uint32_t> ancestors;
  // Bounded: a process tree is shallow, and a reused id cannot loop it.
  for (int depth = 0; depth < 64 && pid > 1; ++depth) {
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos) break;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    pid_t parent = 0;
    if (!(rest >> state >> parent) || parent <= 0) break;
    ancestors.push_back(static_cast<uint32_t>(parent));
    pid = parent;
  }
  return ancestors;
}

bool GameAffinity::IsAncestor(uint32_t pid) const {
  return pid != 0 && std::find(ancestors_.begin(), ancestors_.end(), pid) != ancestors_.end();
}

std::optional<TopLevel> GameAffinity::Choose(std::span<const TopLevel> found) {
  auto keep = [&](const TopLevel& window) {
    kept_ = window.window;
    byProcess_ = IsAncestor(window.pid);
    return window;
  };
  for (const TopLevel& window : found) {
    if (kept_ != 0 && window.window == kept_) return keep(window);
  }
  for (const TopLevel& window : found) {
    if (IsAncestor(window.pid)) return keep(window);
  }
  // Another game's window is never taken for one's own that closed.
  if (byProcess_ || found.empty()) return std::nullopt;
  return keep(found.front());
}

}  // namespace xwin
