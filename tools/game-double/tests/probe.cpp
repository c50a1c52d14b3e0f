// A stand-in for the program in the game double's own tests: writes what it
// was started with to $PROBE_REPORT, then ends as $PROBE_EXIT says
// ("code:N", "signal:N", or "wait" for a signal).
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "WindowLayer.h"

int main(int argc, char** argv) {
  const char* reportPath = std::getenv("PROBE_REPORT");
  const char* exitMode = std::getenv("PROBE_EXIT");
  if (reportPath == nullptr || exitMode == nullptr) return 100;
  std::string report;
  for (int i = 1; i < argc; ++i) report += std::string("arg=") + argv[i] + "\n";
  char cwd[4096] = {};
  report += std::string("cwd=") + (getcwd(cwd, sizeof cwd) ? cwd : "?") + "\n";
  const char* value = std::getenv("PROBE_VALUE");
  report += std::string("value=") + (value ? value : "(unset)") + "\n";
  int stdinBytes = static_cast<int>(read(0, cwd, 1));  // /dev/null: 0
  report += "stdin=" + std::to_string(stdinBytes) + "\n";
  auto connection = xwin::Connection::Open();
  xwin::WindowId host =
      connection ? xwin::FindTopLevelByClass(*connection, "ZEPRA_HOST_WINDOW") : 0;
  report += "host=" + std::to_string(host) + "\n";
  // Written whole under a temporary name, so the reader never sees half.
  std::string temporary = std::string(reportPath) + ".part";
  FILE* out = std::fopen(temporary.c_str(), "w");
  if (out == nullptr) return 101;
  std::fputs(report.c_str(), out);
  std::fclose(out);
  std::rename(temporary.c_str(), reportPath);

  if (std::strncmp(exitMode, "code:", 5) == 0) return std::atoi(exitMode + 5);
  if (std::strncmp(exitMode, "signal:", 7) == 0) {
    signal(std::atoi(exitMode + 7), SIG_DFL);
    raise(std::atoi(exitMode + 7));
  }
  for (;;) pause();
}
