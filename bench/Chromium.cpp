#include "Chromium.h"

#include <filesystem>

#include "TempDir.h"

namespace bench {

bool HaveChromium() { return std::filesystem::exists("/usr/bin/chromium"); }

const std::string& Chromium::Profile() {
  static const test_support::TempDir dir("skylume-bench-chromium");
  static const std::string path = dir.path();
  return path;
}

std::vector<std::string> Chromium::Argv(const std::string& url, int x, int y, int w, int h) {
  // Its stderr (D-Bus complaints on a bare X server) is let go.
  return {"/bin/sh",
          "-c",
          "exec \"$0\" \"$@\" 2>/dev/null",
          "/usr/bin/chromium",
          "--no-sandbox",  // root in a PID namespace; the sandbox needs user namespaces
          "--user-data-dir=" + Profile(),
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-background-networking",
          "--disable-component-update",
          "--disable-sync",
          "--password-store=basic",
          "--window-position=" + std::to_string(x) + "," + std::to_string(y),
          "--window-size=" + std::to_string(w) + "," + std::to_string(h),
          "--app=" + url};
}

}  // namespace bench
