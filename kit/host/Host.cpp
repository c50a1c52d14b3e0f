// The C surface of libskylume-host over the project's window layer. The host
// keeps two X connections: one for the host window's events and the page's
// messages (the game's loop or the kit's own thread dispatches it) and one
// for sends, which wait for their acknowledgement there without taking the
// loop's events. An adopted window names a message window of the events
// connection, so that the page's messages never pass through the game's.
#include <poll.h>
#include <signal.h>
#include <skylume/host.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "FrameExtents.h"
#include "GameWindow.h"
#include "KitStatus.h"
#include "LaunchArgument.h"
#include "LaunchParams.h"
#include "Spawn.h"
#include "WindowLayer.h"

// The state behind the C functions' handle. receiver and sender are built over the two connections
// and declared after them, so they are destroyed before what they use. Descriptors start at -1 and
// pointers empty, which lets the destructor run on a host that skylume_host_open gave up half way.
struct SkylumeHost {
  std::unique_ptr<xwin::Connection> events;
  std::unique_ptr<xwin::Connection> sends;
  std::unique_ptr<xwin::MessageReceiver> receiver;
  std::unique_ptr<xwin::MessageSender> sender;
  SkylumeCallbacks callbacks{};
  // The created or adopted window, 0 while there is none. While it is set, a second create or
  // adopt is refused.
  SkylumeWindow window = 0;
  xwin::WindowId messageWindow = 0;  // named on an adopted window
  // True only for a window from skylume_host_create_window. The kit follows the events of such a
  // window and may destroy it; an adopted one it leaves to the game.
  bool ownWindow = false;
  // Set by Visit, and what the wait in skylume_host_create_window looks for.
  bool mapped = false;
  // dispatchMutex: the events connection and the callbacks; sendMutex: the
  // sends connection. A send may take dispatchMutex (never the other way).
  std::mutex dispatchMutex;
  std::mutex sendMutex;
  // The started program until skylume_host_reap collects it, even when it has already ended; -1
  // otherwise.
  pid_t child = -1;
  // What skylume_host_fd hands out: the X socket and a wakeup for events
  // another thread read into the queue, where the socket no longer shows them.
  int pollFd = -1;
  int wakeFd = -1;
  // The callback thread, when the game asked for it; stopFd ends it.
  std::thread dispatcher;
  int stopFd = -1;

  // The thread is ended first, since it uses the events connection, the callbacks and the
  // descriptors closed below. Each step tests its own field, so a partly opened host is taken down
  // by the same code.
  ~SkylumeHost() {
    if (dispatcher.joinable()) {
      eventfd_write(stopFd, 1);
      dispatcher.join();
    }
    if (events != nullptr && messageWindow != 0) {
      // A later kit or the game's own answering then takes the messages.
      xwin::NameMessageWindow(*events, window, 0);
      xwin::DestroyWindow(*events, messageWindow);
    }
    if (pollFd >= 0) close(pollFd);
    if (wakeFd >= 0) close(wakeFd);
    if (stopFd >= 0) close(stopFd);
  }
  // After the events connection was used outside dispatch (dispatchMutex held).
  void WakeIfQueued() const {
    if (events->HasQueuedEvents()) eventfd_write(wakeFd, 1);
  }
};

// The public header spells the numbers for C; their one home is the
// program's.
static_assert(std::string_view(SKYLUME_HOST_CLASS) == kHostWindowClass);
// These checks stop the build when a number in the public header drifts from the program's own;
// otherwise the two sides would silently fail to recognise each other's messages.
static_assert(SKYLUME_MSG_NOTICE == kClientNoticeMessage &&
              SKYLUME_MSG_COPYDATA == xwin::kWmCopyData && SKYLUME_MSG_COMMAND == kWmCommand);
static_assert(SKYLUME_NOTICE_TRUE == kNoticeOne && SKYLUME_NOTICE_FALSE == kNoticeZero &&
              SKYLUME_NOTICE_CALLBACK == kNoticeCallback);
static_assert(SKYLUME_TEXT_WPARAM == kClientStringWParam &&
              SKYLUME_TEXT_DWDATA == kClientStringData);
static_assert(SKYLUME_FRAME_MOVE_DWDATA == kFrameMoveCopyData &&
              SKYLUME_EXIT_COMMAND == kExitCommandId);
static_assert(SKYLUME_MAX_PAYLOAD == xwin::MessageReceiver::kMaxPayload);
static_assert(SKYLUME_MSG_SHOW == kShowFrameMessage && SKYLUME_MSG_HIDE == kHideFrameMessage &&
              SKYLUME_NAVIGATE_DWDATA == kNavigateCopyData && SKYLUME_PRELOAD_DONE == kPreloadDone);
static_assert(SKYLUME_URL_MAX == kStartUrlCapacity - 1);

