// Fields of the game double's JSON log lines, one object a line, written by
// its own writer: keys are plain, strings hold hex or words, never a quote.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace test_support {

// The value of "key" in line: a string without its quotes, anything else
// as written (a number, true, an object). Nothing when the key is absent.
std::optional<std::string> JsonField(std::string_view line, std::string_view key);

// The value of "key" as a whole number.
std::optional<long long> JsonNumber(std::string_view line, std::string_view key);

// The bytes behind a field that holds hex (a message's "data", a body).
std::string JsonHexField(std::string_view line, std::string_view key);

}  // namespace test_support
