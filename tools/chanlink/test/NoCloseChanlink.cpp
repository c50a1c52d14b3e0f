// A tunnel library that lacks Close; the program must treat it as unusable.
#include <cstdint>

#define TEST_EXPORT extern "C" __attribute__((visibility("default")))

using Receive = void (*)(int32_t, const uint8_t*, int32_t);

TEST_EXPORT int32_t Start() { return 0; }
TEST_EXPORT int32_t Connect(const char*, Receive) { return 1; }
TEST_EXPORT int32_t Send(int32_t, const uint8_t*, int32_t) { return 0; }
