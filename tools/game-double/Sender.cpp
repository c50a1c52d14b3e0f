/*
 * Takes commands from a queue and carries them out one at a time on thread_. Post and Stop reach
 * Run through mutex_, wake_ and busy_; Run unlocks while Execute works, so callers can still queue
 * commands or ask it to stop. Execute sends window changes over its own X connection, messages and
 * the close through the kit, and the rest to the shared delay, the tunnel or Wakeup. Failures and
 * the results of sends go to the log.
 */
#include "Sender.h"

#include <X11/Xlib.h>

#include "ErrorTrap.h"
#include "Launcher.h"

namespace gamedouble {

// thread_ is declared last, so Run starts only once the other members are built.
Sender::Sender(std::unique_ptr<xwin::Connection> connection, SkylumeHost* kit, xwin::WindowId host,
               Log& log, std::atomic<uint32_t>& slowMs, TunnelSide& tunnel)
    : connection_(std::move(connection)),
      kit_(kit),
      host_(host),
      log_(log),
      slowMs_(slowMs),
      tunnel_(tunnel),
      thread_(&Sender::Run, this) {}

// After a failed Stop the thread cannot be joined; std::thread then ends the
// process, which is what the owner had to do anyway.
Sender::~Sender() {
  if (thread_.joinable()) Stop();
}

void Sender::Post(Command command) {
  std::lock_guard lock(mutex_);
  queue_.push_back(std::move(command));
  wake_.notify_one();
}

void Sender::DropPending() {
  std::lock_guard lock(mutex_);
  queue_.clear();
}

bool Sender::Stop() {
  {
    std::unique_lock lock(mutex_);
    // Run looks at stopping_ before the queue, so a command posted after this point is not run.
    // After a false return the thread is still joinable, and a later call can succeed once the
    // send has ended.
    stopping_ = true;
    queue_.clear();
    wake_.notify_one();
    // Window requests end soon; a send ends only when its receiver answers.
    idle_.wait(lock, [&] { return busy_ != Busy::kWindow; });
    if (busy_ == Busy::kSend) return false;
  }
  thread_.join();
  return true;
}

void Sender::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Command command = std::move(queue_.front());
    queue_.pop_front();
    bool sends = command.kind == CommandKind::kCopyData || command.kind == CommandKind::kSend;
    // Set under the same lock as the pop, so Stop cannot find the thread idle while it holds a
    // command it has yet to run. Commands other than the two sends count as kWindow, and Stop
    // waits for them.
    busy_ = sends ? Busy::kSend : Busy::kWindow;
    lock.unlock();
    Execute(command);
    lock.lock();
    busy_ = Busy::kIdle;
    idle_.notify_all();
  }
}

void Sender::Execute(const Command& command) {
  Display* display = connection_->display();
  // Puts each X request under a trap of its own, so a failure is logged with the text of the
  // command that caused it.
  auto windowCall = [&](auto&& call) {
    xwin::ErrorTrap trap(display);
    call();
    if (trap.Failed()) log_.Write(json::Error("the game window is gone: " + command.text));
  };
  switch (command.kind) {
    case CommandKind::kMove:
      windowCall([&] { XMoveWindow(display, host_, command.x, command.y); });
      break;
    case CommandKind::kResize:
      windowCall([&] {
        XResizeWindow(display, host_, static_cast<unsigned>(command.width),
                      static_cast<unsigned>(command.height));
      });
      break;
    case CommandKind::kGeometry:
      windowCall([&] {
        XMoveResizeWindow(display, host_, command.x, command.y,
                          static_cast<unsigned>(command.width),
                          static_cast<unsigned>(command.height));
      });
      break;
    case CommandKind::kRaise:
      windowCall([&] { XRaiseWindow(display, host_); });
      break;
    case CommandKind::kClose:
      // The main loop hears of the destruction, as for the close button.
      if (skylume_host_destroy_window(kit_, nullptr) != SKYLUME_OK) {
        log_.Write(json::Error("the game window is gone: " + command.text));
      }
      break;
    case CommandKind::kCopyData:
    case CommandKind::kSend: {
      int32_t answer = 0;
      const SkylumeStatus status =
          command.kind == CommandKind::kSend
              ? skylume_host_send(kit_, command.msg, command.wParam, command.lParam, &answer,
                                  nullptr)
              : skylume_host_send_copy_data(kit_, command.wParam, command.dwData,
                                            command.bytes.data(), command.bytes.size(), &answer,
                                            nullptr);
      // No popup, or it vanished: no result, as a failed SendMessage.
      std::optional<int32_t> result;
      // An answer of 0 stays distinct from no answer: result is set only on success.
      if (status == SKYLUME_OK) result = answer;
      log_.Write(json::Sent(command.text, result));
      break;
    }
    case CommandKind::kSlow:
      slowMs_.store(command.ms);
      break;
    case CommandKind::kReply: {
      std::string error;
      if (!tunnel_.SetPolicy(command.policy, &error)) log_.Write(json::Error(error));
      break;
    }
    case CommandKind::kTunnelDown:
      // Returns after the peer's threads have ended; a Sender::Stop made meanwhile waits for this
      // too.
      tunnel_.Stop();
      break;
    case CommandKind::kWaitExit:
      break;
    case CommandKind::kQuit:
      Wakeup::PostQuit();
      break;
  }
  // Nothing reads this connection's events; the target's StructureNotify
  // ones, selected while a send waits, would pile up.
  while (XPending(display) > 0) {
    XEvent ignored;
    XNextEvent(display, &ignored);
  }
}

}  // namespace gamedouble
