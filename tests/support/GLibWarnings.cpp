/*
 * Picks out of a program's captured output the GLib log lines of level WARNING, CRITICAL or ERROR
 * whose domain is in the given list, keeping them whole and in order.
 */
#include "GLibWarnings.h"

#include <algorithm>
#include <sstream>

namespace test_support {

const std::vector<std::string>& FailingLogDomains() {
  static const std::vector<std::string> domains = {"",         "skylume", "GLib", "GLib-GObject",
                                                   "GLib-GIO", "Gtk",     "Gdk",  "GdkPixbuf"};
  return domains;
}

std::vector<std::string> GLibWarnings(const std::string& text,
                                      const std::vector<std::string>& domains) {
  // "(prog:pid): Domain-WARNING **: ..." or, without a domain,
  // "** (prog:pid): WARNING **: ...".
  std::vector<std::string> found;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    const size_t open = line.find('(');
    const size_t close = line.find("): ", open);
    if (open == std::string::npos || close == std::string::npos) continue;
    // The parenthesis must open the line or follow "** ", so messages that merely contain "(...):
    // " are passed over.
    if (line.compare(0, open, "") != 0 && line.compare(0, open, "** ") != 0) continue;
    const size_t stars = line.find(" **", close);
    if (stars == std::string::npos) continue;
    // In "(prog:12): GLib-GObject-CRITICAL **: x" close is 8 and stars is 32, so the tag is the 21
    // characters from 11.
    const std::string tag = line.substr(close + 3, stars - close - 3);
    std::string domain;
    std::string level = tag;
    // Splits at the last dash because domains contain dashes themselves: this gives GLib-GObject
    // and CRITICAL. Without a dash the whole tag is the level.
    if (const size_t dash = tag.rfind('-'); dash != std::string::npos) {
      domain = tag.substr(0, dash);
      level = tag.substr(dash + 1);
    }
    if (level != "WARNING" && level != "CRITICAL" && level != "ERROR") continue;
    if (std::find(domains.begin(), domains.end(), domain) != domains.end()) found.push_back(line);
  }
  return found;
}

}  // namespace test_support
