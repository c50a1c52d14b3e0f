// The process command line read the way the browser engine's embedders read
// it: "--name" or "--name=value" switches anywhere before a lone "--", plus
// the launch argument, which is everything after the program name joined by
// single blanks (what a Windows GUI entry receives).
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

class CommandLine {
 public:
  CommandLine() = default;
  CommandLine(int argc, const char* const* argv);

  // The one global command line, set by the entry.
  static CommandLine& Global();

  const std::string& LaunchArgument() const { return launchArgument_; }
  bool HasSwitch(std::string_view name) const;
  // Empty when absent or given without a value.
  std::string GetSwitchValue(std::string_view name) const;

  // A leading "--" or "-" on name is dropped, as the engine does.
  void AppendSwitch(std::string_view name);
  void AppendSwitchWithValue(std::string_view name, std::string_view value);

  // Switches in the order they were given or appended.
  const std::vector<std::pair<std::string, std::string>>& Switches() const { return switches_; }

 private:
  static std::string Normalize(std::string_view name);

  std::string launchArgument_;
  std::vector<std::pair<std::string, std::string>> switches_;
};
