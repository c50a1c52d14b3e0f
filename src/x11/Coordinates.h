// Positions and sizes as X11 can address them: the protocol carries window
// positions as 16-bit signed numbers and sizes as 16-bit unsigned ones, and a
// value past that range is cut to its low bits on the wire, so a window sent
// there lands at a wrapped place. Sums are taken in 64 bits and clamped.
#pragma once

#include <algorithm>
#include <cstdint>

namespace xwin {

inline constexpr int kMinPosition = INT16_MIN;
inline constexpr int kMaxPosition = INT16_MAX;
inline constexpr int kMaxSize = INT16_MAX;  // X has no empty windows: sizes start at 1

constexpr int ClampPosition(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, kMinPosition, kMaxPosition));
}

constexpr int ClampSize(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, 1, kMaxSize));
}

// A corner plus an offset, as any two 32-bit numbers may give them.
constexpr int OffsetPosition(int64_t base, int64_t offset) { return ClampPosition(base + offset); }

// A window's rectangle in root coordinates.
struct Rect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  // From X geometry: the outer corner, the size inside the border, and the
  // border's width.
  static Rect FromGeometry(int x, int y, int width, int height, int border) {
    return {x, y, x + width + 2 * border, y + height + 2 * border};
  }
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const Rect&) const = default;
};

}  // namespace xwin
