// Learning about the program's end (and about signals that end the game
// double) through a self-pipe that the event loop polls; the game kit starts
// and reaps the program.
#pragma once

#include <sys/types.h>

#include <string>

namespace gamedouble {

// What the self-pipe carried since the last Drain.
struct Wakeups {
  bool child = false;      // SIGCHLD
  bool terminate = false;  // SIGTERM, SIGINT, SIGHUP
  bool quit = false;       // PostQuit
};

class Wakeup {
 public:
  // Installs the signal handlers; once per process.
  static bool Install(std::string* error);
  static int fd();
  static Wakeups Drain();
  // From any thread: a quit command came up in the command order.
  static void PostQuit();
};

}  // namespace gamedouble
