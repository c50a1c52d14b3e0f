/*
 * Turns a SkylumeLaunch into the argument list for the program and refuses a launch that the
 * program would not read back unchanged. The id and address are checked first, then the launch
 * argument and switches are assembled, and finally CommandLine joins them and ParseLaunchParams
 * reads the result for comparison with the input. On false, reason holds the broken rule, and args
 * may already be filled, so use args only after true.
 */
#include "LaunchArgument.h"

#include <cstring>
#include <string_view>

#include "CommandLine.h"
#include "LaunchParams.h"
#include "SharedNames.h"

namespace skylume_host {
namespace {

// A null field counts as empty text, since building a std::string from a null pointer is
// undefined.
std::string Text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

bool ComposeArguments(const SkylumeLaunch& launch, std::vector<std::string>& args,
                      std::string& reason) {
  const std::string id = Text(launch.tunnel_id);
  const std::string url = Text(launch.url);
  if (id.size() > kTunnelIdCapacity - 1) {
    reason = "the tunnel id has " + std::to_string(id.size()) +
             " characters; the program takes at most " + std::to_string(kTunnelIdCapacity - 1);
    return false;
  }
  if (!IsDigitString(id.c_str())) {
    reason = id.empty()
                 ? "the tunnel id is empty"
                 : "the tunnel id '" + id + "' holds a character that is not a decimal digit";
    return false;
  }
  // The marker ends each field, so it may not occur inside one. The id needs no such check because
  // it holds only digits by now.
  if (url.find(LaunchMarker) != std::string::npos) {
    reason = "the start address contains the field marker \"[cef]\"";
    return false;
  }
  if (url.size() > kStartUrlCapacity - 1) {
    reason = "the start address is " + std::to_string(url.size()) +
             " bytes; the program takes at most " + std::to_string(kStartUrlCapacity - 1);
    return false;
  }
  const std::string marker(LaunchMarker);
  std::string argument;
  // Offsets 10 and 20, size 800 by 600, id 7 and address u give
  // 10[cef]20[cef]800[cef]600[cef]7[cef]u[cef].
  for (const int32_t value : {launch.offset_x, launch.offset_y, launch.width, launch.height}) {
    argument += std::to_string(value) + marker;
  }
  argument += id + marker + url + marker;
  args = {argument};
  if (launch.url_switch != nullptr) args.push_back("--url=" + std::string(launch.url_switch));
  if (launch.use_views) args.emplace_back("--use-views");
  if (launch.preload) args.emplace_back("--" + std::string(kPreloadSwitch));
  for (const char* const* extra = launch.extra_args; extra != nullptr && *extra != nullptr;
       ++extra) {
    args.emplace_back(*extra);
  }

  // What the program will see: the command line after its name, joined by
  // blanks, in a buffer of 500 bytes.
  std::vector<const char*> argv = {"skylume"};
  // These pointers borrow from args, which must not change until line is built.
  for (const std::string& arg : args) argv.push_back(arg.c_str());
  const CommandLine line(static_cast<int>(argv.size()), argv.data());
  const std::string& joined = line.LaunchArgument();
  // Switches count towards this limit too, so a launch argument that fits alone can still fail
  // here.
  if (joined.size() > kLaunchArgumentCapacity - 1) {
    reason = "the command line after the program name is " + std::to_string(joined.size()) +
             " bytes (the launch argument " + std::to_string(argument.size()) +
             ", switches and blanks " + std::to_string(joined.size() - argument.size()) +
             "); the program takes at most " + std::to_string(kLaunchArgumentCapacity - 1);
    return false;
  }
  LaunchParamsRecord read;
  const bool fits = ParseLaunchParams(joined, read);
  // When parsing fails, fits stops the chain and the fields of read are not compared.
  const bool same = fits && read.offsetX == launch.offset_x && read.offsetY == launch.offset_y &&
                    read.width == launch.width && read.height == launch.height &&
                    id == read.tunnelId && url == read.startUrl;
  if (!same) {
    reason = "the program would read the launch argument back differently";
    return false;
  }
  return true;
}

}  // namespace skylume_host
