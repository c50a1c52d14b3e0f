// Chromium as a studio would start it for one page: an app window, no
// first-run work, a profile made once beforehand (Debian's chromium; the
// benchmarks only).
#pragma once

#include <string>
#include <vector>

namespace bench {

bool HaveChromium();

class Chromium {
 public:
  // One profile per benchmark process, removed by the caller at the end.
  static const std::string& Profile();
  static std::vector<std::string> Argv(const std::string& url, int x, int y, int w, int h);
};

}  // namespace bench
