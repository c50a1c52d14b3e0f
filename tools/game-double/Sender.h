// Runs the stdin commands in order on a thread of its own with its own X
// connection: a send blocks until the program acknowledges, and the program
// may meanwhile send to the game window, whose messages the main loop must
// keep receiving.
#pragma once

#include <skylume/host.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "Commands.h"
#include "Log.h"
#include "TunnelSide.h"
#include "WindowLayer.h"

namespace gamedouble {

class Sender {
 public:
  // Window commands go over connection; messages and close through kit.
  Sender(std::unique_ptr<xwin::Connection> connection, SkylumeHost* kit, xwin::WindowId host,
         Log& log, std::atomic<uint32_t>& slowMs, TunnelSide& tunnel);
  ~Sender();

  void Post(Command command);
  // Drops what has not started yet.
  void DropPending();
  // Ends the thread after the command it runs. False when that is a send,
  // which may never be answered: the caller then has to leave without it.
  bool Stop();

 private:
  void Run();
  void Execute(const Command& command);

  std::unique_ptr<xwin::Connection> connection_;
  SkylumeHost* kit_;
  xwin::WindowId host_;
  Log& log_;
  std::atomic<uint32_t>& slowMs_;
  TunnelSide& tunnel_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Command> queue_;
  enum class Busy { kIdle, kWindow, kSend } busy_ = Busy::kIdle;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace gamedouble
