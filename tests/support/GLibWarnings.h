// Warnings and criticals in what GLib's default log writer printed.
#pragma once

#include <string>
#include <vector>

namespace test_support {

// The domains whose warnings fail an end-to-end run: GLib's, GTK's and
// GDK's (what the program's own calls set off) and none at all (WebKit and
// JavaScriptCore log without a domain). Libraries that belong to a desktop
// (dbind, atk-bridge, dconf, GVFS, ...) only print theirs.
const std::vector<std::string>& FailingLogDomains();

// Every line of text that is a warning, critical or error of one of the
// domains ("" for a line without a domain).
std::vector<std::string> GLibWarnings(const std::string& text,
                                      const std::vector<std::string>& domains);

}  // namespace test_support
