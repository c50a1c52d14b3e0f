/*
 * Finds a key by plain text search in a one-line JSON object and cuts out the value behind it,
 * without parsing the rest; the number and hex readers convert what that search returns.
 */
#include "JsonLog.h"

#include <cstdlib>

#include "HexText.h"

namespace test_support {

std::optional<std::string> JsonField(std::string_view line, std::string_view key) {
  // The quotes and colon make the key match whole, so id is not found in {"pid":1}. The first
  // match in the line wins, nested or not.
  const std::string quoted = "\"" + std::string(key) + "\":";
  const size_t at = line.find(quoted);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + quoted.size());
  if (!rest.empty() && rest.front() == '"') {
    const size_t end = rest.find('"', 1);
    if (end == std::string_view::npos) return std::nullopt;
    return std::string(rest.substr(1, end - 1));
  }
  // A number or a word ends at the next separator; an object or array at
  // its matching bracket.
  int depth = 0;
  size_t end = 0;
  for (; end < rest.size(); ++end) {
    const char c = rest[end];
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      // At depth 0 a closing bracket belongs to the enclosing object: in {"pid":4242} the value
      // ends before the brace.
      if (depth == 0) break;
      if (--depth == 0) {
        ++end;
        break;
      }
    }
    if (c == ',' && depth == 0) break;
  }
  return std::string(rest.substr(0, end));
}

std::optional<long long> JsonNumber(std::string_view line, std::string_view key) {
  const auto field = JsonField(line, key);
  if (!field || field->empty()) return std::nullopt;
  char* end = nullptr;
  const long long value = std::strtoll(field->c_str(), &end, 10);
  // Text left over after the digits means no whole number, so 1.5 gives nothing.
  if (end != field->c_str() + field->size()) return std::nullopt;
  return value;
}

std::string JsonHexField(std::string_view line, std::string_view key) {
  return Unhex(JsonField(line, key).value_or(""));
}

}  // namespace test_support
