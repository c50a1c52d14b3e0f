// In-process fake of the tunnel library: records every frame sent and lets a
// test deliver frames, on whichever thread it calls from.
#include "FakeChanlink.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using Receive = void (*)(int32_t, const uint8_t*, int32_t);

// The bytes are an owned copy of what Send was given, so a test can read a frame long after the
// sender's buffer is gone.
struct SentFrame {
  int32_t handle;
  std::vector<uint8_t> bytes;
};

// One mutex guards every field. Send signals the condition variable and FakeSentFrame waits on it.
// nextHandle only ever grows, even across FakeReset, so a handle from an earlier test can't name a
// newer connection.
struct State {
  std::mutex mutex;
  std::condition_variable sent;
  std::map<int32_t, Receive> receivers;
  std::vector<SentFrame> frames;
  std::string lastAddress;
  int32_t nextHandle = kFakeFirstHandle;
  int32_t connects = 0;
  bool refuse = false;
  int32_t sendResult = 0;
};

// The state is created on first use and never deleted, so a thread still calling in while the
// process exits doesn't meet a destroyed mutex.
State& Fake() {
  static auto* state = new State;
  return *state;
}

}  // namespace

TEST_EXPORT int32_t Start() { return 0; }

TEST_EXPORT int32_t Connect(const char* address, Receive receive) {
  State& s = Fake();
  std::lock_guard lock(s.mutex);
  // The attempt is counted and its address kept before the refusal check, so tests can also see
  // connects that returned 0.
  ++s.connects;
  s.lastAddress = address != nullptr ? address : "";
  if (s.refuse || receive == nullptr) return 0;
  const int32_t handle = s.nextHandle++;
  s.receivers[handle] = receive;
  return handle;
}

TEST_EXPORT int32_t Send(int32_t handle, const uint8_t* data, int32_t length) {
  State& s = Fake();
  int32_t result = 0;
  {
    std::lock_guard lock(s.mutex);
    if (length < 0) return -1;
    // A zero length is recorded as an empty frame, while a negative one returned above without a
    // trace.
    s.frames.push_back({handle, std::vector<uint8_t>(data, data + length)});
    result = s.sendResult;
  }
  // Waiters may want different frame indexes, so all are woken and each checks its own condition
  // again.
  s.sent.notify_all();
  return result;
}

TEST_EXPORT int32_t Close(int32_t handle) {
  State& s = Fake();
  std::lock_guard lock(s.mutex);
  return s.receivers.erase(handle) == 1 ? 0 : -1;
}

TEST_EXPORT void FakeReset() {
  State& s = Fake();
  std::lock_guard lock(s.mutex);
  // Old receivers stay: handles are never reused, and a test may still hold one.
  s.frames.clear();
  s.lastAddress.clear();
  s.connects = 0;
  s.refuse = false;
  s.sendResult = 0;
}

TEST_EXPORT void FakeRefuseConnect(int32_t refuse) {
  State& s = Fake();
  std::lock_guard lock(s.mutex);
  s.refuse = refuse != 0;
}

TEST_EXPORT void FakeSetSendResult(int32_t result) {
  State& s = Fake();
  std::lock_guard lock(s.mutex);
  s.sendResult = result;
}

TEST_EXPORT int32_t FakeConnectCount() {
  State& s = Fake();
  std::lock_guard lock(s.mutex);
  return s.connects;
}

TEST_EXPORT int32_t FakeLastAddress(char* out, int32_t capacity) {
  State& s = Fake();
  std::lock_guard lock(s.mutex);
  if (out != nullptr && capacity > 0) {
    // One byte is kept back for the terminator: "abcdef" with capacity 4 stores "abc" and still
    // returns 6, which tells the caller it was cut.
    const size_t n = std::min(s.lastAddress.size(), static_cast<size_t>(capacity - 1));
    std::memcpy(out, s.lastAddress.data(), n);
    out[n] = '\0';
  }
  return static_cast<int32_t>(s.lastAddress.size());
}

TEST_EXPORT int32_t FakeSentCount() {
  State& s = Fake();
  std::lock_guard lock(s.mutex);
  return static_cast<int32_t>(s.frames.size());
}

TEST_EXPORT int32_t FakeSentFrame(int32_t index, int32_t timeoutMs, int32_t* handle, uint8_t* out,
                                  int32_t capacity) {
  State& s = Fake();
  std::unique_lock lock(s.mutex);
  if (index < 0) return -1;
  const auto wanted = static_cast<size_t>(index);
  // The condition is tested before any waiting, so a frame already sent returns at once.
  if (!s.sent.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                       [&] { return s.frames.size() > wanted; })) {
    return -1;
  }
  const SentFrame& frame = s.frames[wanted];
  if (handle != nullptr) *handle = frame.handle;
  if (out != nullptr && capacity > 0) {
    std::memcpy(out, frame.bytes.data(),
                std::min(frame.bytes.size(), static_cast<size_t>(capacity)));
  }
  return static_cast<int32_t>(frame.bytes.size());
}

TEST_EXPORT int32_t FakeDeliver(int32_t handle, const uint8_t* data, int32_t length) {
  Receive receive = nullptr;
  {
    State& s = Fake();
    std::lock_guard lock(s.mutex);
    const auto it = s.receivers.find(handle);
    if (it == s.receivers.end()) return -1;
    receive = it->second;
  }
  // The call is made with the mutex released, because a receiver may call Send or Close, which
  // lock the same non-recursive mutex.
  receive(handle, data, length);
  return 0;
}
