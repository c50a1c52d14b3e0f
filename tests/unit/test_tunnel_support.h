// Helpers shared by the tunnel tests: the fake tunnel library's controls, a
// virtual-clock completion runner and a recording response callback.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FakeChanlink.h"
#include "MyResourceHandler.h"
#include "TempDir.h"
#include "TunnelFrame.h"
#include "TunnelLibrary.h"

namespace tunnel_test {

inline std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

inline std::vector<uint8_t> Frame(int32_t type, int32_t id, const std::vector<uint8_t>& payload) {
  return EncodeFrame(type, id, payload.data(), payload.size());
}

// The fake library's control exports, bound from the same module the tunnel
// code loads (dlopen of one path yields one module).
class FakeTunnel {
 public:
  FakeTunnel() {
    void* module = dlopen(SKYLUME_FAKE_CHANLINK, RTLD_NOW);
    if (module == nullptr) {
      ADD_FAILURE() << "cannot load the fake tunnel library: " << dlerror();
      std::abort();
    }
    reset = Bind<FakeResetFunction>(module, "FakeReset");
    refuseConnect = Bind<FakeRefuseConnectFunction>(module, "FakeRefuseConnect");
    setSendResult = Bind<FakeSetSendResultFunction>(module, "FakeSetSendResult");
    connectCount = Bind<FakeConnectCountFunction>(module, "FakeConnectCount");
    lastAddress_ = Bind<FakeLastAddressFunction>(module, "FakeLastAddress");
    sentCount = Bind<FakeSentCountFunction>(module, "FakeSentCount");
    sentFrame_ = Bind<FakeSentFrameFunction>(module, "FakeSentFrame");
    deliver_ = Bind<FakeDeliverFunction>(module, "FakeDeliver");
  }

  std::string LastAddress() const {
    char buffer[256] = {};
    lastAddress_(buffer, sizeof buffer);
    return buffer;
  }

  struct Sent {
    int32_t handle = 0;
    std::vector<uint8_t> bytes;
  };

  // Frame index, waiting for it up to a generous deadline.
  bool SentFrame(int32_t index, Sent& out, int32_t waitMs = 10000) const {
    const int32_t length = sentFrame_(index, waitMs, &out.handle, nullptr, 0);
    if (length < 0) return false;
    out.bytes.resize(static_cast<size_t>(length));
    sentFrame_(index, 0, &out.handle, out.bytes.data(), length);
    return true;
  }

  int32_t Deliver(int32_t handle, const std::vector<uint8_t>& frame) const {
    return deliver_(handle, frame.data(), static_cast<int32_t>(frame.size()));
  }

  FakeResetFunction reset = nullptr;
  FakeRefuseConnectFunction refuseConnect = nullptr;
  FakeSetSendResultFunction setSendResult = nullptr;
  FakeConnectCountFunction connectCount = nullptr;
  FakeSentCountFunction sentCount = nullptr;

 private:
  template <typename F>
  static F Bind(void* module, const char* name) {
    auto f = reinterpret_cast<F>(dlsym(module, name));
    if (f == nullptr) {
      ADD_FAILURE() << "fake tunnel library lacks " << name;
      std::abort();
    }
    return f;
  }

  FakeLastAddressFunction lastAddress_ = nullptr;
  FakeSentFrameFunction sentFrame_ = nullptr;
  FakeDeliverFunction deliver_ = nullptr;
};

// Completion runner on a virtual clock. Tasks run on whichever thread calls
// RunDue/AdvanceBy; with Serve() they run on one worker thread instead.
class ManualRunner final : public CompletionRunner {
 public:
  ~ManualRunner() override { StopServing(); }

  void PostTask(Task task) override { Post(std::move(task), 0); }
  DelayedTask PostDelayedTask(Task task, uint32_t delayMs) override {
    const uint64_t id = Post(std::move(task), delayMs);
    return DelayedTask([this, id] { Cancel(id); });
  }

  // Runs every task due now, including ones they post.
  size_t RunDue() {
    size_t ran = 0;
    while (RunOne()) ++ran;
    return ran;
  }

