// The lookup of a top-level window by class, answered from the server's
// events while the screen is still.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Connection.h"
#include "GameAffinity.h"
#include "TopLevelScan.h"

namespace xwin {

// Watches the root's children on one connection. It finds a top-level window
// by class as Connection::FindTopLevel does, but answers from the last lookup
// for as long as the server has told of nothing that could change the
// answer, so that asking ten times a second costs no round trip while the
// screen is still. It also keeps the geometry of one more top-level window,
// the caller's own, from the same events. It owns the event selection of the
// windows it reads on its connection, which should serve nothing else that
// needs events.
class TopLevelWatch {
 public:
  TopLevelWatch(Connection& connection, std::string name);
  TopLevelWatch(const TopLevelWatch&) = delete;
  TopLevelWatch& operator=(const TopLevelWatch&) = delete;

  std::optional<TopLevel> Find();

  // From now on Find answers the window affinity chooses among those of the
  // class, rather than the topmost.
  void KeepTo(GameAffinity affinity) {
    affinity_.emplace(std::move(affinity));
    valid_ = false;
  }

  // Where the server last reported window's outer window (itself, or the
  // frame a window manager put it in) to be, as MoveWindow takes it:
  // position of the outer corner, size inside the border. Empty when it
  // does not exist.
  void Track(WindowId window);
  std::optional<Rect> TrackedPlace() const { return trackedPlace_; }

  // What holds the tracked window on the screen: itself, or a window
  // manager's frame (followed through reparenting).
  WindowId TrackedOuter() const { return trackedOuter_; }

  // Whether the found window and the tracked one are viewable (mapped, with
  // every ancestor): asked of the server once after each change of their map
  // state, answered from memory in between.
  bool FoundShown();
  bool TrackedShown();
  // True when, at the last lookup, the tracked window's outer window was
  // stacked below the found one's.
  bool TrackedBelowFound() const;

  // Waits up to timeout (kForever: without limit) for events and takes all
  // that are queued; true when one of them may change what Find answers:
  // the found window moved or resized, or the windows it was chosen among
  // changed, or the map state of the found or the tracked window changed.
  // It also returns, false, once the file given to WakeOn is readable.
  static constexpr std::chrono::milliseconds kForever = std::chrono::milliseconds::max();
  bool Wait(std::chrono::milliseconds timeout);
  void WakeOn(int fd) { wakeFd_ = fd; }

  // The next Find asks the server again (the caller learnt of a change the
  // events could not tell, such as a send to the found window that failed).
  void Invalidate() { valid_ = false; }

  // Counts the changes of property atom on the windows it watches (the found
  // one among them): a caller that keeps a property of the found window reads
  // it again when the count moved.
  void CountChangesOf(unsigned long atom) { countedAtom_ = atom; }
  uint64_t CountedChanges() const { return countedChanges_; }

 private:
  bool Take(const _XEvent& event);
  bool TakeMapChange(const _XEvent& event);
  bool Looked(WindowId parent) const;
  bool IsFound(WindowId window) const;
  bool Viewable(WindowId window);
  void ReadTrackedPlace();

  Connection& connection_;
  std::string name_;
  bool valid_ = false;
  std::optional<TopLevel> found_;
  std::vector<WindowId> order_;    // the root's children at the last lookup, bottom to top
  std::vector<WindowId> watched_;  // windows below the root whose children were looked into
  std::optional<GameAffinity> affinity_;
  unsigned long wmState_ = 0;
  unsigned long clientList_ = 0;
  unsigned long wmPid_ = 0;
  int wakeFd_ = -1;
  WindowId tracked_ = 0;
  WindowId trackedOuter_ = 0;
  std::optional<Rect> trackedPlace_;
  std::optional<bool> foundShown_;
  std::optional<bool> trackedShown_;
  unsigned long countedAtom_ = 0;
  uint64_t countedChanges_ = 0;
};

}  // namespace xwin
