// Hex as the logs write it, for tests that compare bytes with log lines.
#pragma once

#include <string>
#include <string_view>

#include "Hex.h"

namespace test_support {

inline std::string Hex(std::string_view bytes) { return HexEncode(bytes); }

// The bytes of hex text; empty for text that is not hex.
inline std::string Unhex(std::string_view hex) {
  const auto bytes = HexDecode(hex);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

}  // namespace test_support
