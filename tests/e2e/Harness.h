// Drives the real program through the game double, and looks at the result
// over X11 as the game would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HexText.h"
#include "JsonLog.h"
#include "Process.h"
#include "StderrCapture.h"
#include "TempDir.h"
#include "WindowLayer.h"

namespace e2e {

using namespace std::chrono_literals;
using test_support::Clock;
using test_support::Hex;
using test_support::JsonField;
using test_support::JsonNumber;
using test_support::TempDir;
using test_support::Unhex;
using test_support::WaitUntil;

std::string BinDir();
std::string FixtureUrl(const std::string& name);  // file:// URL of tests/fixtures/NAME

// Keeps the stderr of a program and the processes it starts; when checked,
// passes the text on to the test's stderr and fails the test on each
// warning of FailingLogDomains().
class StderrWatch : public test_support::StderrCapture {
 public:
  void Check();

 private:
  bool checked_ = false;
};

// A child process. The program itself runs with its stderr watched, and
// the session bus the test set up (none unless it did).
class Process : public test_support::Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& cwd = "",
          bool pipeStdin = false);
  // With the options as given; the watch, if any, takes its stderr.
  Process(const std::vector<std::string>& argv, test_support::ProcessOptions options,
          std::unique_ptr<StderrWatch> watch = nullptr);
  ~Process();

 private:
  std::unique_ptr<StderrWatch> watch_;
};

// The game double with a log file, commands on its stdin.
class GameDouble {
 public:
  // environment: changes for the double and the program (see ProcessOptions).
  explicit GameDouble(std::vector<std::string> args, std::vector<std::string> environment = {});
  ~GameDouble();

  void Command(const std::string& line);
  std::vector<std::string> Log() const;
  // Waits for a log line that contains every one of the parts.
  std::optional<std::string> WaitForLog(const std::vector<std::string>& parts,
                                        std::chrono::milliseconds timeout = 10s) const;
  // The program's exit code as the double reported it.
  std::optional<int> WaitProgramExit(std::chrono::milliseconds timeout = 10s) const;
  xwin::WindowId host() const { return host_; }
  // What the double, the program and its web processes wrote to stderr.
  std::string Stderr() const { return stderr_.Text(); }
  Process& process() { return *process_; }

 private:
  TempDir dir_{"skylume-e2e-game"};
  std::string logPath_;
  StderrWatch stderr_;
  std::unique_ptr<Process> process_;
  xwin::WindowId host_ = 0;
};

// Where the screen is not the X server's root window (a rootless XWayland
// shows its windows among the compositor's), what reads a pixel of what the
// screen shows instead; empty: the root window.
using PixelSource = std::function<std::optional<uint32_t>(int x, int y)>;
void SetPixelSource(PixelSource source);

// The test's own view of the screen.
class Screen {
 public:
  Screen();
  xwin::Connection& connection() { return *connection_; }
  xwin::WindowId WaitForWindow(const char* className, std::chrono::milliseconds timeout = 15s);
  std::optional<xwin::Rect> Rect(xwin::WindowId window);
  // Pixel at root coordinates, as 0xRRGGBB.
  std::optional<uint32_t> Pixel(int x, int y);
  std::string Property(xwin::WindowId window, const char* name);
  // _NET_WM_NAME of each child of window that has one, in stacking order.
  std::vector<std::string> ChildNames(xwin::WindowId window);
  xwin::WindowId TransientFor(xwin::WindowId window);
  std::pair<std::string, std::string> Class(xwin::WindowId window);
  // Sizes of the images in _NET_WM_ICON.
  std::vector<int> IconSizes(xwin::WindowId window);
  bool IsMapped(xwin::WindowId window);

 private:
  std::unique_ptr<xwin::Connection> connection_;
};

// Records every position a window takes, from its ConfigureNotify events.
class PositionRecorder {
 public:
  explicit PositionRecorder(xwin::WindowId window);
  std::vector<std::pair<int, int>> Positions();
  bool Saw(int x, int y);

 private:
  std::unique_ptr<xwin::Connection> connection_;
  std::vector<std::pair<int, int>> positions_;
};

// A child process of parent, from /proc/PID/stat.
struct ChildProcess {
  pid_t pid;
  char state;
  std::string name;
};
std::vector<ChildProcess> ChildProcesses(pid_t parent);

// The program's pid from the double's "launched" line, once it is there.
std::optional<pid_t> LaunchedPid(const GameDouble& game, std::chrono::milliseconds timeout = 10s);

// The bytes of a copy-data log line's "data" field.
std::string CopyDataText(const std::string& line);

}  // namespace e2e