  // Moves the clock forward, running tasks in due order as their time comes.
  void AdvanceBy(uint64_t ms) {
    uint64_t target = 0;
    {
      std::lock_guard lock(mutex_);
      target = now_ + ms;
    }
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty() || tasks_.begin()->first.first > target) {
          now_ = target;
          break;
        }
        now_ = std::max(now_, tasks_.begin()->first.first);
      }
      RunDue();
    }
  }

  size_t Queued() const {
    std::lock_guard lock(mutex_);
    return tasks_.size();
  }

  // From now on a worker thread runs due tasks; move the clock with
  // AdvanceServed instead of AdvanceBy.
  void Serve() {
    worker_ = std::thread([this] {
      std::unique_lock lock(mutex_);
      for (;;) {
        cv_.wait(lock, [this] { return stop_ || HasDueLocked(); });
        if (stop_) return;
        lock.unlock();
        RunDue();
        lock.lock();
        idle_.notify_all();
      }
    });
  }

  void AdvanceServed(uint64_t ms) {
    {
      std::lock_guard lock(mutex_);
      now_ += ms;
    }
    Wake();
  }

  // Waits until no due task is left and none is running.
  void WaitIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !HasDueLocked() && running_ == 0; });
  }

  void StopServing() {
    if (!worker_.joinable()) return;
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
    }
    cv_.notify_all();
    worker_.join();
  }

 private:
  uint64_t Post(Task task, uint64_t delay) {
    uint64_t id = 0;
    {
      std::lock_guard lock(mutex_);
      id = ++sequence_;
      tasks_.emplace(std::make_pair(now_ + delay, id), std::move(task));
    }
    Wake();
    return id;
  }

  void Wake() { cv_.notify_all(); }

  void Cancel(uint64_t id) {
    Task dropped;  // freed outside the lock: it may hold the last reference to a handler
    std::lock_guard lock(mutex_);
    for (auto it = tasks_.begin(); it != tasks_.end(); ++it) {
      if (it->first.second == id) {
        dropped = std::move(it->second);
        tasks_.erase(it);
        return;
      }
    }
  }

  bool HasDueLocked() const { return !tasks_.empty() && tasks_.begin()->first.first <= now_; }

  bool RunOne() {
    Task task;
    {
      std::lock_guard lock(mutex_);
      if (!HasDueLocked()) return false;
      task = std::move(tasks_.begin()->second);
      tasks_.erase(tasks_.begin());
      ++running_;
    }
    task();
    std::lock_guard lock(mutex_);
    --running_;
    idle_.notify_all();
    return true;
  }

  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::condition_variable idle_;
  std::map<std::pair<uint64_t, uint64_t>, Task> tasks_;
  uint64_t now_ = 0;
  uint64_t sequence_ = 0;
  int running_ = 0;
  bool stop_ = false;
  std::thread worker_;
};

// Does what an engine adapter does on Continue: reads headers and the whole
// body from the handler, and counts how often it was called.
class RecordingCallback final : public ResponseCallback {
 public:
  void Attach(CefRefPtr<CResHandler> handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
  }

  void Continue() override {
    CefRefPtr<CResHandler> handler;
    {
      std::lock_guard lock(mutex_);
      handler = std::move(handler_);
    }
    TunnelResponse head;
    std::vector<uint8_t> data;
    if (handler != nullptr) {
      handler->GetResponseHeaders(head);
      uint8_t chunk[4096];
      int32_t got = 0;
      while (handler->ReadResponse(chunk, static_cast<int32_t>(sizeof chunk), got)) {
        data.insert(data.end(), chunk, chunk + got);
      }
    }
    {
      std::lock_guard lock(mutex_);
      response_ = head;
      body_ = std::move(data);
      ++continued_;
    }
    done_.notify_all();
    if (onContinue) onContinue();
  }

  void Cancel() override {
    {
      std::lock_guard lock(mutex_);
      handler_ = nullptr;
      ++cancelled_;
    }
    done_.notify_all();
  }

