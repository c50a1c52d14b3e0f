#include "Messages.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <poll.h>

#include <algorithm>
#include <cstring>

#include "ErrorTrap.h"
#include "MessageWindow.h"

namespace xwin {

namespace {

ProtocolAtoms InternAtoms(Display* display) {
  char* names[] = {const_cast<char*>("_WINMSG_SEND"), const_cast<char*>("_WINMSG_COPYDATA"),
                   const_cast<char*>("_WINMSG_REPLY"), const_cast<char*>("_WINMSG_PAYLOAD")};
  Atom atoms[4] = {};
  XInternAtoms(display, names, 4, False, atoms);
  return ProtocolAtoms{atoms[0], atoms[1], atoms[2], atoms[3]};
}

// The wire carries 32-bit values; Xlib sign-extends them into longs.
uint32_t Word(const XClientMessageEvent& event, int index) {
  return static_cast<uint32_t>(event.data.l[index]);
}

XEvent MakeEvent(Display* display, WindowId window, Atom type) {
  XEvent wrapped{};
  XClientMessageEvent& event = wrapped.xclient;
  event.type = ClientMessage;
  event.display = display;
  event.window = window;
  event.message_type = type;
  event.format = 32;
  return wrapped;
}

struct WaitTarget {
  WindowId replyWindow;
  WindowId target;
  Atom replyAtom;
};

Bool MatchesWait(Display*, XEvent* event, XPointer arg) {
  const auto* wait = reinterpret_cast<const WaitTarget*>(arg);
  if (event->type == ClientMessage) {
    return event->xclient.window == wait->replyWindow &&
           event->xclient.message_type == wait->replyAtom;
  }
  if (event->type == DestroyNotify) return event->xdestroywindow.window == wait->target;
  return False;
}

// Bytes one request may carry, less room for the request header.
size_t ChunkBytes(Display* display) {
  long words = XExtendedMaxRequestSize(display);
  if (words == 0) words = XMaxRequestSize(display);
  return static_cast<size_t>(words) * 4 - 64;
}

}  // namespace

MessageSender::MessageSender(Connection& connection)
    : connection_(connection), atoms_(InternAtoms(connection.display())) {}

WindowId MessageSender::ReplyWindow() {
  if (replyWindow_ == 0) {
    // The payload changes on every copy-data send; below a top-level window
    // with a class, a follower's watch of the top-level windows (which reads
    // their classes and looks into classless frames) never hears of it.
    Display* display = connection_.display();
    holder_ = XCreateWindow(display, connection_.root(), -1, -1, 1, 1, 0, CopyFromParent, InputOnly,
                            CopyFromParent, 0, nullptr);
    XClassHint hint{const_cast<char*>("winmsg"), const_cast<char*>("WINMSG_SENDER")};
    XSetClassHint(display, holder_, &hint);
    replyWindow_ = XCreateWindow(display, holder_, 0, 0, 1, 1, 0, CopyFromParent, InputOnly,
                                 CopyFromParent, 0, nullptr);
  }
  return replyWindow_;
}

MessageSender::~MessageSender() {
  if (holder_ != 0) {
    XDestroyWindow(connection_.display(), holder_);
    XFlush(connection_.display());
  }
}

std::optional<int32_t> MessageSender::Send(WindowId target, uint32_t msg, uint32_t wParam,
                                           uint32_t lParam, Timeout timeout) {
  if (target == 0) return std::nullopt;
  Display* display = connection_.display();
  XEvent event = MakeEvent(display, target, atoms_.send);
  event.xclient.data.l[0] = static_cast<long>(msg);
  event.xclient.data.l[1] = static_cast<long>(wParam);
  event.xclient.data.l[2] = static_cast<long>(lParam);
  return Transact(target, event, timeout);
}

std::optional<int32_t> MessageSender::SendCopyData(WindowId target, uint32_t wParam,
                                                   uint32_t dwData, std::span<const uint8_t> bytes,
                                                   Timeout timeout) {
  if (target == 0 || bytes.size() > MessageReceiver::kMaxPayload) return std::nullopt;
  Display* display = connection_.display();
  XEvent event = MakeEvent(display, target, atoms_.copyData);
  event.xclient.data.l[0] = static_cast<long>(wParam);
  event.xclient.data.l[1] = static_cast<long>(dwData);
  event.xclient.data.l[2] = static_cast<long>(bytes.size());
  WindowId replyWindow = ReplyWindow();
  // Large payloads go up in pieces the server accepts in one request.
  size_t chunk = ChunkBytes(display);
  size_t offset = 0;
  int mode = PropModeReplace;
  do {
    size_t n = std::min(chunk, bytes.size() - offset);
    XChangeProperty(display, replyWindow, atoms_.payload, atoms_.payload, 8, mode,
                    bytes.data() + offset, static_cast<int>(n));
    offset += n;
    mode = PropModeAppend;
  } while (offset < bytes.size());
  std::optional<int32_t> result = Transact(target, event, timeout);
  XDeleteProperty(display, replyWindow, atoms_.payload);
  XFlush(display);
  return result;
}

std::optional<int32_t> MessageSender::Transact(WindowId target, XEvent& wrapped, Timeout timeout) {
  XClientMessageEvent& event = wrapped.xclient;
  Display* display = connection_.display();
  WindowId replyWindow = ReplyWindow();
  uint32_t cookie = nextCookie_++;
  if (nextCookie_ == 0) nextCookie_ = 1;
  event.data.l[3] = static_cast<long>(replyWindow);
  event.data.l[4] = static_cast<long>(cookie);
  lastTargetMissing_ = false;
  const bool watched = target == watched_;
  // Watching the target first means a destruction after this point is seen.
  // The connection may watch the window for its own reasons: keep its mask.
  long ownMask = 0;
  ErrorTrap trap(display);
  if (!watched) {
    XWindowAttributes attributes;
    if (XGetWindowAttributes(display, target, &attributes) != 0)
      ownMask = attributes.your_event_mask;
    XSelectInput(display, target, ownMask | StructureNotifyMask);
    XSendEvent(display, target, False, NoEventMask, &wrapped);
    if (trap.Failed()) {
      lastTargetMissing_ = true;
      return std::nullopt;
    }
  } else {
    // Its destruction reaches this connection already; a send to a window
    // that is gone fails with an error that arrives after the destruction
    // event, and is collected below.
    XSendEvent(display, target, False, NoEventMask, &wrapped);
    XFlush(display);
  }
  WaitTarget wait{replyWindow, target, atoms_.reply};
  auto deadline = timeout ? std::chrono::steady_clock::now() + *timeout
                          : std::chrono::steady_clock::time_point::max();
  std::optional<int32_t> result;
  bool done = false;
  while (!done) {
    XEvent incoming;
    if (XCheckIfEvent(display, &incoming, MatchesWait, reinterpret_cast<XPointer>(&wait))) {
      if (incoming.type == DestroyNotify) {
        done = true;
      } else if (Word(incoming.xclient, 0) == cookie) {
        result = static_cast<int32_t>(Word(incoming.xclient, 1));
        done = true;
      }
      continue;  // a late acknowledgement of an earlier, timed-out send
    }
    int waitMs = -1;
    if (timeout) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      waitMs = static_cast<int>(std::min<long long>(left.count(), 1000000));
    }
    pollfd fds[2] = {{ConnectionNumber(display), POLLIN, 0}, {hookFd_, POLLIN, 0}};
    const nfds_t count = hook_ != nullptr && hookFd_ >= 0 ? 2 : 1;
    poll(fds, count, waitMs);
    if (count == 2 && fds[1].revents != 0) hook_(hookContext_);
  }
  if (watched) {
    // An acknowledgement means the message arrived; otherwise a round trip
    // tells whether the send itself failed.
    if (!result) lastTargetMissing_ = trap.Failed();
    return result;
  }
  XSelectInput(display, target, ownMask);
  trap.Failed();  // gone meanwhile: nothing to restore
  return result;
}

