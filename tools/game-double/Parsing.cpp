/*
 * Turns command text into numbers, geometries and pairs, giving nullopt for text that does not fit
 * in full. ParseInteger reads the digits into 64 bits, and ParseInt32 and ParseWord each narrow
 * that to their own range. ParseGeometry and ParsePair cut the text at its separators and hand the
 * pieces on to ParseInt32, so one bad piece rejects the whole. No state is kept.
 */
#include "Parsing.h"

#include <charconv>
#include <limits>

namespace gamedouble {
namespace {

std::optional<int64_t> ParseInteger(std::string_view text) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  int base = 10;
  // Needs a digit after the prefix: a bare "0x" stays decimal and fails at the 'x'. "-0x10" gives
  // -16, the sign having been taken off first.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    text.remove_prefix(2);
    base = 16;
  }
  // from_chars would take a second sign.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  // The cap also keeps the cast and the negation below within int64_t.
  if (value > (uint64_t{1} << 40)) return std::nullopt;  // far beyond any 32-bit use
  auto magnitude = static_cast<int64_t>(value);
  return negative ? -magnitude : magnitude;
}

// A sign character followed by ParseInt32's digits.
std::optional<int32_t> ParseSigned(std::string_view text) {
  if (text.empty() || (text[0] != '+' && text[0] != '-')) return std::nullopt;
  bool negative = text[0] == '-';
  text.remove_prefix(1);
  if (text.empty() || text[0] == '-') return std::nullopt;
  std::optional<int32_t> value = ParseInt32(text);
  if (!value) return std::nullopt;
  // A second '-' was refused, so the value is from 0 to 2147483647 and the negation cannot
  // overflow. "-2147483648" fails, as its digits alone exceed an int32.
  return negative ? -*value : *value;
}

}  // namespace

std::optional<int32_t> ParseInt32(std::string_view text) {
  std::optional<int64_t> value = ParseInteger(text);
  if (!value || *value < std::numeric_limits<int32_t>::min() ||
      *value > std::numeric_limits<int32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<int32_t>(*value);
}

std::optional<uint32_t> ParseWord(std::string_view text) {
  std::optional<int64_t> value = ParseInteger(text);
  if (!value || *value < std::numeric_limits<int32_t>::min() ||
      *value > std::numeric_limits<uint32_t>::max()) {
    return std::nullopt;
  }
  return static_cast<uint32_t>(*value);
}

std::optional<Geometry> ParseGeometry(std::string_view text) {
  // The first 'x' splits, so a hex width is refused: "0x280x480+0+0" leaves "0" as the width.
  size_t cross = text.find('x');
  if (cross == std::string_view::npos) return std::nullopt;
  size_t sign = text.find_first_of("+-", cross + 1);
  if (sign == std::string_view::npos) return std::nullopt;
  // The y part starts at the next sign that follows at least one digit.
  size_t second = text.find_first_of("+-", sign + 2);
  if (second == std::string_view::npos) return std::nullopt;
  // "640x480-20+10" has cross 3, sign 7 and second 10, which gives "640", "480", "-20" and "+10".
  std::optional<int32_t> width = ParseInt32(text.substr(0, cross));
  std::optional<int32_t> height = ParseInt32(text.substr(cross + 1, sign - cross - 1));
  std::optional<int32_t> x = ParseSigned(text.substr(sign, second - sign));
  std::optional<int32_t> y = ParseSigned(text.substr(second));
  if (!width || !height || !x || !y || *width <= 0 || *height <= 0) return std::nullopt;
  return Geometry{*width, *height, *x, *y};
}

std::optional<std::pair<int32_t, int32_t>> ParsePair(std::string_view text) {
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) return std::nullopt;
  std::optional<int32_t> a = ParseInt32(text.substr(0, comma));
  std::optional<int32_t> b = ParseInt32(text.substr(comma + 1));
  if (!a || !b) return std::nullopt;
  return std::pair{*a, *b};
}

}  // namespace gamedouble
