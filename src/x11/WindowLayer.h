// The program's small window layer over Xlib: what the launcher, the follower,
// the bridge and the game double need of the window system, and nothing more.
// A port to another window system replaces this folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "GameWindow.h"
#include "WindowId.h"

// Xlib's own types, declared so that its macros (None, Bool, Status...) stay
// out of every file that includes this one.
struct _XDisplay;
union _XEvent;

namespace xwin {

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  // From X geometry: the outer corner, the size inside the border, and the
  // border's width.
  static Rect FromGeometry(int x, int y, int width, int height, int border) {
    return {x, y, x + width + 2 * border, y + height + 2 * border};
  }
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

// A top-level window found by its class.
struct TopLevel {
  WindowId window = 0;       // the window with the class
  WindowId outer = 0;        // what holds it on the screen: itself, or a window manager's frame
  std::optional<Rect> rect;  // outer's rectangle; empty when it vanished while being read
  bool operator==(const TopLevel&) const = default;
};

// Must run before any other Xlib call of the process (and before GTK starts)
// because the follower thread talks to the server beside the main thread.
void InitThreads();

// Routes X errors of every connection opened through this layer into the call
// that caused them, and hands every other error to the handler that was
// installed before (GDK's, in the UI process). Call once after GTK has set its
// own handler; calling again is harmless.
void InstallErrorHandler();

// One connection to the X server. Each thread uses its own.
class Connection {
 public:
  // nullptr opens $DISPLAY.
  static std::unique_ptr<Connection> Open(const char* displayName = nullptr);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  _XDisplay* display() const { return display_; }
  WindowId root() const;

  // False for 0 and for ids that name no window (any more).
  bool IsWindow(WindowId window);

  // Outer rectangle in root coordinates, including the frame that a window
  // manager put around the window. Empty when the window does not exist.
  // outer, when given, gets the window measured (see OuterWindow).
  std::optional<Rect> GetWindowRect(WindowId window, WindowId* outer = nullptr);

  // Absolute position and size; returns once the server took the request,
  // true when it accepted it.
  bool MoveWindow(WindowId window, int x, int y, int width, int height);
  // The same move sent without waiting for the server; an error (the window
  // gone) is dropped.
  void PostMove(WindowId window, int x, int y, int width, int height);

  // The ancestor that is a child of the root: the window itself, or the
  // frame a window manager put it in. 0 when the window does not exist.
  WindowId OuterWindow(WindowId window);

  // Waits until the server has handled every request sent so far.
  void Sync();

  // The socket to poll for events, and every event queued or readable now
  // handed to visit, without blocking.
  int fd() const;
  void DrainEvents(void (*visit)(const _XEvent& event, void* context), void* context);
  // Events already read into the queue, which the socket no longer shows.
  bool HasQueuedEvents() const;

 private:
  explicit Connection(_XDisplay* display) : display_(display) {}
  _XDisplay* display_;
};

// First top-level window whose WM_CLASS instance or class part equals name,
// topmost first; windows reparented into a window-manager frame are found
// through their frame. 0 when there is none.
WindowId FindTopLevelByClass(Connection& connection, std::string_view name);
// The same lookup, with the found window's frame and outer rectangle read
// in the same round trips.
std::optional<TopLevel> FindTopLevel(Connection& connection, std::string_view name);

// What an owned window needs beyond moves. All are sent without waiting; an
// error (the window gone) is dropped.
//
// True while a window manager runs: the one client that may redirect the
// root's substructure has done so.
bool HasWindowManager(Connection& connection);
// Stacks window right above sibling, a child of the root. A managed window
// sits in a frame: the window manager is asked, as ICCCM has it.
void RestackAbove(Connection& connection, WindowId window, WindowId sibling);
// Withdraws window (unmapped, and no longer managed), and maps it.
void Withdraw(Connection& connection, WindowId window);
void Map(Connection& connection, WindowId window);
// Takes an unmapped window out of a window manager's frame, if it is in
// one, and waits until the server has done so.
void ReparentToRoot(Connection& connection, WindowId window);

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

