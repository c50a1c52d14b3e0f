// The tunnel library's C interface, as the program binds it with dlsym.
#ifndef SKYLUME_CHANLINK_H
#define SKYLUME_CHANLINK_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CHANLINK_EXPORT __attribute__((visibility("default")))

typedef void (*ChanlinkReceive)(int32_t handle, const uint8_t* data, int32_t length);

// Nothing to prepare; present because the program requires the export.
CHANLINK_EXPORT int32_t Start(void);
// Positive handle once connected, 0 when no peer listens at address.
CHANLINK_EXPORT int32_t Connect(const char* address, ChanlinkReceive receive);
// 0 once the frame is queued for the peer.
CHANLINK_EXPORT int32_t Send(int32_t handle, const uint8_t* data, int32_t length);
// 0 when the handle was open; afterwards no more deliveries for it.
CHANLINK_EXPORT int32_t Close(int32_t handle);

#ifdef __cplusplus
}
#endif

#endif
