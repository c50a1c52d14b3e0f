// Which of several windows of the game's class is this program's own game:
// two game clients on one display each start an overlay, and each overlay
// keeps to the game that started it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "TopLevelScan.h"
#include "WindowId.h"

namespace xwin {

class GameAffinity {
 public:
  // ancestors: this process's parent, its parent, and so on (AncestorsOf);
  // kept: a window chosen before, by this process or the one that passed it
  // down (0 for none).
  explicit GameAffinity(std::vector<uint32_t> ancestors, WindowId kept = 0)
      : ancestors_(std::move(ancestors)), kept_(kept) {}

  // The process ids above pid, nearest first, read from /proc.
  static std::vector<uint32_t> AncestorsOf(pid_t pid);

  // Among the windows of the class, topmost first: the one chosen before
  // while it is there; else the topmost whose _NET_WM_PID is an ancestor (the
  // game that started this program, also after it replaced its window); else,
  // unless the game was known by its process and has no window any more, the
  // topmost. The answer is kept for the next choice.
  std::optional<TopLevel> Choose(std::span<const TopLevel> found);

  WindowId kept() const { return kept_; }

 private:
  bool IsAncestor(uint32_t pid) const;

  std::vector<uint32_t> ancestors_;
  WindowId kept_;
  bool byProcess_ = false;  // kept_ was the window of an ancestor
};

}  // namespace xwin