  // Waits up to timeout for events and takes all that are queued; true when
  // one of them may change what Find answers: the found window moved or
  // resized, or the windows it was chosen among changed, or the map state of
  // the found or the tracked window changed.
  bool Wait(std::chrono::milliseconds timeout);

  // The next Find asks the server again (the caller learnt of a change the
  // events could not tell, such as a send to the found window that failed).
  void Invalidate() { valid_ = false; }

 private:
  bool Take(const _XEvent& event);
  bool TakeMapChange(const _XEvent& event);
  bool Looked(WindowId parent) const;
  bool Viewable(WindowId window);
  void ReadTrackedPlace();

  Connection& connection_;
  std::string name_;
  bool valid_ = false;
  std::optional<TopLevel> found_;
  std::vector<WindowId> order_;   // the root's children at the last lookup, bottom to top
  std::vector<WindowId> frames_;  // the classless ones looked into
  WindowId tracked_ = 0;
  WindowId trackedOuter_ = 0;
  std::optional<Rect> trackedPlace_;
  std::optional<bool> foundShown_;
  std::optional<bool> trackedShown_;
};

// A top-level window of the game's, as the program looks for it.
struct TopLevelOptions {
  int x = 0;
  int y = 0;
  int width = 1;
  int height = 1;
  std::string title;
  std::string className;  // WM_CLASS instance and class
  uint32_t backgroundRgb = 0;
};

// Creates and maps it with USPosition|USSize hints (so window managers keep
// it where asked), WM_DELETE_WINDOW and _NET_WM_PID; its structure events
// come to connection. 0 on failure.
WindowId CreateTopLevel(Connection& connection, const TopLevelOptions& options);

// Sets WM_CLASS of a window, also one another client created, and selects
// its structure events on connection. False when the window does not exist.
bool SetWindowClass(Connection& connection, WindowId window, std::string_view className);

bool DestroyWindow(Connection& connection, WindowId window);

enum class TopLevelEvent { kOther, kMapped, kCloseRequest, kDestroyed };
// What event means for window: mapped, its close button (WM_DELETE_WINDOW),
// destroyed; kOther for everything else.
TopLevelEvent ClassifyTopLevelEvent(Connection& connection, const _XEvent& event, WindowId window);

// Atoms of the protocol (docs/window-messages.md), interned once per user.
struct ProtocolAtoms {
  unsigned long send = 0;      // "_WINMSG_SEND": a plain message
  unsigned long copyData = 0;  // "_WINMSG_COPYDATA": a copy-data message
  unsigned long reply = 0;     // "_WINMSG_REPLY": the receiver's acknowledgement
  unsigned long payload = 0;   // "_WINMSG_PAYLOAD": name and type of the copy-data bytes
};

// Win32-style message numbers carried unchanged over X11.
using ::kWmCommand;
using ::kWmCopyData;

// A window message as the receiver's handler sees it. For copy-data, msg is
// kWmCopyData, wParam is the sender's wParam and dwData/data are the payload.
struct IncomingMessage {
  uint32_t msg = 0;
  uint32_t wParam = 0;
  uint32_t lParam = 0;
  bool isCopyData = false;
  uint32_t dwData = 0;
  std::span<const uint8_t> data;  // valid during the handler call only
};

// Sends synchronous window messages from one connection. Each call returns
// after the receiver's handler ran and acknowledged, or as soon as the target
// window turns out not to exist or disappears while the sender waits.
class MessageSender {
 public:
  using Timeout = std::optional<std::chrono::milliseconds>;

  explicit MessageSender(Connection& connection);
  ~MessageSender();
  MessageSender(const MessageSender&) = delete;
  MessageSender& operator=(const MessageSender&) = delete;

