/*
 * Cuts the launch argument at each LaunchMarker into four numbers and two texts, and checks later
 * addresses and digit strings. ParseLaunchParams passes the numbers to ParseLeadingInt, which
 * accepts whatever it gets, and the texts to CopyField, whose refusal alone makes the parse fail.
 */
#include "LaunchParams.h"

#include <climits>
#include <cstring>
#include <string>

LaunchParamsRecord LaunchParams;

std::string_view LaunchTunnelId() {
  return {LaunchParams.tunnelId, strnlen(LaunchParams.tunnelId, kTunnelIdCapacity - 1)};
}

int32_t ParseLeadingInt(std::string_view text) {
  size_t i = 0;
  // atoi skips what isspace calls blank in the C locale.
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    // Held at 2147483648, one past INT32_MAX: the next multiplication cannot overflow, and
    // -2147483648 still comes out exactly. The positive case is lowered below.
    if (value > int64_t{INT32_MAX} + 1) value = int64_t{INT32_MAX} + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  return static_cast<int32_t>(value);
}

namespace {

bool CopyField(std::string_view text, char* buffer, size_t capacity) {
  // A text as long as the buffer is refused too, since the zero needs a byte: 19 characters fit
  // tunnelId, 20 do not. No zero is written here, so the buffer must be zeroed beforehand.
  if (text.size() >= capacity) return false;
  std::memcpy(buffer, text.data(), text.size());
  return true;
}

}  // namespace

bool ParseLaunchParams(std::string_view argument, LaunchParamsRecord& params) {
  int32_t* numbers[] = {&params.offsetX, &params.offsetY, &params.width, &params.height};
  bool fits = true;
  size_t pos = 0;
  size_t start = 0;
  for (int field = 0; field < 6; ++field) {
    // After one missing marker pos stays npos and the later fields are skipped: "5[cef]-7[cef]80"
    // sets the offsets to 5 and -7 and leaves width alone.
    size_t p = pos == std::string_view::npos ? pos : argument.find(LaunchMarker, pos);
    if (p == std::string_view::npos) {
      pos = std::string_view::npos;
      continue;
    }
    std::string_view text = argument.substr(start, p - start);
    if (field < 4) {
      *numbers[field] = ParseLeadingInt(text);
    } else if (field == 4) {
      fits = CopyField(text, params.tunnelId, sizeof params.tunnelId) && fits;
    } else {
      // CopyField stands before "&& fits" so that it runs even when the tunnel id was refused.
      fits = CopyField(text, params.startUrl, sizeof params.startUrl) && fits;
    }
    pos = start = p + LaunchMarker.size();
  }
  return fits;
}

std::string NavigationRefusal(std::string_view url) {
  if (url.empty()) return "the address is empty";
  if (url.size() > kStartUrlCapacity - 1) {
    return "the address is " + std::to_string(url.size()) + " bytes; the program takes at most " +
           std::to_string(kStartUrlCapacity - 1);
  }
  if (url.find('\0') != std::string_view::npos) return "the address holds a zero byte";
  return {};
}

bool IsDigitString(const char* text) {
  if (text == nullptr || *text == '\0') return false;
  for (; *text != '\0'; ++text) {
    if (*text < '0' || *text > '9') return false;
  }
  return true;
}
