// The launch argument that the game passes: six values, each closed by
// LaunchMarker. Parsed once on the main thread before any other thread
// exists, read-only afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::string_view LaunchMarker = "[cef]";

// Capacities of the buffers the game's values are cut into.
inline constexpr size_t kTunnelIdCapacity = 20;   // 19 characters and the zero
inline constexpr size_t kStartUrlCapacity = 500;  // 499 characters and the zero
inline constexpr size_t kLaunchArgumentCapacity = 500;

struct LaunchParamsRecord {
  int32_t offsetX = 0;
  int32_t offsetY = 0;
  int32_t width = 0;
  int32_t height = 0;
  char tunnelId[kTunnelIdCapacity] = {};
  char startUrl[kStartUrlCapacity] = {};
};

// The process-wide record, zero at process start.
extern LaunchParamsRecord LaunchParams;

// Fills params from the argument. Fields whose closing marker is missing keep
// their start values. Returns false when a text field is longer than its
// buffer holds; that field is then left empty and the start must be refused.
bool ParseLaunchParams(std::string_view argument, LaunchParamsRecord& params);

// LaunchParams.tunnelId up to its zero, read no further than its buffer
// even if the zero were missing.
std::string_view LaunchTunnelId();

// An address the game asks the running program to load (beside the start
// address, and as long as it may be): empty when it may, else the rule it
// breaks. No zero byte, which would cut it short on its way to the engine.
std::string NavigationRefusal(std::string_view url);

// Non-empty and every byte a decimal digit 0 to 9.
bool IsDigitString(const char* text);

// atoi's reading of a field: blanks, one sign, digits up to the first other
// byte; saturates instead of overflowing.
int32_t ParseLeadingInt(std::string_view text);
