/*
 * Splits the process arguments into switches and one joined launch argument, and answers lookups
 * by switch name. Storing and looking up both pass the name through Normalize, so "--Foo", "-foo"
 * and "foo" meet at the same key.
 */
#include "CommandLine.h"

#include <algorithm>
#include <cctype>

CommandLine::CommandLine(int argc, const char* const* argv) {
  bool switchesDone = false;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Switches and "--" itself go into the launch argument too; only the switch parsing below
    // stops at "--".
    if (i > 1) launchArgument_ += ' ';
    launchArgument_ += arg;
    if (switchesDone) continue;
    if (arg == "--") {
      switchesDone = true;
      continue;
    }
    if (arg.size() < 2 || arg[0] != '-') continue;
    // Cut at the first '=' only: "--a=b=c" gives the value "b=c".
    size_t equals = arg.find('=');
    std::string_view name = arg.substr(0, equals);
    std::string_view value = equals == std::string_view::npos ? "" : arg.substr(equals + 1);
    AppendSwitchWithValue(name, value);
  }
}

CommandLine& CommandLine::Global() {
  // Never deleted, so it stays usable while static destructors run.
  static auto* global = new CommandLine;
  return *global;
}

std::string CommandLine::Normalize(std::string_view name) {
  size_t dashes = name.starts_with("--") ? 2 : name.starts_with("-") ? 1 : 0;
  std::string key(name.substr(dashes));
  std::transform(key.begin(), key.end(), key.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return key;
}

bool CommandLine::HasSwitch(std::string_view name) const {
  std::string key = Normalize(name);
  return std::any_of(switches_.begin(), switches_.end(),
                     [&](const auto& entry) { return entry.first == key; });
}

std::string CommandLine::GetSwitchValue(std::string_view name) const {
  std::string key = Normalize(name);
  // The last occurrence wins, as in the engine.
  for (auto it = switches_.rbegin(); it != switches_.rend(); ++it) {
    if (it->first == key) return it->second;
  }
  return {};
}

void CommandLine::AppendSwitch(std::string_view name) { AppendSwitchWithValue(name, ""); }

void CommandLine::AppendSwitchWithValue(std::string_view name, std::string_view value) {
  std::string key = Normalize(name);
  // "--=x" has no name left and is dropped.
  if (key.empty()) return;
  switches_.emplace_back(std::move(key), std::string(value));
}
