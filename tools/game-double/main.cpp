// The game double: stands in for the game client that starts the program.
// One event loop polls the X connection (the game window's messages), stdin
// (commands, run in order on the sender's thread) and the self-pipe (the
// program's exit, signals, quit).
#include <X11/Xlib.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "Commands.h"
#include "HostWindow.h"
#include "Launcher.h"
#include "Log.h"
#include "Options.h"
#include "Sender.h"
#include "TunnelSide.h"
#include "WindowLayer.h"

namespace gamedouble {
namespace {

void CloseOnExec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

class Session {
 public:
  Session(const Options& options, Log& log) : options_(options), log_(log) {}

  // The exit status; the sender is stopped on the way out.
  int Run() {
    std::string error;
    if (!Wakeup::Install(&error)) return Fail(error);
    // Window commands go over a connection of their own.
    std::unique_ptr<xwin::Connection> sendConnection = xwin::Connection::Open();
    if (sendConnection == nullptr) return Fail("cannot open the X display");
    CloseOnExec(ConnectionNumber(sendConnection->display()));

    HostWindow host(log_, slowMs_);
    if (!host.Create(options_.host, &error)) return Fail(error);
    CloseOnExec(host.fd());
    kit_ = host.kit();

    // The game listens before it starts the program, which dials at once.
    TunnelSide tunnel(log_, options_.tunnelId);
    if (options_.launch || options_.replyPolicy) {
      if (!tunnel.SetPolicy(options_.replyPolicy.value_or("echo"), &error)) {
        log_.Write(json::Error(error));
      }
    }

    Sender sender(std::move(sendConnection), host.kit(), host.id(), log_, slowMs_, tunnel);
    int status = Loop(host, sender);
    if (!sender.Stop()) {
      // A send to a program that never answers: its thread cannot be joined.
      _exit(status);
    }
    return status;
  }

 private:
  int Fail(const std::string& what) {
    log_.Write(json::Error(what));
    return 1;
  }

  int Loop(HostWindow& host, Sender& sender) {
    // The kit returns once the window is mapped, so the program will find it.
    log_.Write(json::Ready(host.id()));
    if (options_.launch && !LaunchProgram()) return 1;
    for (;;) {
      if (host.Dispatch() && !closed_) {
        closed_ = true;
        log_.Write(json::Closed());
      }
      if (ShouldExit()) return 0;

      pollfd fds[3] = {
          {host.fd(), POLLIN, 0}, {Wakeup::fd(), POLLIN, 0}, {stdinOpen_ ? 0 : -1, POLLIN, 0}};
      if (poll(fds, 3, -1) < 0 && errno != EINTR) return Fail("poll failed");
      if (fds[1].revents != 0) {
        Wakeups wakeups = Wakeup::Drain();
        if (wakeups.child) Reap();
        if (wakeups.terminate || wakeups.quit) Quit(sender, wakeups.terminate);
      }
      if (fds[2].revents != 0) ReadStdin(sender);
    }
  }

  bool ShouldExit() const {
    if (childAlive_) return false;
    if (closed_ || quitting_) return true;
    return launched_ && (options_.exitWithChild || !stdinOpen_);
  }

