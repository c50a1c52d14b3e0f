// The language of the tunnel peer's reply policies: what each policy is,
// read from and written back to its textual form. Nothing here answers a
// request; reading dir:PATH only checks that the folder is there.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// How requests are answered. Textual forms, as ParseTunnelPolicy reads them:
//   echo         type 0, same id, same payload
//   fixed:HEX    type 0, same id, payload = the hex bytes (may be empty)
//   delay:MS     echo after MS milliseconds; other requests are not held up
//   never        no reply
//   empty        type 0, same id, empty payload
//   wrongtype    type 1, same id, same payload
//   duplicate    echo twice
//   shuffle:N    collect N requests, then echo them all shuffled; for N >= 2
//                never in their arrival order
//   short        a 5-byte frame (the first 5 bytes of the echo)
//   dir:PATH     payload = PATH/<sha256 of the request payload, lowercase
//                hex>.bin, else PATH/default.bin, else no reply; files are
//                read per request, so they may change while the peer runs
struct TunnelPolicy {
  enum class Kind {
    kEcho,
    kFixed,
    kDelay,
    kNever,
    kEmpty,
    kWrongType,
    kDuplicate,
    kShuffle,
    kShort,
    kDir
  };
  Kind kind = Kind::kEcho;
  std::vector<uint8_t> fixed;
  uint32_t delayMs = 0;
  uint32_t shuffleCount = 0;
  std::string directory;
};

inline constexpr uint32_t kMaxPolicyDelayMs = 3600 * 1000;
inline constexpr uint32_t kMaxShuffleCount = 100000;

struct PolicyParseResult {
  std::optional<TunnelPolicy> policy;
  std::string error;  // set when policy is empty
};

PolicyParseResult ParseTunnelPolicy(std::string_view text);
// The textual form ParseTunnelPolicy accepts back.
std::string DescribeTunnelPolicy(const TunnelPolicy& policy);
