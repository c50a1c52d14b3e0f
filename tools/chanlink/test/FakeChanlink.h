// Control surface of the in-process fake tunnel library. Tests reach these
// functions with dlsym on the same module the tunnel code loaded.
#pragma once

#include <cstdint>

extern "C" {
// Forgets everything recorded and accepts connections and sends again.
using FakeResetFunction = void (*)();
// Non-zero: Connect returns 0 as if no one listened.
using FakeRefuseConnectFunction = void (*)(int32_t refuse);
// What Send returns from now on (the frame is recorded either way).
using FakeSetSendResultFunction = void (*)(int32_t result);
using FakeConnectCountFunction = int32_t (*)();
// Copies the address of the latest Connect; returns its length.
using FakeLastAddressFunction = int32_t (*)(char* out, int32_t capacity);
using FakeSentCountFunction = int32_t (*)();
// Waits up to timeoutMs for frame index to be sent, then copies at most
// capacity bytes of it; returns the frame's full length or -1.
using FakeSentFrameFunction = int32_t (*)(int32_t index, int32_t timeoutMs, int32_t* handle,
                                          uint8_t* out, int32_t capacity);
// Hands data to the receive function of handle on the calling thread;
// returns 0, or -1 when no connection has that handle.
using FakeDeliverFunction = int32_t (*)(int32_t handle, const uint8_t* data, int32_t length);
}

// Fake handles start here, clear of the handles the real library gives out.
inline constexpr int32_t kFakeFirstHandle = 1000001;