  // The kit composes and checks the argument; what it refuses (and
  // --launch-arg) is passed unchecked, so the program's own refusals can be
  // tried.
  bool LaunchProgram() {
    const std::string program = options_.program.empty() ? std::string() : options_.program;
    SkylumeLaunch launch;
    SKYLUME_INIT(&launch);
    launch.offset_x = options_.offsetX;
    launch.offset_y = options_.offsetY;
    launch.width = options_.width;
    launch.height = options_.height;
    launch.tunnel_id = options_.tunnelId.c_str();
    launch.url = options_.url.c_str();
    std::vector<const char*> extra;
    for (const std::string& arg : options_.extraArgs) extra.push_back(arg.c_str());
    extra.push_back(nullptr);
    launch.extra_args = extra.data();

    std::vector<std::string> verbatim = ProgramArgv(options_, program);
    verbatim.erase(verbatim.begin());
    std::vector<const char*> verbatimPointers;
    for (const std::string& arg : verbatim) verbatimPointers.push_back(arg.c_str());
    verbatimPointers.push_back(nullptr);
    std::vector<const char*> env;
    for (const std::string& entry : options_.env) env.push_back(entry.c_str());
    env.push_back(nullptr);

    SkylumeStart start;
    SKYLUME_INIT(&start);
    start.program = program.empty() ? nullptr : program.c_str();
    start.working_directory = options_.cwd.empty() ? nullptr : options_.cwd.c_str();
    start.environment = env.data();
    start.stdout_to_stderr = log_.IsStdout();
    // An argument the program must refuse goes as it is.
    const bool asGiven = options_.launchArg || skylume_launch_argument(&launch, nullptr, 0, nullptr,
                                                                       nullptr) != SKYLUME_OK;
    pid_t pid = 0;
    SkylumeError error{};
    if ((asGiven ? skylume_host_start_args(kit_, verbatimPointers.data(), &start, &pid, &error)
                 : skylume_host_start(kit_, &launch, &start, &pid, &error)) != SKYLUME_OK) {
      log_.Write(json::Error(error.message));
      return false;
    }
    launched_ = true;
    childAlive_ = true;
    log_.Write(json::Launched(pid));
    return true;
  }

  void Reap() {
    SkylumeExit exit{};
    bool ended = false;
    if (!childAlive_ || skylume_host_reap(kit_, false, &ended, &exit, nullptr) != SKYLUME_OK ||
        !ended) {
      return;
    }
    childAlive_ = false;
    log_.Write(exit.signal != 0 ? json::ExitSignal(exit.signal) : json::ExitCode(exit.code));
  }

  // A second request while the program is still ending kills it for good.
  void Quit(Sender& sender, bool dropPending) {
    if (dropPending) sender.DropPending();
    if (childAlive_) skylume_host_signal(kit_, quitting_ ? SIGKILL : SIGTERM, nullptr);
    quitting_ = true;
  }

  void ReadStdin(Sender& sender) {
    char buffer[65536];
    ssize_t n = read(0, buffer, sizeof buffer);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
    if (n <= 0) {
      stdinOpen_ = false;  // not an error: the double runs on
      if (!partial_.empty()) HandleLine(sender, std::exchange(partial_, {}));
      return;
    }
    partial_.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1) {
      HandleLine(sender, partial_.substr(start, end - start));
    }
    partial_.erase(0, start);
  }

  void HandleLine(Sender& sender, const std::string& line) {
    ParsedCommand parsed = ParseCommand(line);
    if (parsed.command) {
      sender.Post(std::move(*parsed.command));
    } else if (!parsed.error.empty()) {
      log_.Write(json::Error(parsed.error));
    }
  }

  const Options& options_;
  Log& log_;
  std::atomic<uint32_t> slowMs_{options_.slowMs};
  SkylumeHost* kit_ = nullptr;
  bool launched_ = false;
  bool childAlive_ = false;
  bool closed_ = false;
  bool quitting_ = false;
  bool stdinOpen_ = true;
  std::string partial_;  // stdin after the last newline
};

}  // namespace
}  // namespace gamedouble

int main(int argc, char** argv) {
  using namespace gamedouble;
  // Two threads talk to the server, each on its own connection.
  xwin::InitThreads();
  std::vector<std::string> args(argv + 1, argv + argc);
  ParsedOptions parsed = ParseOptions(args);
  std::string error = parsed.error;
  if (parsed.options && parsed.options->replyPolicy) {
    TunnelSide::CheckPolicy(*parsed.options->replyPolicy, &error);
  }
  if (!error.empty()) {
    std::fprintf(stderr, "game-double: %s\n\n%s", error.c_str(), kUsage);
    return 2;
  }
  const Options& options = *parsed.options;
  if (options.help) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  Log log;
  if (!log.Open(options.logPath, &error)) {
    std::fprintf(stderr, "game-double: %s\n", error.c_str());
    return 2;
  }
  return Session(options, log).Run();
}
