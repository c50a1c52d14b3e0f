// The program's compiled-in resources, by the numbers the game's tooling
// knows them by.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace resources {

inline constexpr int kStringAppTitle = 103;  // window title
inline constexpr int kStringWindowClass = 109;
inline constexpr int kIconLarge = 107;
inline constexpr int kIconSmall = 108;
inline constexpr int kAcceleratorTable = 109;
inline constexpr int kCommandAbout = 104;  // what the accelerators give

// Empty for an id that names no string.
std::string_view LoadStringResource(int id);

struct IconImage {
  int size;                      // square, in pixels
  std::span<const uint8_t> png;  // the image as PNG bytes
};
// 16, 32 and 48 pixel images; empty for an unknown id.
std::span<const IconImage> LoadIconResource(int id);

struct Accelerator {
  bool alt;
  char key;  // the character typed
  uint16_t command;
};
std::span<const Accelerator> LoadAcceleratorTable(int id);

}  // namespace resources