  // The receiver's result, or nothing when the target is gone (or the optional
  // timeout ran out: Win32 has none, so callers normally pass none).
  std::optional<int32_t> Send(WindowId target, uint32_t msg, uint32_t wParam, uint32_t lParam,
                              Timeout timeout = std::nullopt);
  std::optional<int32_t> SendCopyData(WindowId target, uint32_t wParam, uint32_t dwData,
                                      std::span<const uint8_t> bytes,
                                      Timeout timeout = std::nullopt);

  // A window whose destruction this connection hears of anyway (a
  // TopLevelWatch on it selects the events of its parent): sends to it skip
  // selecting and restoring its events, two round trips each. 0 for none.
  void SetWatchedTarget(WindowId window) { watched_ = window; }
  // Whether the last send failed because the target was gone before the
  // message reached it (rather than while its handler ran).
  bool LastTargetMissing() const { return lastTargetMissing_; }

  // While a send waits, hook runs whenever fd is readable: a caller that also
  // receives on another connection keeps answering there, as a Win32 thread
  // blocked in SendMessage still handles the messages sent to it.
  void SetWaitHook(int fd, void (*hook)(void* context), void* context) {
    hookFd_ = fd;
    hook_ = hook;
    hookContext_ = context;
  }

 private:
  std::optional<int32_t> Transact(WindowId target, _XEvent& event, Timeout timeout);

  WindowId ReplyWindow();

  Connection& connection_;
  ProtocolAtoms atoms_{};
  WindowId holder_ = 0;
  WindowId replyWindow_ = 0;
  WindowId watched_ = 0;
  bool lastTargetMissing_ = false;
  uint32_t nextCookie_ = 1;
  int hookFd_ = -1;
  void (*hook_)(void*) = nullptr;
  void* hookContext_ = nullptr;
};

// Window messages to the top-level window of one class, for a sender that
// looks it up before every message (the page's calls): the lookup answers
// from the last one until the server reports a change that could alter it,
// and the window's destruction is heard of through the same events, so a
// message costs its own round trip only. Events are taken before each
// lookup and whenever the caller's loop sees fd() readable (TakeEvents).
class ClassTarget {
 public:
  ClassTarget(Connection& connection, std::string name);

  int fd() const;
  // Takes what the server reported so far, without a round trip.
  void TakeEvents();
  // The window as Connection::FindTopLevelByClass finds it; 0 for none.
  WindowId Find();

  // To a window that Find returned. When it turned out to be gone before the
  // message reached it (replaced by a window of the same class whose events
  // were still on their way), the message goes to the one found then.
  std::optional<int32_t> Send(WindowId window, uint32_t msg, uint32_t wParam, uint32_t lParam);
  std::optional<int32_t> SendCopyData(WindowId window, uint32_t wParam, uint32_t dwData,
                                      std::span<const uint8_t> bytes);

 private:
  template <typename Call>
  std::optional<int32_t> Deliver(WindowId window, Call call);

  Connection& connection_;
  TopLevelWatch watch_;
  MessageSender sender_;
};

// Decodes window messages that arrived as ClientMessage events for one of the
// caller's windows, runs the handler and acknowledges to the sender. The
// events may arrive on another connection (GDK's); payloads are read and acks
// are sent on this one.
class MessageReceiver {
 public:
  using Handler = int32_t (*)(const IncomingMessage& message, void* context);

  explicit MessageReceiver(Connection& connection);

  // True when the event is a ClientMessage of this protocol (it is then
  // consumed, also when it was malformed and the handler was not called).
  bool Dispatch(const _XEvent& event, Handler handler, void* context);

  // Largest copy-data payload accepted; larger ones are acknowledged unread.
  static constexpr uint32_t kMaxPayload = 64u << 20;

 private:
  Connection& connection_;
  ProtocolAtoms atoms_{};
};

}  // namespace xwin