namespace {

// Set while a callback runs on this thread: sends and dispatches from there
// would wait on themselves.
thread_local int t_inCallback = 0;

// Bounds the wait in skylume_host_create_window, which holds dispatchMutex all the while.
constexpr auto kMapWait = std::chrono::seconds(5);

using skylume_kit::Fail;
using skylume_kit::Ok;
using skylume_kit::ReadSized;

// SkylumeLaunch as 1.0 passed it: everything before preload (1.1).
constexpr size_t kLaunchSize10 = offsetof(SkylumeLaunch, preload);

// A game built against 1.0 passes a shorter struct. The smaller minimum lets it through, and its
// preload then reads as zero; with the default minimum it would be refused.
SkylumeStatus ReadLaunch(const SkylumeLaunch& given, SkylumeLaunch& out, SkylumeError* error) {
  return ReadSized(given, out, "SkylumeLaunch", error, kLaunchSize10);
}

// A count instead of a flag, so that the end of an inner scope does not clear the mark of an outer
// one. The destructor lowers it on each way out of the block.
struct CallbackScope {
  CallbackScope() { ++t_inCallback; }
  ~CallbackScope() { --t_inCallback; }
};

// Turns one received message into a callback. A notice or a text goes to its own callback if the
// game set one, and otherwise falls through to the general one; with neither set the result is 0.
// Only the general callback chooses the result, as notices and texts yield 0. Callers hold
// dispatchMutex, so the game's code runs under it.
int32_t Receive(const xwin::IncomingMessage& in, void* context) {
  auto* host = static_cast<SkylumeHost*>(context);
  const SkylumeCallbacks& callbacks = host->callbacks;
  CallbackScope scope;
  if (!in.isCopyData && in.msg == SKYLUME_MSG_NOTICE && callbacks.notice != nullptr) {
    callbacks.notice(callbacks.context, in.wParam);
    return 0;
  }
  // All three marks have to match; other copy data goes on to the general callback.
  if (in.isCopyData && in.wParam == SKYLUME_TEXT_WPARAM && in.dwData == SKYLUME_TEXT_DWDATA &&
      callbacks.text != nullptr) {
    callbacks.text(callbacks.context, reinterpret_cast<const char*>(in.data.data()),
                   in.data.size());
    return 0;
  }
  if (callbacks.message == nullptr) return 0;
  SkylumeMessage message{};
  message.msg = in.msg;
  message.wparam = in.wParam;
  message.lparam = in.lParam;
  message.is_copy_data = in.isCopyData;
  message.dwdata = in.dwData;
  message.data = in.data.data();
  message.length = in.data.size();
  return callbacks.message(callbacks.context, &message);
}

// One event of the kit's own connection; dispatchMutex held.
void Visit(const _XEvent& event, void* context) {
  auto* host = static_cast<SkylumeHost*>(context);
  // Messages are tried first and end the visit. What the receiver leaves is looked at as an event
  // of the host window, and only if the kit created that window.
  if (host->receiver->Dispatch(event, Receive, host)) return;
  if (!host->ownWindow || host->window == 0) return;
  switch (xwin::ClassifyTopLevelEvent(*host->events, event, host->window)) {
    case xwin::TopLevelEvent::kMapped:
      host->mapped = true;
      break;
    case xwin::TopLevelEvent::kCloseRequest:
      // What a game does on the close button; DestroyNotify reports it.
      xwin::DestroyWindow(*host->events, host->window);
      break;
    case xwin::TopLevelEvent::kDestroyed:
      // Cleared before the callback, so that skylume_host_window already answers 0 inside it. From
      // then on the host can take another window.
      host->window = 0;
      host->ownWindow = false;
      if (host->callbacks.closed != nullptr) {
        CallbackScope scope;
        host->callbacks.closed(host->callbacks.context);
      }
      break;
    case xwin::TopLevelEvent::kOther:
      break;
  }
}

// While a send waits: answer the page unless another thread is doing so.
void PumpWhileSending(void* context) {
  auto* host = static_cast<SkylumeHost*>(context);
  // Only a try: waiting here would hold up the send, whose answer may already have come, for as
  // long as another thread's callback runs.
  std::unique_lock lock(host->dispatchMutex, std::try_to_lock);
  if (lock.owns_lock()) {
    eventfd_t ignored = 0;
    // The counter is non-blocking, so this returns at once when nothing was written. It is emptied
    // before the drain, and WakeIfQueued fills it again if events are still queued afterwards.
    eventfd_read(host->wakeFd, &ignored);
    host->events->DrainEvents(Visit, host);
    host->WakeIfQueued();
  } else {
    // The thread that dispatches will take it; do not spin on it meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// The callback thread: whatever arrives on the kit's connection, at once.
void DispatchUntilStopped(SkylumeHost* host) {
  for (;;) {
    // The poll runs without dispatchMutex, so that other threads can use the connection while this
    // one is idle.
    pollfd fds[2] = {{host->pollFd, POLLIN, 0}, {host->stopFd, POLLIN, 0}};
    // An interrupted poll leaves both revents at zero, so the loop simply comes round again; any
    // other failure ends the thread.
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // Tested before the events, so that a closing host does not have to wait for another round of
    // callbacks.
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;
    std::lock_guard lock(host->dispatchMutex);
    eventfd_t ignored = 0;
    eventfd_read(host->wakeFd, &ignored);
    host->events->DrainEvents(Visit, host);
  }
}

using SendCall = std::function<std::optional<int32_t>(xwin::MessageSender&, xwin::WindowId)>;

// The common path of the sends. The popup is looked up anew for each one, so a popup that was
// replaced is found. sendMutex is held until the answer arrives, which makes sends go one after
// another, while PumpWhileSending serves incoming messages in the meantime. result is written only
// when an answer came.
SkylumeStatus SendToPopup(SkylumeHost* host, const SendCall& call, int32_t* result,
                          SkylumeError* error) {
  if (host == nullptr) return Fail(error, SKYLUME_E_INVALID, "no host");
  // The dispatch that runs a callback holds dispatchMutex on this same thread, and the wait hook
  // would try to lock it again, which std::mutex does not permit.
  if (t_inCallback != 0) {
    return Fail(error, SKYLUME_E_BUSY, "sends cannot be made from inside a callback");
  }
  std::lock_guard lock(host->sendMutex);
  const xwin::WindowId popup = xwin::FindTopLevelByClass(*host->sends, SKYLUME_POPUP_CLASS);
  if (popup == 0) return Fail(error, SKYLUME_E_NO_POPUP, "skylume's popup is not on the display");
  const std::optional<int32_t> answer = call(*host->sender, popup);
  // An empty optional means that no answer came, which differs from an answer of 0.
  if (!answer) {
    return Fail(error, SKYLUME_E_GONE, "skylume's popup vanished before it answered");
  }
  if (result != nullptr) *result = *answer;
  return Ok(error);
}

}  // namespace

extern "C" {

uint32_t skylume_host_version(void) { return SKYLUME_HOST_VERSION; }

// C lets a caller pass any number as a status; one that is not listed leaves the switch and gets
// the last return, so the result is never null.
const char* skylume_status_name(SkylumeStatus status) {
  switch (status) {
    case SKYLUME_OK:
      return "SKYLUME_OK";
    case SKYLUME_E_INVALID:
      return "SKYLUME_E_INVALID";
    case SKYLUME_E_DISPLAY:
      return "SKYLUME_E_DISPLAY";
    case SKYLUME_E_WINDOW:
      return "SKYLUME_E_WINDOW";
    case SKYLUME_E_LAUNCH:
      return "SKYLUME_E_LAUNCH";
    case SKYLUME_E_START:
      return "SKYLUME_E_START";
    case SKYLUME_E_NO_POPUP:
      return "SKYLUME_E_NO_POPUP";
    case SKYLUME_E_GONE:
      return "SKYLUME_E_GONE";
    case SKYLUME_E_TOO_LARGE:
      return "SKYLUME_E_TOO_LARGE";
    case SKYLUME_E_BUSY:
      return "SKYLUME_E_BUSY";
    case SKYLUME_E_NOT_RUNNING:
      return "SKYLUME_E_NOT_RUNNING";
    case SKYLUME_E_DIRECTORY:
      return "SKYLUME_E_DIRECTORY";
    case SKYLUME_E_IN_USE:
      return "SKYLUME_E_IN_USE";
    case SKYLUME_E_LISTEN:
      return "SKYLUME_E_LISTEN";
    case SKYLUME_E_SEND:
      return "SKYLUME_E_SEND";
    case SKYLUME_E_UNSUPPORTED:
      return "SKYLUME_E_UNSUPPORTED";
  }
  return "SKYLUME_E_UNKNOWN";
}

// Composes the launch argument without starting anything. With out null only the length is given,
// so a caller can ask for it first and then allocate. The length leaves out the terminating zero:
// an argument of 10 characters needs a size of 11.
SkylumeStatus skylume_launch_argument(const SkylumeLaunch* given, char* out, size_t size,
                                      size_t* length, SkylumeError* error) {
  if (given == nullptr) return Fail(error, SKYLUME_E_INVALID, "no launch description");
  SkylumeLaunch launch;
  // Works because SKYLUME_OK counts as false; a refusal is returned with error already filled by
  // ReadSized.
  if (const SkylumeStatus read = ReadLaunch(*given, launch, error)) return read;
  std::vector<std::string> args;
  std::string reason;
  if (!skylume_host::ComposeArguments(launch, args, reason)) {
    return Fail(error, SKYLUME_E_LAUNCH, reason);
  }
  // Needs ComposeArguments to leave at least one argument whenever it returns true.
  const std::string& argument = args.front();
  // Set before the size check, so that a caller whose buffer was too small still learns the
  // length.
  if (length != nullptr) *length = argument.size();
  if (out != nullptr) {
    if (size <= argument.size()) {
      return Fail(error, SKYLUME_E_INVALID,
                  "the argument needs " + std::to_string(argument.size() + 1) + " bytes");
    }
    std::memcpy(out, argument.c_str(), argument.size() + 1);
  }
  return Ok(error);
}

// Builds the host step by step. Until release() hands it over, the unique_ptr destroys it on each
// failing return, which closes whatever was opened by then. Null callbacks are allowed and leave
// every callback unset.
SkylumeHost* skylume_host_open(const char* display_name, const SkylumeCallbacks* callbacks,
                               SkylumeError* error) {
  auto host = std::make_unique<SkylumeHost>();
  // No smaller minimum is passed here, so the struct has to be given at its full size.
  if (callbacks != nullptr &&
      ReadSized(*callbacks, host->callbacks, "SkylumeCallbacks", error) != SKYLUME_OK) {
    return nullptr;
  }
  host->events = xwin::Connection::Open(display_name);
  host->sends = xwin::Connection::Open(display_name);
  if (host->events == nullptr || host->sends == nullptr) {
    const char* shown = display_name != nullptr ? display_name : std::getenv("DISPLAY");
    Fail(error, SKYLUME_E_DISPLAY,
         std::string("cannot open the X display ") + (shown != nullptr ? shown : "(unset)"));
    return nullptr;
  }
  host->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  host->pollFd = epoll_create1(EPOLL_CLOEXEC);
  epoll_event socket{};
  // Without EPOLLET both entries are level-triggered: pollFd stays readable until the socket has
  // been read and the counter cleared, so a loop that skips a round still hears of it.
  socket.events = EPOLLIN;
  epoll_event wake = socket;
  if (host->wakeFd < 0 || host->pollFd < 0 ||
      epoll_ctl(host->pollFd, EPOLL_CTL_ADD, host->events->fd(), &socket) != 0 ||
      epoll_ctl(host->pollFd, EPOLL_CTL_ADD, host->wakeFd, &wake) != 0) {
    Fail(error, SKYLUME_E_DISPLAY,
         std::string("cannot poll the connection: ") + std::strerror(errno));
    return nullptr;
  }
  host->receiver = std::make_unique<xwin::MessageReceiver>(*host->events);
  host->sender = std::make_unique<xwin::MessageSender>(*host->sends);
  // While a send waits, pollFd shows incoming events and the hook serves them. Without it, a popup
  // that sends a message of its own before answering would wait for the game while the game waits
  // for the popup.
  host->sender->SetWaitHook(host->pollFd, PumpWhileSending, host.get());
  Ok(error);
  return host.release();
}

// Null is accepted, as delete ignores it. The started program is neither signalled nor waited for,
// so a game that wants its exit status calls skylume_host_reap before this.
void skylume_host_close(SkylumeHost* host) { delete host; }

// Creates the window and returns once it is mapped or kMapWait has run out. After a timeout the
// window still belongs to the host, and window receives its id, or 0 if it was destroyed during
// the wait.
SkylumeStatus skylume_host_create_window(SkylumeHost* host, const SkylumeWindowOptions* given,
                                         SkylumeWindow* window, SkylumeError* error) {
  if (host == nullptr || given == nullptr) {
    return Fail(error, SKYLUME_E_INVALID, "a host and window options are required");
  }
  SkylumeWindowOptions wanted;
  if (const SkylumeStatus read = ReadSized(*given, wanted, "SkylumeWindowOptions", error)) {
    return read;
  }
  if (wanted.width <= 0 || wanted.height <= 0) {
    return Fail(error, SKYLUME_E_INVALID, "the window needs a positive size");
  }
  if (t_inCallback != 0) return Fail(error, SKYLUME_E_BUSY, "not from inside a callback");
  std::lock_guard lock(host->dispatchMutex);
  if (host->window != 0) return Fail(error, SKYLUME_E_BUSY, "the host has a window already");
  xwin::TopLevelOptions options;
  options.x = wanted.x;
  options.y = wanted.y;
  options.width = wanted.width;
  options.height = wanted.height;
  options.title = wanted.title != nullptr ? wanted.title : "";
  options.className = SKYLUME_HOST_CLASS;
  options.backgroundRgb = wanted.background_rgb;
  const xwin::WindowId created = xwin::CreateTopLevel(*host->events, options);
  if (created == 0) return Fail(error, SKYLUME_E_WINDOW, "the X server refused the window");
  // Set before the first drain: Visit passes over window events unless these fields name a window
  // of the kit's own, and the map event would be lost.
  host->window = created;
  host->ownWindow = true;
  host->mapped = false;
  // The program looks for the window as soon as it starts.
  const auto deadline = std::chrono::steady_clock::now() + kMapWait;
  while (!host->mapped && host->window != 0) {
    // Drained before polling, since the event may already be in the queue, where the socket does
    // not show it.
    host->events->DrainEvents(Visit, host);
    if (host->mapped) break;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Less than a whole millisecond rounds to 0 and ends the wait. A negative value must not reach
    // poll, which would take it as no limit at all.
    if (left.count() <= 0) break;
    pollfd fd{host->events->fd(), POLLIN, 0};
    // The result does not matter: data, a timeout and an interruption all lead back to the drain
    // and the deadline.
    poll(&fd, 1, static_cast<int>(left.count()));
  }
  host->WakeIfQueued();
  if (window != nullptr) *window = host->window;
  if (!host->mapped) return Fail(error, SKYLUME_E_WINDOW, "the window was not mapped");
  return Ok(error);
}

// Takes a window the game made itself, gives it the host class and names the kit's message window
// on it. Visit does not follow such a window, so callbacks.closed is not called when it goes away.
SkylumeStatus skylume_host_adopt_window(SkylumeHost* host, SkylumeWindow window,
                                        SkylumeError* error) {
  if (host == nullptr || window == 0) return Fail(error, SKYLUME_E_INVALID, "no host or window");
  if (t_inCallback != 0) return Fail(error, SKYLUME_E_BUSY, "not from inside a callback");
  std::lock_guard lock(host->dispatchMutex);
  if (host->window != 0) return Fail(error, SKYLUME_E_BUSY, "the host has a window already");
  if (!xwin::SetWindowClass(*host->events, window, SKYLUME_HOST_CLASS)) {
    return Fail(error, SKYLUME_E_WINDOW, "window " + std::to_string(window) + " does not exist");
  }
  // Named before the program starts: it reads the name at every send.
  if (host->messageWindow == 0) host->messageWindow = xwin::CreateMessageWindow(*host->events);
  xwin::NameMessageWindow(*host->events, window, host->messageWindow);
  host->window = window;
  host->ownWindow = false;
  return Ok(error);
}

SkylumeWindow skylume_host_window(const SkylumeHost* host) {
  return host != nullptr ? host->window : 0;
}

// Asks for the destruction but leaves host->window set. A later dispatch sees the DestroyNotify,
// clears the field and calls callbacks.closed; until then a new create is answered with
// SKYLUME_E_BUSY. An adopted window is refused, as it is the game's to destroy.
SkylumeStatus skylume_host_destroy_window(SkylumeHost* host, SkylumeError* error) {
  if (host == nullptr) return Fail(error, SKYLUME_E_INVALID, "no host");
  if (t_inCallback != 0) return Fail(error, SKYLUME_E_BUSY, "not from inside a callback");
  std::lock_guard lock(host->dispatchMutex);
  if (!host->ownWindow || host->window == 0) {
    return Fail(error, SKYLUME_E_WINDOW, "the host has no window of its own");
  }
  const bool destroyed = xwin::DestroyWindow(*host->events, host->window);
  host->WakeIfQueued();  // its DestroyNotify, read while waiting for the answer
  if (!destroyed) return Fail(error, SKYLUME_E_WINDOW, "the window is gone already");
  return Ok(error);
}

SkylumeStatus skylume_host_frame_extents(SkylumeHost* host, SkylumeFrameExtents* extents,
                                         SkylumeError* error) {
  if (host == nullptr || extents == nullptr) {
    return Fail(error, SKYLUME_E_INVALID, "a host and a place for the extents are required");
  }
  SkylumeWindow window = 0;
  {
    // The lock is released before sendMutex is taken, since a send takes the two in the opposite
    // order and holding both here could deadlock.
    std::lock_guard lock(host->dispatchMutex);
    window = host->window;
  }
  if (window == 0)
    return Fail(error, SKYLUME_E_WINDOW, "no host window: create or adopt one first");
  std::lock_guard lock(host->sendMutex);
  // Measured over the sends connection, so the events connection and its queue are left alone.
  const std::optional<xwin::FrameExtents> measured =
      xwin::MeasureFrameExtents(*host->sends, window);
  if (!measured) {
    return Fail(error, SKYLUME_E_WINDOW, "window " + std::to_string(window) + " does not exist");
  }
  extents->left = measured->left;
  extents->right = measured->right;
  extents->top = measured->top;
  extents->bottom = measured->bottom;
  return Ok(error);
}

// For the game's own poll loop: when it turns readable, skylume_host_dispatch has work. It stays
// the host's and is closed with it.
int skylume_host_fd(const SkylumeHost* host) { return host != nullptr ? host->pollFd : -1; }

// Clears the wakeup and runs Visit over the events on the calling thread, so the callbacks they
// cause have finished when it returns.
SkylumeStatus skylume_host_dispatch(SkylumeHost* host, SkylumeError* error) {
  if (host == nullptr) return Fail(error, SKYLUME_E_INVALID, "no host");
  if (t_inCallback != 0) return Fail(error, SKYLUME_E_BUSY, "not from inside a callback");
  std::lock_guard lock(host->dispatchMutex);
  eventfd_t ignored = 0;
  eventfd_read(host->wakeFd, &ignored);
  host->events->DrainEvents(Visit, host);
  return Ok(error);
}

// Starts at most one thread; a second call finds it joinable and reports success. Callbacks then
// arrive on that thread or, during a send, on the sending one, so the game has to expect both.
SkylumeStatus skylume_host_run_callback_thread(SkylumeHost* host, SkylumeError* error) {
  if (host == nullptr) return Fail(error, SKYLUME_E_INVALID, "no host");
  if (t_inCallback != 0) return Fail(error, SKYLUME_E_BUSY, "not from inside a callback");
  std::lock_guard lock(host->dispatchMutex);
  if (host->dispatcher.joinable()) return Ok(error);
  // Made before the thread, which polls it from its first round and would have no way to be
  // stopped without it.
  host->stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (host->stopFd < 0) {
    return Fail(error, SKYLUME_E_INVALID,
                std::string("cannot make the thread's wakeup: ") + std::strerror(errno));
  }
  host->dispatcher = std::thread(DispatchUntilStopped, host);
  return Ok(error);
}

// For a game that reads X events itself: offers one event to the receiver, and true means the kit
// took it. Events of the host window are not followed here, only in Visit. Inside a callback it
// returns false without looking at the event.
bool skylume_host_handle_event(SkylumeHost* host, const void* xevent) {
  if (host == nullptr || xevent == nullptr || t_inCallback != 0) return false;
  std::lock_guard lock(host->dispatchMutex);
  const bool ours = host->receiver->Dispatch(*static_cast<const _XEvent*>(xevent), Receive, host);
  // Handling the event may have pulled others off the socket into the queue.
  host->WakeIfQueued();
  return ours;
}

namespace {

// Starts the program with args after its name.
SkylumeStatus StartProgram(SkylumeHost* host, const std::vector<std::string>& args,
                           const SkylumeStart* start, pid_t* pid, SkylumeError* error) {
  // Stays all zero when start is null: then the default program is used, with no working directory
  // or extra environment requested.
  SkylumeStart options{};
  if (start != nullptr) {
    if (const SkylumeStatus read = ReadSized(*start, options, "SkylumeStart", error)) return read;
  }
  skylume_host::SpawnRequest request;
  request.program =
      options.program != nullptr ? options.program : skylume_host::ProgramBesideSelf();
  // The program's path is argv[0], so the caller's arguments begin at argv[1].
  request.argv = {request.program};
  request.argv.insert(request.argv.end(), args.begin(), args.end());
  {
    // Covers only the look at window and ends before Spawn, so that events can be dispatched while
    // the process starts.
    std::lock_guard lock(host->dispatchMutex);
    if (host->window == 0) {
      return Fail(error, SKYLUME_E_WINDOW, "no host window: create or adopt one first");
    }
  }
  if (options.working_directory != nullptr) request.cwd = options.working_directory;
  // The list ends at a null pointer, and a null list counts as an empty one.
  for (const char* const* entry = options.environment; entry != nullptr && *entry != nullptr;
       ++entry) {
    request.env.emplace_back(*entry);
  }
  request.stdoutToStderr = options.stdout_to_stderr;
  std::string reason;
  const std::optional<pid_t> child = skylume_host::Spawn(request, reason);
  if (!child) return Fail(error, SKYLUME_E_START, reason);
  // From here on further starts are refused until skylume_host_reap clears it.
  host->child = *child;
  if (pid != nullptr) *pid = *child;
  return Ok(error);
}

}  // namespace

// Checks the description and composes the arguments before anything is started. A program that has
// ended still counts as running until it is reaped, so a restart needs skylume_host_reap first.
SkylumeStatus skylume_host_start(SkylumeHost* host, const SkylumeLaunch* given,
                                 const SkylumeStart* start, pid_t* pid, SkylumeError* error) {
  if (host == nullptr) return Fail(error, SKYLUME_E_INVALID, "no host");
  if (host->child > 0) return Fail(error, SKYLUME_E_BUSY, "the program runs already");
  if (given == nullptr) return Fail(error, SKYLUME_E_INVALID, "no launch description");
  SkylumeLaunch launch;
  if (const SkylumeStatus read = ReadLaunch(*given, launch, error)) return read;
  std::vector<std::string> args;
  std::string reason;
  if (!skylume_host::ComposeArguments(launch, args, reason)) {
    return Fail(error, SKYLUME_E_LAUNCH, reason);
  }
  return StartProgram(host, args, start, pid, error);
}

// Passes the given arguments on as they stand, without ComposeArguments and its checks. Null args
// means none.
SkylumeStatus skylume_host_start_args(SkylumeHost* host, const char* const* args,
                                      const SkylumeStart* start, pid_t* pid, SkylumeError* error) {
  if (host == nullptr) return Fail(error, SKYLUME_E_INVALID, "no host");
  if (host->child > 0) return Fail(error, SKYLUME_E_BUSY, "the program runs already");
  std::vector<std::string> given;
  for (const char* const* arg = args; arg != nullptr && *arg != nullptr; ++arg) {
    given.emplace_back(*arg);
  }
  return StartProgram(host, given, start, pid, error);
}

// Collects the program once it has ended. With block false it returns at once, and SKYLUME_OK with
// ended false means that the program still runs; exit is then untouched. No mutex is held, so a
// blocking call does not keep other threads from dispatching.
SkylumeStatus skylume_host_reap(SkylumeHost* host, bool block, bool* ended, SkylumeExit* exit,
                                SkylumeError* error) {
  if (ended != nullptr) *ended = false;
  if (host == nullptr) return Fail(error, SKYLUME_E_INVALID, "no host");
  if (host->child <= 0) return Fail(error, SKYLUME_E_NOT_RUNNING, "no program was started");
  int status = 0;
  pid_t reaped;
  do {
    reaped = waitpid(host->child, &status, block ? 0 : WNOHANG);
  } while (reaped < 0 && errno == EINTR);
  if (reaped == 0) return Ok(error);
  if (reaped < 0) {
    // Nothing is left to wait for, for example because other code in the process collected the
    // child already. Forgetting it allows a new start.
    host->child = -1;
    return Fail(error, SKYLUME_E_NOT_RUNNING,
                std::string("the program cannot be waited for: ") + std::strerror(errno));
  }
  host->child = -1;
  // A program that returns 3 gives code 3 and signal 0; one ended by SIGKILL gives code 0 and
  // signal 9.
  if (exit != nullptr) {
    exit->signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    exit->code = WIFEXITED(status) ? WEXITSTATUS(status) : 0;
  }
  if (ended != nullptr) *ended = true;
  return Ok(error);
}

// Signal 0 sends nothing and only tests for the process. A program that has ended but was not
// reaped still accepts signals, so success does not prove that it runs.
SkylumeStatus skylume_host_signal(SkylumeHost* host, int sig, SkylumeError* error) {
  if (host == nullptr) return Fail(error, SKYLUME_E_INVALID, "no host");
  if (host->child <= 0) return Fail(error, SKYLUME_E_NOT_RUNNING, "no program runs");
  if (kill(host->child, sig) != 0) {
    return Fail(error, SKYLUME_E_INVALID, std::string("kill: ") + std::strerror(errno));
  }
  return Ok(error);
}

SkylumeStatus skylume_host_find_popup(SkylumeHost* host, SkylumeWindow* popup,
                                      SkylumeError* error) {
  if (host == nullptr) return Fail(error, SKYLUME_E_INVALID, "no host");
  std::lock_guard lock(host->sendMutex);
  const xwin::WindowId found = xwin::FindTopLevelByClass(*host->sends, SKYLUME_POPUP_CLASS);
  // Written in both cases, so a caller that ignores the status sees 0 for no popup.
  if (popup != nullptr) *popup = found;
  if (found == 0) return Fail(error, SKYLUME_E_NO_POPUP, "skylume's popup is not on the display");
  return Ok(error);
}

SkylumeStatus skylume_host_send(SkylumeHost* host, uint32_t msg, uint32_t wparam, uint32_t lparam,
                                int32_t* result, SkylumeError* error) {
  // SendToPopup calls the lambda before it returns, so the arguments captured by reference still
  // exist.
  return SendToPopup(
      host,
      [&](xwin::MessageSender& sender, xwin::WindowId popup) {
        return sender.Send(popup, msg, wparam, lparam);
      },
      result, error);
}

SkylumeStatus skylume_host_send_copy_data(SkylumeHost* host, uint32_t wparam, uint32_t dwdata,
                                          const void* data, size_t length, int32_t* result,
                                          SkylumeError* error) {
  // Null data with length 0 is a valid, empty payload.
  if (data == nullptr && length > 0) return Fail(error, SKYLUME_E_INVALID, "no data");
  // Tested before any lock is taken or the popup looked up. A payload of exactly the maximum
  // passes.
  if (length > SKYLUME_MAX_PAYLOAD) {
    return Fail(error, SKYLUME_E_TOO_LARGE,
                "the payload is " + std::to_string(length) + " bytes; at most " +
                    std::to_string(SKYLUME_MAX_PAYLOAD) + " cross");
  }
  const std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), length);
  return SendToPopup(
      host,
      [&](xwin::MessageSender& sender, xwin::WindowId popup) {
        return sender.SendCopyData(popup, wparam, dwdata, bytes);
      },
      result, error);
}

SkylumeStatus skylume_host_frame_move(SkylumeHost* host, int32_t x, int32_t y, int32_t* result,
                                      SkylumeError* error) {
  uint8_t point[8];
  // Lays out x and then y with the lowest byte first, whatever the machine's own order: 258
  // becomes 2, 1, 0, 0. The cast to unsigned keeps the bits of negative coordinates, so -1 becomes
  // four bytes of 255.
  for (int i = 0; i < 4; ++i) {
    point[i] = static_cast<uint8_t>(static_cast<uint32_t>(x) >> (8 * i));
    point[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(y) >> (8 * i));
  }
  return skylume_host_send_copy_data(host, 0, SKYLUME_FRAME_MOVE_DWDATA, point, sizeof point,
                                     result, error);
}

SkylumeStatus skylume_host_exit(SkylumeHost* host, uint16_t high_word, int32_t* result,
                                SkylumeError* error) {
  // The command sits in the low 16 bits: with high_word 1 and command 105, which is 0x69, wparam
  // is 0x10069.
  const uint32_t wparam = (uint32_t{high_word} << 16) | SKYLUME_EXIT_COMMAND;
  return skylume_host_send(host, SKYLUME_MSG_COMMAND, wparam, 0, result, error);
}

namespace {

// The popup's answer to a preload request as the call's status.
SkylumeStatus PreloadAnswer(SkylumeStatus sent, int32_t result, SkylumeError* error) {
  // A failed send keeps its own status and error text. An answered one counts as success only if
  // the answer is SKYLUME_PRELOAD_DONE; otherwise the success already written to error is
  // replaced.
  if (sent != SKYLUME_OK || result == SKYLUME_PRELOAD_DONE) return sent;
  return Fail(error, SKYLUME_E_UNSUPPORTED,
              "skylume changed nothing: it runs without SkylumeLaunch.preload, or is older "
              "than 1.1");
}

}  // namespace

// Delivery alone is not success: the popup's answer, checked by PreloadAnswer, decides the status.
// skylume_host_hide and skylume_host_navigate work the same way.
SkylumeStatus skylume_host_show(SkylumeHost* host, SkylumeError* error) {
  int32_t result = 0;
  const SkylumeStatus sent = skylume_host_send(host, SKYLUME_MSG_SHOW, 0, 0, &result, error);
  return PreloadAnswer(sent, result, error);
}

SkylumeStatus skylume_host_hide(SkylumeHost* host, SkylumeError* error) {
  int32_t result = 0;
  const SkylumeStatus sent = skylume_host_send(host, SKYLUME_MSG_HIDE, 0, 0, &result, error);
  return PreloadAnswer(sent, result, error);
}

SkylumeStatus skylume_host_navigate(SkylumeHost* host, const char* url, SkylumeError* error) {
  if (url == nullptr) return Fail(error, SKYLUME_E_INVALID, "no address");
  const std::string_view address(url);
  // An empty refusal means the address is acceptable; otherwise its text becomes the error and
  // nothing is sent.
  if (const std::string refusal = NavigationRefusal(address); !refusal.empty()) {
    return Fail(error, SKYLUME_E_INVALID, refusal);
  }
  int32_t result = 0;
  // The string's length goes along as the payload size, so the terminating zero is not sent.
  const SkylumeStatus sent = skylume_host_send_copy_data(
      host, 0, SKYLUME_NAVIGATE_DWDATA, address.data(), address.size(), &result, error);
  return PreloadAnswer(sent, result, error);
}

SkylumeStatus skylume_host_browser_command(SkylumeHost* host, uint16_t command, uint16_t high_word,
                                           int32_t* result, SkylumeError* error) {
  // Leaves exiting to the one function meant for it, so that a wrong command number cannot end the
  // program by accident.
  if (command == SKYLUME_EXIT_COMMAND) {
    return Fail(error, SKYLUME_E_INVALID, "105 is the exit command: use skylume_host_exit");
  }
  // The same layout as in skylume_host_exit: high_word 2 and command 3 give 0x20003.
  const uint32_t wparam = (uint32_t{high_word} << 16) | command;
  return skylume_host_send(host, SKYLUME_MSG_COMMAND, wparam, 0, result, error);
}

}  // extern "C"
