// Where the tunnel's calls (Connect, Send) run: off the thread that hands a
// request over, so that a game that accepts and stays mute costs a request
// its time-out and nothing else, never the engine's thread.
#pragma once

#include <functional>
#include <memory>

class TunnelCaller {
 public:
  using Task = std::function<void()>;
  virtual ~TunnelCaller() = default;
  // Any thread; tasks run in the order posted.
  virtual void Post(Task task) = 0;
};

// Runs each task inside Post, on the poster's thread.
class InlineTunnelCaller final : public TunnelCaller {
 public:
  void Post(Task task) override { task(); }
};

// One thread of its own, in posting order. Joined when destroyed, after the
// task at hand (the program never destroys its own).
class TunnelThread final : public TunnelCaller {
 public:
  TunnelThread();
  ~TunnelThread() override;
  void Post(Task task) override;

 private:
  struct Queue;
  std::unique_ptr<Queue> queue_;
};
