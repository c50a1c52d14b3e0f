// The program's small window layer over Xlib: what the launcher, the follower,
// the bridge and the game double need of the window system, and nothing more.
// A port to another window system replaces this folder.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

// Xlib's own types, declared so that its macros (None, Bool, Status...) stay
// out of every file that includes this one.
struct _XDisplay;
union _XEvent;

namespace xwin {

using WindowId = unsigned long;  // an X11 window id; 0 is "no window"

struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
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

  // First top-level window whose WM_CLASS instance or class part equals name,
  // topmost first; windows reparented into a window-manager frame are found
  // through their frame. 0 when there is none.
  WindowId FindTopLevelByClass(std::string_view name);

  // False for 0 and for ids that name no window (any more).
  bool IsWindow(WindowId window);

  // Outer rectangle in root coordinates, including the frame that a window
  // manager put around the window. Empty when the window does not exist.
  // outer, when given, gets the window measured (see OuterWindow).
  std::optional<Rect> GetWindowRect(WindowId window, WindowId* outer = nullptr);

  // Absolute position and size; returns once the server took the request,
  // true when it accepted it.
  bool MoveWindow(WindowId window, int x, int y, int width, int height);

  // The ancestor that is a child of the root: the window itself, or the
  // frame a window manager put it in. 0 when the window does not exist.
  WindowId OuterWindow(WindowId window);

  // Asks for the window's structure events (moves, resizes, reparenting) on
  // this connection, keeping whatever else it selected there.
  bool WatchStructure(WindowId window);

  // Waits up to timeout for events on this connection and takes all that
  // are queued; true when one of them moved, resized or reparented one of
  // the windows. Other events are dropped: a connection that waits here is
  // used for nothing that needs them.
  bool WaitForConfigure(std::chrono::milliseconds timeout, std::span<const WindowId> windows);

  // Waits until the server has handled every request sent so far.
  void Sync();

 private:
  explicit Connection(_XDisplay* display) : display_(display) {}
  _XDisplay* display_;
};

// Atoms of the protocol (docs/window-messages.md), interned once per user.
struct ProtocolAtoms {
  unsigned long send = 0;      // "_WINMSG_SEND": a plain message
  unsigned long copyData = 0;  // "_WINMSG_COPYDATA": a copy-data message
  unsigned long reply = 0;     // "_WINMSG_REPLY": the receiver's acknowledgement
  unsigned long payload = 0;   // "_WINMSG_PAYLOAD": name and type of the copy-data bytes
};

// Win32-style message numbers carried unchanged over X11.
inline constexpr uint32_t kWmCommand = 273;  // WM_COMMAND
inline constexpr uint32_t kWmCopyData = 74;  // WM_COPYDATA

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

 private:
  std::optional<int32_t> Transact(WindowId target, _XEvent& event, Timeout timeout);

  WindowId ReplyWindow();

  Connection& connection_;
  ProtocolAtoms atoms_{};
  WindowId replyWindow_ = 0;
  uint32_t nextCookie_ = 1;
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
