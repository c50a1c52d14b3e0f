// Synchronous window messages over ClientMessage events; the wire format is
// described in docs/window-messages.md.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "Connection.h"
#include "GameAffinity.h"
#include "TopLevelWatch.h"

namespace xwin {

// Atoms of the protocol (docs/window-messages.md), interned once per user.
struct ProtocolAtoms {
  unsigned long send = 0;      // "_WINMSG_SEND": a plain message
  unsigned long copyData = 0;  // "_WINMSG_COPYDATA": a copy-data message
  unsigned long reply = 0;     // "_WINMSG_REPLY": the receiver's acknowledgement
  unsigned long payload = 0;   // "_WINMSG_PAYLOAD": name and type of the copy-data bytes
};

// The message number a copy-data message is handed to its receiver with, as
// Win32's WM_COPYDATA.
inline constexpr uint32_t kWmCopyData = 74;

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
// and the window's destruction is heard of through the same events. Events
// are taken before each lookup and whenever the caller's loop sees fd()
// readable (TakeEvents). Where the window names a message window
// (MessageWindow.h), the message goes there; the name is read once and again
// only when the watch hears it changed.
class ClassTarget {
 public:
  ClassTarget(Connection& connection, std::string name);

  // Where several windows carry the class: the one affinity chooses.
  void KeepTo(GameAffinity affinity) { watch_.KeepTo(std::move(affinity)); }

  int fd() const;
  // Takes what the server reported so far, without a round trip.
  void TakeEvents();
  // The window as FindTopLevelByClass finds it (or as the affinity chooses
  // it); 0 for none.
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
  template <typename Call>
  std::optional<int32_t> ToGame(WindowId window, Call& call);
  WindowId MessageWindowOf(WindowId window);

  Connection& connection_;
  TopLevelWatch watch_;
  MessageSender sender_;
  // The message window the last window named, read again when the window
  // differs or the watch saw the name change.
  WindowId namedFor_ = 0;
  WindowId named_ = 0;
  uint64_t namedAt_ = 0;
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
