// The launch argument and switches from a SkylumeLaunch, checked with the
// program's own parser and limits.
#pragma once

#include <skylume/host.h>

#include <string>
#include <vector>

namespace skylume_host {

// The arguments after the program name, or false with the rule broken.
bool ComposeArguments(const SkylumeLaunch& launch, std::vector<std::string>& args,
                      std::string& reason);

}  // namespace skylume_host
