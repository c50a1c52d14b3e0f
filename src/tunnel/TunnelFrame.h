// The tunnel's frame layout, shared by the program and the game double: an
// 8-byte header (type, then request id, both little-endian int32) followed by
// the payload. One tunnel message carries exactly one frame.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

inline constexpr size_t kFrameHeaderBytes = 8;

// Byte-wise so the layout does not depend on the host's byte order.
inline void StoreLe32(uint8_t* out, int32_t value) {
  const auto bits = static_cast<uint32_t>(value);
  out[0] = static_cast<uint8_t>(bits);
  out[1] = static_cast<uint8_t>(bits >> 8);
  out[2] = static_cast<uint8_t>(bits >> 16);
  out[3] = static_cast<uint8_t>(bits >> 24);
}

inline int32_t LoadLe32(const uint8_t* in) {
  const uint32_t bits =
      uint32_t{in[0]} | (uint32_t{in[1]} << 8) | (uint32_t{in[2]} << 16) | (uint32_t{in[3]} << 24);
  return static_cast<int32_t>(bits);
}

inline std::vector<uint8_t> EncodeFrame(int32_t type, int32_t id, const uint8_t* payload,
                                        size_t length) {
  std::vector<uint8_t> frame(kFrameHeaderBytes + length);
  StoreLe32(frame.data(), type);
  StoreLe32(frame.data() + 4, id);
  if (length > 0) std::memcpy(frame.data() + kFrameHeaderBytes, payload, length);
  return frame;
}
