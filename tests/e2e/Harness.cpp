/*
 * Starts the child processes of a test, follows the log the game double writes, and reads windows
 * and pixels back over X11. A GameDouble gives its child a log path and a stderr capture, waits
 * for the ready line, then answers later questions by polling that log; its destructor ends the
 * child before the captured stderr is checked. Screen and PositionRecorder each open an X
 * connection of their own, so they need a display when constructed. The pixel source is shared by
 * every Screen in the process.
 */
#include "Harness.h"

#include <gtest/gtest.h>

#include "GLibWarnings.h"
#include "SessionBus.h"

// Xlib after the test framework (see test_window_layer.cpp).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace e2e {

std::string BinDir() { return SKYLUME_BIN_DIR; }

// The name is appended unescaped, so a fragment passes through: "bridge/busy.html#one" still ends
// in "#one" in the URL.
std::string FixtureUrl(const std::string& name) {
  return std::string("file://") + SKYLUME_FIXTURE_DIR + "/" + name;
}

namespace {

// No end-to-end program uses the session bus of whoever runs the tests: one
// that needs a bus gets its own from the test.
const bool kNoInheritedBus = [] {
  // Runs while statics are initialised, before main, so children started by tests inherit the
  // change. The overwrite flag of 1 replaces an address already set.
  setenv("DBUS_SESSION_BUS_ADDRESS", test_support::kNoSessionBus, 1);
  unsetenv("AT_SPI_BUS_ADDRESS");
  return true;
}();

test_support::ProcessOptions Options(const std::string& cwd, bool pipeStdin,
                                     const std::string& stderrPath = "") {
  test_support::ProcessOptions options;
  options.cwd = cwd;
  options.pipeStdin = pipeStdin;
  options.stderrPath = stderrPath;
  return options;
}

// Compares only the file name, so the directory does not matter. An empty argv throws from at(0).
bool IsProgram(const std::vector<std::string>& argv) {
  return std::filesystem::path(argv.at(0)).filename() == "skylume";
}

}  // namespace

// Passes on the whole text, then adds one non-fatal failure per matching line. Works once: the
// flag is set before reading, so text written after the first call is not looked at. Call it when
// the writers have ended.
void StderrWatch::Check() {
  if (std::exchange(checked_, true)) return;
  const std::string text = Text();
  std::fputs(text.c_str(), stderr);
  for (const auto& line : test_support::GLibWarnings(text, test_support::FailingLogDomains())) {
    ADD_FAILURE() << "warning: " << line;
  }
}

Process::Process(const std::vector<std::string>& argv, const std::string& cwd, bool pipeStdin)
    : Process(argv, Options(cwd, pipeStdin),
              IsProgram(argv) ? std::make_unique<StderrWatch>() : nullptr) {}

Process::Process(const std::vector<std::string>& argv, test_support::ProcessOptions options,
                 std::unique_ptr<StderrWatch> watch)
    : test_support::Process(argv,
                            [&] {
                              // The base class is initialised before watch_, so watch still owns
                              // the capture here and its path can be read before the move below.
                              // The path replaces any stderrPath in the options.
                              if (watch) options.stderrPath = watch->path();
                              return options;
                            }()),
      watch_(std::move(watch)) {}

// Closes stdin first, then kills a child that still runs and waits up to 5 s for it. The check
// comes last, so that it reads what the child wrote up to its end.
Process::~Process() {
  CloseStdin();
  if (Running()) {
    Kill();
    Wait(5s);
  }
  if (watch_) watch_->Check();
}

GameDouble::GameDouble(std::vector<std::string> args, std::vector<std::string> environment) {
  logPath_ = dir_ / "log.jsonl";
  std::vector<std::string> argv = {BinDir() + "/game-double", "--log", logPath_};
  argv.insert(argv.end(), args.begin(), args.end());
  // The program and its web processes write to the double's stderr.
  test_support::ProcessOptions options = Options("", true, stderr_.path());
  options.environment = std::move(environment);
  process_ = std::make_unique<Process>(argv, options);
  // Without a ready line in the default 10 s the constructor still returns, and host() stays 0.
  if (auto ready = WaitForLog({"\"event\":\"ready\""})) {
    host_ = static_cast<xwin::WindowId>(JsonNumber(*ready, "host").value_or(0));
  }
}

// Asks the double to quit and gives it 3 s; the reset then kills it if it still runs. Only after
// that is the shared stderr checked, so late warnings count too.
GameDouble::~GameDouble() {
  Command("quit");
  process_->CloseStdin();
  process_->Wait(3s);
  process_.reset();
  stderr_.Check();
}

