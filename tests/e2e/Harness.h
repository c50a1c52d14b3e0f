// Drives the real program through the game double, and looks at the result
// over X11 as the game would.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "WindowLayer.h"

namespace e2e {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string BinDir();

// G_DEBUG for every run of the program: GLib warnings and criticals end it.
inline constexpr const char* kProgramGDebug = "fatal-warnings";
std::string FixtureUrl(const std::string& name);  // file:// URL of tests/fixtures/NAME

// Polls until pred holds or the time is up.
bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = 5ms);

// A child process with its exit status.
class Process {
 public:
  Process(const std::vector<std::string>& argv, const std::string& cwd = "",
          bool pipeStdin = false);
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  pid_t pid() const { return pid_; }
  // Exit code (or 128+signal) once it ended within timeout.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  bool Running();
  void Write(const std::string& text);
  void CloseStdin();
  void Kill();

 private:
  pid_t pid_ = -1;
  int stdinFd_ = -1;
  std::optional<int> status_;
};

// The game double with a log file, commands on its stdin.
class GameDouble {
 public:
  explicit GameDouble(std::vector<std::string> args);
  ~GameDouble();

  void Command(const std::string& line);
  std::vector<std::string> Log() const;
  // Waits for a log line that contains every one of the parts.
  std::optional<std::string> WaitForLog(const std::vector<std::string>& parts,
                                        std::chrono::milliseconds timeout = 10s) const;
  // The program's exit code as the double reported it.
  std::optional<int> WaitProgramExit(std::chrono::milliseconds timeout = 10s) const;
  xwin::WindowId host() const { return host_; }
  Process& process() { return *process_; }

 private:
  std::string logPath_;
  std::unique_ptr<Process> process_;
  xwin::WindowId host_ = 0;
};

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
std::optional<pid_t> LaunchedPid(const GameDouble& game);

// The JSON log's hex for bytes, and back.
std::string Hex(const std::string& bytes);
std::string Unhex(const std::string& hex);
// The bytes of a copy-data log line's "data" field.
std::string CopyDataText(const std::string& line);

}  // namespace e2e
