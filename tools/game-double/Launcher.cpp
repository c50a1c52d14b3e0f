#include "Launcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gamedouble {
namespace {

int pipeFds[2] = {-1, -1};

void Notify(char what) {
  int saved = errno;
  // A full pipe already holds a wakeup; dropping this byte loses nothing.
  [[maybe_unused]] ssize_t n = write(pipeFds[1], &what, 1);
  errno = saved;
}

void OnSignal(int signal) { Notify(signal == SIGCHLD ? 'c' : 't'); }

}  // namespace

bool Wakeup::Install(std::string* error) {
  if (pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
    *error = std::string("pipe: ") + std::strerror(errno);
    return false;
  }
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART | SA_NOCLDSTOP;
  for (int signal : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
  // A reader of the log that went away must not end the double.
  signal(SIGPIPE, SIG_IGN);
  return true;
}

int Wakeup::fd() { return pipeFds[0]; }

Wakeups Wakeup::Drain() {
  Wakeups wakeups;
  char buffer[64];
  ssize_t n;
  while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0) {
    for (ssize_t i = 0; i < n; ++i) {
      wakeups.child |= buffer[i] == 'c';
      wakeups.terminate |= buffer[i] == 't';
      wakeups.quit |= buffer[i] == 'q';
    }
  }
  return wakeups;
}

void Wakeup::PostQuit() { Notify('q'); }

}  // namespace gamedouble
