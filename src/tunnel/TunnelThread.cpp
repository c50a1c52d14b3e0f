/*
 * Feeds tasks from posting threads to one worker through a mutex-guarded queue that outlives the
 * worker, because the destructor joins before releasing it.
 */
#include "TunnelThread.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>

struct TunnelThread::Queue {
  std::mutex lock;
  std::condition_variable wake;
  std::deque<Task> tasks;
  bool stopping = false;
  std::thread worker;
};

TunnelThread::TunnelThread() : queue_(std::make_unique<Queue>()) {
  queue_->worker = std::thread([queue = queue_.get()] {
    for (;;) {
      Task task;
      {
        std::unique_lock lock(queue->lock);
        queue->wake.wait(lock, [&] { return queue->stopping || !queue->tasks.empty(); });
        // An empty queue here means stopping is set, so tasks still queued at shutdown run first.
        if (queue->tasks.empty()) return;
        task = std::move(queue->tasks.front());
        queue->tasks.pop_front();
      }
      // Runs unlocked, so a task may itself call Post.
      task();
    }
  });
}

TunnelThread::~TunnelThread() {
  {
    std::lock_guard lock(queue_->lock);
    queue_->stopping = true;
  }
  queue_->wake.notify_one();
  queue_->worker.join();
}

void TunnelThread::Post(Task task) {
  {
    std::lock_guard lock(queue_->lock);
    queue_->tasks.push_back(std::move(task));
  }
  queue_->wake.notify_one();
}
