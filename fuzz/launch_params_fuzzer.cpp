// Feeds arbitrary launch arguments to the parser: it must never read or
// write past its buffers, and what it keeps must fit them.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "LaunchParams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view argument(reinterpret_cast<const char*>(data), size);
  LaunchParamsRecord params;
  bool fits = ParseLaunchParams(argument, params);
  // The buffers stay terminated whatever came in.
  if (memchr(params.tunnelId, 0, sizeof params.tunnelId) == nullptr) __builtin_trap();
  if (memchr(params.startUrl, 0, sizeof params.startUrl) == nullptr) __builtin_trap();
  if (fits && argument.size() < kLaunchArgumentCapacity) IsDigitString(params.tunnelId);
  return 0;
}