ClassTarget::ClassTarget(Connection& connection, std::string name)
    : connection_(connection), watch_(connection, std::move(name)), sender_(connection) {
  watch_.CountChangesOf(MessageWindowAtom(connection));
}

// From what the last TakeEvents counted: taking events here could take the
// destruction a send to a watched window waits for.
WindowId ClassTarget::MessageWindowOf(WindowId window) {
  if (window != namedFor_ || watch_.CountedChanges() != namedAt_) {
    namedFor_ = window;
    namedAt_ = watch_.CountedChanges();
    named_ = NamedMessageWindow(connection_, window);
  }
  return named_ == window ? 0 : named_;
}

int ClassTarget::fd() const { return ConnectionNumber(connection_.display()); }

void ClassTarget::TakeEvents() { watch_.Wait(std::chrono::milliseconds(0)); }

WindowId ClassTarget::Find() {
  TakeEvents();
  std::optional<TopLevel> found = watch_.Find();
  WindowId window = found ? found->window : 0;
  sender_.SetWatchedTarget(window);
  return window;
}

template <typename Call>
std::optional<int32_t> ClassTarget::ToGame(WindowId window, Call& call) {
  // A message window the game's side names takes the message; one that is
  // gone before it arrived leaves the game's own window to take it.
  const WindowId named = MessageWindowOf(window);
  if (named != 0) {
    std::optional<int32_t> result = call(named);
    if (result || !sender_.LastTargetMissing()) return result;
    if (namedFor_ == window) named_ = 0;  // until the name changes
  }
  return call(window);
}

