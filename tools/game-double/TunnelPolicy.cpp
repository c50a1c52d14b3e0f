/*
 * Converts a policy between its text and a TunnelPolicy. ParseTunnelPolicy splits the text at the
 * colon, looks the name up among the forms without an argument, then tries those that need one,
 * and returns either a policy or an error naming the offending part. DescribeTunnelPolicy goes the
 * other way, from the kind and the field that belongs to it. No state is kept between calls.
 */
#include "TunnelPolicy.h"

#include <sys/stat.h>

#include <charconv>
#include <utility>

#include "Hex.h"

namespace {

// from_chars takes no sign or space for an unsigned type, so "-1" and "+1" fail, and a number too
// large for 32 bits fails through ec. value may have been written even when this returns false, as
// with 3600001 against a max of 3600000; callers must then drop it.
bool ParseNumber(std::string_view text, uint32_t max, uint32_t& value) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value <= max;
}

}  // namespace

PolicyParseResult ParseTunnelPolicy(std::string_view text) {
  using Kind = TunnelPolicy::Kind;
  PolicyParseResult result;
  TunnelPolicy policy;
  // Only the first colon splits: "dir:/a:b" keeps "/a:b" as its path. Without a colon, substr
  // takes the whole text as the name.
  const size_t colon = text.find(':');
  const std::string_view name = text.substr(0, colon);
  const std::string_view argument =
      colon == std::string_view::npos ? std::string_view() : text.substr(colon + 1);
  // Tells "fixed:", which asks for an empty payload, from "fixed", which ends up as an unknown
  // policy.
  const bool hasArgument = colon != std::string_view::npos;

  static const std::pair<std::string_view, Kind> kPlain[] = {
      {"echo", Kind::kEcho},           {"never", Kind::kNever},         {"empty", Kind::kEmpty},
      {"wrongtype", Kind::kWrongType}, {"duplicate", Kind::kDuplicate}, {"short", Kind::kShort}};
  for (const auto& [plainName, kind] : kPlain) {
    if (name != plainName) continue;
    if (hasArgument) {
      result.error = "policy '" + std::string(name) + "' takes no argument";
      return result;
    }
    policy.kind = kind;
    result.policy = policy;
    return result;
  }

  if (name == "fixed" && hasArgument) {
    policy.kind = Kind::kFixed;
    std::optional<std::vector<uint8_t>> bytes = HexDecode(argument);
    if (!bytes) {
      result.error =
          "fixed: needs an even number of hex digits, got '" + std::string(argument) + "'";
      return result;
    }
    policy.fixed = std::move(*bytes);
  } else if (name == "delay" && hasArgument) {
    policy.kind = Kind::kDelay;
    if (!ParseNumber(argument, kMaxPolicyDelayMs, policy.delayMs)) {
      result.error = "delay: needs milliseconds from 0 to " + std::to_string(kMaxPolicyDelayMs) +
                     ", got '" + std::string(argument) + "'";
      return result;
    }
  } else if (name == "shuffle" && hasArgument) {
    policy.kind = Kind::kShuffle;
    // A count of 0 parses but is refused here, while delay accepts 0.
    if (!ParseNumber(argument, kMaxShuffleCount, policy.shuffleCount) || policy.shuffleCount == 0) {
      result.error = "shuffle: needs a count from 1 to " + std::to_string(kMaxShuffleCount) +
                     ", got '" + std::string(argument) + "'";
      return result;
    }
  } else if (name == "dir" && hasArgument) {
    policy.kind = Kind::kDir;
    policy.directory = std::string(argument);
    struct stat info {};
    // Checked once, at parse time; the folder may still go away before a request is answered,
    // which then finds no file.
    if (policy.directory.empty() || stat(policy.directory.c_str(), &info) != 0 ||
        !S_ISDIR(info.st_mode)) {
      result.error = "dir: '" + policy.directory + "' is not a directory";
      return result;
    }
  } else {
    result.error = "unknown policy '" + std::string(text) +
                   "' (expected echo, fixed:HEX, delay:MS, never, empty, wrongtype, duplicate, "
                   "shuffle:N, short or dir:PATH)";
    return result;
  }
  result.policy = std::move(policy);
  return result;
}

std::string DescribeTunnelPolicy(const TunnelPolicy& policy) {
  using Kind = TunnelPolicy::Kind;
  switch (policy.kind) {
    case Kind::kEcho:
      return "echo";
    case Kind::kFixed:
      return "fixed:" + HexEncode(policy.fixed);
    case Kind::kDelay:
      return "delay:" + std::to_string(policy.delayMs);
    case Kind::kNever:
      return "never";
    case Kind::kEmpty:
      return "empty";
    case Kind::kWrongType:
      return "wrongtype";
    case Kind::kDuplicate:
      return "duplicate";
    case Kind::kShuffle:
      return "shuffle:" + std::to_string(policy.shuffleCount);
    case Kind::kShort:
      return "short";
    case Kind::kDir:
      return "dir:" + policy.directory;
  }
  // Reached only by a kind value outside the enumerators, since every one of them returns above.
  return "echo";
}