  int continued() const {
    std::lock_guard lock(mutex_);
    return continued_;
  }
  int cancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
  }
  TunnelResponse response() const {
    std::lock_guard lock(mutex_);
    return response_;
  }
  std::vector<uint8_t> body() const {
    std::lock_guard lock(mutex_);
    return body_;
  }

  std::function<void()> onContinue;

 private:
  mutable std::mutex mutex_;
  std::condition_variable done_;
  CefRefPtr<CResHandler> handler_;
  TunnelResponse response_;
  std::vector<uint8_t> body_;
  int continued_ = 0;
  int cancelled_ = 0;
};

// A fresh directory under /tmp, removed afterwards; its path a string, as
// these tests join it.
class TempDir {
 public:
  const std::string& path() const { return path_; }

 private:
  test_support::TempDir dir_{"skylume-test"};
  std::string path_ = dir_.path();
};

struct WireFrame {
  int32_t type = 0;
  int32_t id = 0;
  std::vector<uint8_t> payload;
  bool operator==(const WireFrame&) const = default;
};

// Frames received per connection handle, through TunnelLibrary's dispatch.
class Inbox {
 public:
  static Inbox& Instance() {
    static auto* inbox = new Inbox;
    return *inbox;
  }

  static void Collect(int32_t handle, int32_t type, int32_t id, const uint8_t* payload,
                      int32_t length) {
    Inbox& inbox = Instance();
    {
      std::lock_guard lock(inbox.mutex_);
      inbox.frames_[handle].push_back({type, id, std::vector<uint8_t>(payload, payload + length)});
    }
    inbox.arrived_.notify_all();
  }

  // At least count frames for handle, or whatever came before the deadline.
  std::vector<WireFrame> WaitFor(int32_t handle, size_t count, int waitMs = 10000) {
    std::unique_lock lock(mutex_);
    arrived_.wait_for(lock, std::chrono::milliseconds(waitMs),
                      [&] { return frames_[handle].size() >= count; });
    return frames_[handle];
  }

  std::vector<WireFrame> Frames(int32_t handle) {
    std::lock_guard lock(mutex_);
    return frames_[handle];
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::map<int32_t, std::vector<WireFrame>> frames_;
};

// The stand-in library itself, for what TunnelLibrary does not expose.
struct Chanlink {
  static const Chanlink& Get() {
    static const Chanlink* chanlink = new Chanlink;
    return *chanlink;
  }
  TunnelConnectFunction connect = nullptr;
  TunnelSendFunction send = nullptr;
  TunnelCloseFunction close = nullptr;
  const TunnelLibrary* tunnel = nullptr;

 private:
  Chanlink() {
    void* module = dlopen(SKYLUME_CHANLINK, RTLD_NOW);
    if (module == nullptr) std::abort();
    connect = reinterpret_cast<TunnelConnectFunction>(dlsym(module, "Connect"));
    send = reinterpret_cast<TunnelSendFunction>(dlsym(module, "Send"));
    close = reinterpret_cast<TunnelCloseFunction>(dlsym(module, "Close"));
    tunnel = new TunnelLibrary({SKYLUME_CHANLINK});
  }
};

// One connection to a peer through TunnelLibrary and the stand-in library.
class TunnelClient {
 public:
  explicit TunnelClient(const std::string& address)
      : handle_(Chanlink::Get().tunnel->OpenConnection(address.c_str(), Inbox::Collect)) {}
  ~TunnelClient() {
    if (handle_ > 0) Chanlink::Get().close(handle_);
  }
  TunnelClient(const TunnelClient&) = delete;
  TunnelClient& operator=(const TunnelClient&) = delete;

  int32_t handle() const { return handle_; }

  bool Send(int32_t type, int32_t id, const std::vector<uint8_t>& payload) const {
    return Chanlink::Get().tunnel->SendFrame(handle_, type, id, payload.data(),
                                             static_cast<int32_t>(payload.size())) == 0;
  }

  std::vector<WireFrame> WaitFor(size_t count) const {
    return Inbox::Instance().WaitFor(handle_, count);
  }
  std::vector<WireFrame> Received() const { return Inbox::Instance().Frames(handle_); }

 private:
  int32_t handle_;
};

}  // namespace tunnel_test