template <typename Call>
std::optional<int32_t> ClassTarget::Deliver(WindowId window, Call call) {
  std::optional<int32_t> result = ToGame(window, call);
  if (result || window == 0) return result;
  // The window is gone (its destruction event may have been taken by the
  // wait): ask the server afresh next time, and now when the message never
  // reached it.
  watch_.Invalidate();
  if (!sender_.LastTargetMissing()) return result;
  WindowId now = Find();
  if (now == 0 || now == window) return result;
  return ToGame(now, call);
}

std::optional<int32_t> ClassTarget::Send(WindowId window, uint32_t msg, uint32_t wParam,
                                         uint32_t lParam) {
  return Deliver(window, [&](WindowId to) { return sender_.Send(to, msg, wParam, lParam); });
}

std::optional<int32_t> ClassTarget::SendCopyData(WindowId window, uint32_t wParam, uint32_t dwData,
                                                 std::span<const uint8_t> bytes) {
  return Deliver(window,
                 [&](WindowId to) { return sender_.SendCopyData(to, wParam, dwData, bytes); });
}

MessageReceiver::MessageReceiver(Connection& connection)
    : connection_(connection), atoms_(InternAtoms(connection.display())) {}

bool MessageReceiver::Dispatch(const XEvent& wrapped, Handler handler, void* context) {
  if (wrapped.type != ClientMessage) return false;
  const XClientMessageEvent& event = wrapped.xclient;
  Display* display = connection_.display();
  bool plain = event.message_type == atoms_.send;
  bool copy = event.message_type == atoms_.copyData;
  if ((!plain && !copy) || event.format != 32) return false;

  WindowId replyWindow = Word(event, 3);
  uint32_t cookie = Word(event, 4);
  int32_t result = 0;
  IncomingMessage message;
  if (plain) {
    message.msg = Word(event, 0);
    message.wParam = Word(event, 1);
    message.lParam = Word(event, 2);
    result = handler(message, context);
  } else {
    message.msg = kWmCopyData;
    message.isCopyData = true;
    message.wParam = Word(event, 0);
    message.dwData = Word(event, 1);
    uint32_t length = Word(event, 2);
    if (length <= kMaxPayload) {
      Atom type = None;
      int format = 0;
      unsigned long items = 0;
      unsigned long after = 0;
      unsigned char* bytes = nullptr;
      ErrorTrap trap(display);
      // One word more than needed, so that a longer property shows in `after`.
      int status =
          XGetWindowProperty(display, replyWindow, atoms_.payload, 0, (length + 3) / 4 + 1, False,
                             atoms_.payload, &type, &format, &items, &after, &bytes);
      bool failed = trap.Caught();
      if (status == Success && !failed && type == atoms_.payload && format == 8 &&
          items == length && after == 0) {
        message.data = std::span<const uint8_t>(bytes, length);
        result = handler(message, context);
      }
      if (bytes != nullptr) XFree(bytes);
    }
  }
  XEvent ack = MakeEvent(display, replyWindow, atoms_.reply);
  ack.xclient.data.l[0] = static_cast<long>(cookie);
  ack.xclient.data.l[1] = static_cast<long>(static_cast<uint32_t>(result));
  ErrorTrap trap(display);
  XSendEvent(display, replyWindow, False, NoEventMask, &ack);
  trap.Failed();  // a sender that left meanwhile needs no answer
  return true;
}

}  // namespace xwin