void GameDouble::Command(const std::string& line) { process_->Write(line + "\n"); }

// Reads the file from the start on each call. Unlike WaitForLog, it also returns a last line that
// is not finished yet.
std::vector<std::string> GameDouble::Log() const {
  std::ifstream in(logPath_);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Each call opens its own stream at the top of the log, so a line written before the call matches
// too. Parts are plain substrings, in any order.
std::optional<std::string> GameDouble::WaitForLog(const std::vector<std::string>& parts,
                                                  std::chrono::milliseconds timeout) const {
  // Each poll reads on from where the last one stopped. Reading the whole log
  // again on every poll costs as much as the log is long, and a long run with
  // large bodies logs hundreds of megabytes while it is being measured.
  std::ifstream in;
  std::string line;
  std::optional<std::string> found;
  WaitUntil(
      [&] {
        // The log may not exist at the first polls, so opening is tried again on each.
        if (!in.is_open()) in.open(logPath_);
        if (!in.is_open()) return false;
        // Clears the end-of-file state of the last poll; with it set, tellg would give -1 and
        // getline would read nothing.
        in.clear();
        for (;;) {
          const std::streampos start = in.tellg();
          if (!std::getline(in, line)) break;
          // getline succeeded but met the end of the file before a newline.
          if (in.eof()) {
            // Still being written: read it whole on the next poll.
            in.clear();
            in.seekg(start);
            break;
          }
          bool all = true;
          for (const auto& part : parts) all = all && line.find(part) != std::string::npos;
          if (all) {
            found = line;
            return true;
          }
        }
        in.clear();
        return false;
      },
      timeout, 10ms);
  return found;
}

// An exit line without a code counts as death by signal, numbered as shells do: signal 9 gives
// 137. No exit line in time gives nullopt.
std::optional<int> GameDouble::WaitProgramExit(std::chrono::milliseconds timeout) const {
  auto line = WaitForLog({"\"event\":\"exit\""}, timeout);
  if (!line) return std::nullopt;
  if (const auto code = JsonNumber(*line, "code")) return static_cast<int>(*code);
  return 128 + static_cast<int>(JsonNumber(*line, "signal").value_or(0));
}

Screen::Screen() : connection_(xwin::Connection::Open()) {
  if (connection_ == nullptr) throw std::runtime_error("no X display");
}

// On timeout returns what the last poll found: 0, or a window that exists but is not viewable yet.
xwin::WindowId Screen::WaitForWindow(const char* className, std::chrono::milliseconds timeout) {
  xwin::WindowId found = 0;
  WaitUntil(
      [&] {
        found = xwin::FindTopLevelByClass(*connection_, className);
        return found != 0 && IsMapped(found);
      },
      timeout, 10ms);
  return found;
}

std::optional<xwin::Rect> Screen::Rect(xwin::WindowId window) {
  return connection_->GetWindowRect(window);
}

// Asks IsWindow first, since Xlib reports a vanished window through its error handler, which by
// default ends the process. IsViewable also requires all ancestors to be mapped.
bool Screen::IsMapped(xwin::WindowId window) {
  XWindowAttributes attributes;
  Display* display = connection_->display();
  if (!connection_->IsWindow(window)) return false;
  if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
  return attributes.map_state == IsViewable;
}

namespace {
PixelSource& CurrentPixelSource() {
  static PixelSource source;
  return source;
}
}  // namespace

// Holds for all Screens until replaced; an empty function goes back to reading the root window.
void SetPixelSource(PixelSource source) { CurrentPixelSource() = std::move(source); }

std::optional<uint32_t> Screen::Pixel(int x, int y) {
  if (CurrentPixelSource()) return CurrentPixelSource()(x, y);
  Display* display = connection_->display();
  XImage* image = XGetImage(display, DefaultRootWindow(display), x, y, 1, 1, AllPlanes, ZPixmap);
  if (image == nullptr) return std::nullopt;
  // Drops what lies above the 24 colour bits: 0xFF102030 becomes 0x102030.
  uint32_t pixel = static_cast<uint32_t>(XGetPixel(image, 0, 0)) & 0xFFFFFF;
  XDestroyImage(image);
  return pixel;
}

std::string Screen::Property(xwin::WindowId window, const char* name) {
  Display* display = connection_->display();
  Atom atom = XInternAtom(display, name, False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string value;
  // The length is in 32-bit units, so at most 16384 bytes are read and a longer value is cut.
  if (XGetWindowProperty(display, window, atom, 0, 4096, False, AnyPropertyType, &type, &format,
                         &items, &after, &data) == Success &&
      data != nullptr) {
    // Values of 16 or 32 bits per item give an empty string. The length comes from items, so zero
    // bytes inside the value are kept.
    if (format == 8) value.assign(reinterpret_cast<char*>(data), items);
    XFree(data);
  }
  return value;
}

std::vector<std::string> Screen::ChildNames(xwin::WindowId window) {
  Window root = 0, parent = 0, *children = nullptr;
  unsigned count = 0;
  std::vector<std::string> names;
  if (XQueryTree(connection_->display(), window, &root, &parent, &children, &count) == 0) {
    return names;
  }
  // XQueryTree lists children from the bottom of the stack to the top.
  for (unsigned i = 0; i < count; ++i) {
    std::string name = Property(children[i], "_NET_WM_NAME");
    if (!name.empty()) names.push_back(name);
  }
  if (children != nullptr) XFree(children);
  return names;
}

xwin::WindowId Screen::TransientFor(xwin::WindowId window) {
  Window owner = 0;
  if (XGetTransientForHint(connection_->display(), window, &owner) == 0) return 0;
  return owner;
}

std::pair<std::string, std::string> Screen::Class(xwin::WindowId window) {
  XClassHint hint{};
  std::pair<std::string, std::string> result;
  if (XGetClassHint(connection_->display(), window, &hint) != 0) {
    result = {hint.res_name ? hint.res_name : "", hint.res_class ? hint.res_class : ""};
    if (hint.res_name) XFree(hint.res_name);
    if (hint.res_class) XFree(hint.res_class);
  }
  return result;
}

std::vector<int> Screen::IconSizes(xwin::WindowId window) {
  Display* display = connection_->display();
  Atom atom = XInternAtom(display, "_NET_WM_ICON", False);
  Atom type = 0;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<int> sizes;
  if (XGetWindowProperty(display, window, atom, 0, 1 << 20, False, XA_CARDINAL, &type, &format,
                         &items, &after, &data) == Success &&
      data != nullptr) {
    // Xlib hands out 32-bit items as longs, even where a long has 64 bits.
    const auto* words = reinterpret_cast<const unsigned long*>(data);
    for (unsigned long i = 0; i + 2 <= items;) {
      unsigned long w = words[i], h = words[i + 1];
      if (w != h) break;
      sizes.push_back(static_cast<int>(w));
      // Skips width, height and the pixels: a 16x16 image at 0 puts the next at 258, a 32x32 there
      // the next at 1284. A non-square image ends the list.
      i += 2 + w * h;
    }
    XFree(data);
  }
  return sizes;
}

PositionRecorder::PositionRecorder(xwin::WindowId window) : connection_(xwin::Connection::Open()) {
  XSelectInput(connection_->display(), window, StructureNotifyMask);
  // Makes sure the server has the event selection before the constructor returns, so moves made
  // afterwards are reported.
  XSync(connection_->display(), False);
}

std::vector<std::pair<int, int>> PositionRecorder::Positions() {
  Display* d = connection_->display();
  // Brings in the events the server has already sent. Positions accumulate, so each call returns
  // everything since construction.
  XSync(d, False);
  while (XPending(d) > 0) {
    XEvent event;
    XNextEvent(d, &event);
    if (event.type == ConfigureNotify) {
      positions_.emplace_back(event.xconfigure.x, event.xconfigure.y);
    }
  }
  return positions_;
}

bool PositionRecorder::Saw(int x, int y) {
  auto all = Positions();
  return std::find(all.begin(), all.end(), std::make_pair(x, y)) != all.end();
}

// Direct children only, not their descendants.
std::vector<ChildProcess> ChildProcesses(pid_t parent) {
  std::vector<ChildProcess> children;
  for (const test_support::ProcessInfo& p : test_support::Processes()) {
    if (p.parent == parent) children.push_back({p.pid, p.state, p.name});
  }
  return children;
}

// nullopt means either no such line in time or a line without a pid.
std::optional<pid_t> LaunchedPid(const GameDouble& game, std::chrono::milliseconds timeout) {
  const auto launched = game.WaitForLog({"\"event\":\"launched\""}, timeout);
  if (!launched) return std::nullopt;
  if (const auto pid = JsonNumber(*launched, "pid")) return static_cast<pid_t>(*pid);
  return std::nullopt;
}

std::string CopyDataText(const std::string& line) {
  return test_support::JsonHexField(line, "data");
}

}  // namespace e2e
