// Text forms shared by the command line and the stdin commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace gamedouble {

struct Geometry {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool operator==(const Geometry&) const = default;
};

// Decimal or 0x hex, with an optional leading '-'.
std::optional<int32_t> ParseInt32(std::string_view text);

// A 32-bit word: 0..0xFFFFFFFF, or a negative int32 taken as its two's
// complement (so "-1" is 0xFFFFFFFF).
std::optional<uint32_t> ParseWord(std::string_view text);

// "WxH+X+Y"; W and H positive, each position signed by its own '+' or '-'
// ("640x480-20+10" is x = -20).
std::optional<Geometry> ParseGeometry(std::string_view text);

// "A,B" of two ParseInt32 numbers.
std::optional<std::pair<int32_t, int32_t>> ParsePair(std::string_view text);

}  // namespace gamedouble
