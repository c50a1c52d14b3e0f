// The game double's command line, and the launch argument it hands the
// program.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "Parsing.h"

namespace gamedouble {

struct Options {
  Geometry host{1024, 768, 50, 50};
  std::string program;  // empty: "skylume" next to the game double
  int offsetX = 0;
  int offsetY = 0;
  int width = 800;
  int height = 600;
  std::string tunnelId = "20481";
  std::string url = "about:blank";
  std::optional<std::string> launchArg;  // replaces the composed one verbatim
  bool launch = true;
  std::string cwd;
  std::vector<std::string> env;  // NAME=VALUE, added to the program's environment
  std::string logPath;           // empty: stdout
  uint32_t slowMs = 0;
  std::optional<std::string> replyPolicy;
  bool exitWithChild = false;
  std::vector<std::string> extraArgs;  // after "--"
  bool help = false;
};

struct ParsedOptions {
  std::optional<Options> options;
  std::string error;  // set when options is empty
};

// args excludes argv[0]. Accepts "--name value" and "--name=value".
ParsedOptions ParseOptions(std::span<const std::string> args);

// "<offX>[cef]<offY>[cef]<W>[cef]<H>[cef]<tunnelId>[cef]<url>[cef]", or
// --launch-arg as given.
std::string LaunchArg(const Options& options);

// The program's argv: program, launch argument, extra arguments.
std::vector<std::string> ProgramArgv(const Options& options, const std::string& program);

extern const char kUsage[];

}  // namespace gamedouble
