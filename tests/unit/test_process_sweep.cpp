#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "ProcFile.h"
#include "ProcessSweep.h"

namespace {

namespace fs = std::filesystem;

class FakeProc {
 public:
  FakeProc() : root_(fs::temp_directory_path() / ("sweep-" + std::to_string(getpid()))) {
    fs::create_directories(root_);
  }
  ~FakeProc() { fs::remove_all(root_); }
  void Add(const std::string& pid, const std::string& comm) {
    fs::create_directories(root_ / pid);
    std::ofstream(root_ / pid / "comm") << comm << "\n";
  }
  void AddStat(const std::string& pid, const std::string& stat) {
    fs::create_directories(root_ / pid);
    std::ofstream(root_ / pid / "stat") << stat << "\n";
  }
  std::string path() const { return root_.string(); }

 private:
  fs::path root_;
};

TEST(ListProcessesNamedTest, MatchesWholeNamesByteForByteInIdOrder) {
  FakeProc proc;
  proc.Add("300", "skylume");
  proc.Add("12", "skylume");
  proc.Add("40", "Skylume");
  proc.Add("41", "SKYLUME");
  proc.Add("42", "skylume2");
  proc.Add("43", "skylum");
  proc.Add("self", "skylume");  // not a process id
  proc.Add("7x", "skylume");
  fs::create_directories(proc.path() + "/99");  // vanished: no comm
  EXPECT_EQ(ListProcessesNamed("skylume", proc.path()), (std::vector<pid_t>{12, 300}));
  EXPECT_EQ(ListProcessesNamed("Skylume", proc.path()), (std::vector<pid_t>{40}));
}

TEST(ListProcessesNamedTest, NoSnapshotMeansNoMatches) {
  EXPECT_TRUE(ListProcessesNamed("skylume", "/nonexistent-proc").empty());
}

TEST(ListProcessesNamedTest, FindsThisProcessInTheRealTable) {
  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  std::vector<pid_t> ids = ListProcessesNamed(name);
  EXPECT_NE(std::find(ids.begin(), ids.end(), getpid()), ids.end());
}

TEST(ListChildProcessesTest, ReadsTheParentPastAnyNameInTheStatLine) {
  FakeProc proc;
  proc.AddStat("20", "20 (WebKitWebProces) S 7 20 20 0 -1");
  proc.AddStat("21", "21 (odd) name) 7 (x) S 8 21 21 0 -1");  // ')' and digits in the name
  proc.AddStat("22", "22 (a b) R 7 22 22 0 -1");
  proc.AddStat("23", "23 (other) S 70 23 23 0 -1");
  proc.Add("24", "no stat");
  EXPECT_EQ(ListChildProcesses(7, proc.path()), (std::vector<pid_t>{20, 22}));
  EXPECT_EQ(ListChildProcesses(8, proc.path()), (std::vector<pid_t>{21}));
}

// Children that write to the pipe without end, as a page busy in a loop.
std::vector<pid_t> StartWriters(int count, int pipeFds[2]) {
  std::vector<pid_t> children;
  for (int i = 0; i < count; ++i) {
    pid_t child = fork();
    if (child == 0) {
      close(pipeFds[0]);
      for (char c = 'a';; c = c == 'z' ? 'a' : static_cast<char>(c + 1)) {
        if (write(pipeFds[1], &c, 1) != 1) _exit(1);
      }
    }
    if (child > 0) children.push_back(child);
  }
  return children;
}

// Nothing more arrives on the pipe than what is already in it.
void ExpectNothingMoreWritten(int readFd) {
  char buffer[4096];
  fcntl(readFd, F_SETFL, O_NONBLOCK);
  while (read(readFd, buffer, sizeof buffer) > 0) {
  }
  usleep(50 * 1000);
  EXPECT_LE(read(readFd, buffer, sizeof buffer), 0);
}

char StateLetter(pid_t pid) {
  const std::string stat = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  size_t close = stat.rfind(')');
  return close == std::string::npos || close + 2 >= stat.size() ? 0 : stat[close + 2];
}

// Other overlays still serving a game of their own are spared; every other
// process of the name is ended.
TEST(TerminateNamedProcessesTest, EndsEveryOtherProcessOfTheNameButTheSpared) {
  // Grandchildren: the sweep passes over this process's own children.
  const std::string name = "sweep-" + std::to_string(getpid() % 1000000);
  int ids[2], done[2];
  ASSERT_EQ(pipe(ids), 0);
  ASSERT_EQ(pipe(done), 0);
  const pid_t middle = fork();
  if (middle == 0) {
    close(ids[0]);
    close(done[1]);
    for (int i = 0; i < 3; ++i) {
      const pid_t named = fork();
      if (named == 0) {
        close(ids[1]);
        close(done[0]);
        prctl(PR_SET_NAME, name.c_str());
        for (;;) pause();
      }
      if (write(ids[1], &named, sizeof named) != sizeof named) _exit(1);
    }
    // Reaps nothing until told: an ended one stays a zombie meanwhile.
    char go = 0;
    if (read(done[0], &go, 1) < 0) _exit(1);
    while (wait(nullptr) > 0) {
    }
    _exit(0);
  }
  close(ids[1]);
  close(done[0]);
  pid_t named[3] = {};
  size_t got = 0;  // written one by one, read as they come
  while (got < sizeof named) {
    const ssize_t n = read(ids[0], reinterpret_cast<char*>(named) + got, sizeof named - got);
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  close(ids[0]);
  ASSERT_EQ(got, sizeof named);
  for (int i = 0; i < 500 && ListProcessesNamed(name).size() < 3; ++i) usleep(2000);
  ASSERT_EQ(ListProcessesNamed(name).size(), 3u);
  const pid_t spared[] = {named[1]};
  TerminateNamedProcesses(name, {}, spared);
  for (int i = 0; i < 500 && (StateLetter(named[0]) != 'Z' || StateLetter(named[2]) != 'Z'); ++i) {
    usleep(2000);
  }
  EXPECT_EQ(StateLetter(named[0]), 'Z');
  EXPECT_EQ(StateLetter(named[2]), 'Z');
  EXPECT_NE(StateLetter(named[1]), 'Z');
  EXPECT_NE(StateLetter(named[1]), 0);
  kill(named[1], SIGKILL);
  close(done[1]);  // the middle reaps them all and leaves
  waitpid(middle, nullptr, 0);
}

// Once constructed, no child runs again; Kill ends each by SIGKILL.
TEST(StoppedChildrenTest, NoChildRunsAfterwardsAndEachIsKilled) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  std::vector<pid_t> children = StartWriters(3, pipeFds);
  ASSERT_EQ(children.size(), 3u);
  close(pipeFds[1]);
  EXPECT_EQ(ListChildProcesses(getpid()), children);
  char buffer[4096];
  ASSERT_GT(read(pipeFds[0], buffer, sizeof buffer), 0);  // they are writing
  {
    StoppedChildren stopped(std::chrono::seconds(10));
    // Stopped, not dead: the engine sees no socket close while the program
    // is still there. They are reaped at the end, so an open write end would
    // still show as "no data".
    for (pid_t child : children) EXPECT_EQ(StateLetter(child), 'T') << child;
    ExpectNothingMoreWritten(pipeFds[0]);
    stopped.Kill();
  }
  for (pid_t child : children) {
    int status = 0;
    pid_t ended = 0;
    for (int i = 0; i < 500 && ended == 0; ++i) {
      ended = waitpid(child, &status, WNOHANG);
      if (ended == 0) usleep(10 * 1000);
    }
    if (ended == 0) {  // still running: end it here, the test has failed
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
    }
    EXPECT_EQ(ended, child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  }
  close(pipeFds[0]);
  EXPECT_TRUE(ListChildProcesses(getpid()).empty());
}

// Where the program goes on running, its children run on.
TEST(StoppedChildrenTest, ResumedTheyRunOn) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  std::vector<pid_t> children = StartWriters(2, pipeFds);
  ASSERT_EQ(children.size(), 2u);
  close(pipeFds[1]);
  StoppedChildren stopped(std::chrono::seconds(10));
  ExpectNothingMoreWritten(pipeFds[0]);
  stopped.Resume();
  fcntl(pipeFds[0], F_SETFL, 0);
  char buffer[64];
  EXPECT_GT(read(pipeFds[0], buffer, sizeof buffer), 0);
  for (pid_t child : children) EXPECT_NE(StateLetter(child), 'T') << child;
  for (pid_t child : children) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
  }
  close(pipeFds[0]);
}

// Left to the watcher, the children stay stopped while the process lives,
// and are gone as soon as it has exited; the watcher keeps none of the
// process's descriptors.
TEST(StoppedChildrenTest, AfterExitTheyAreKilledNotBefore) {
  int pipeFds[2], report[2], go[2], other[2];  // other: as the X connection
  ASSERT_EQ(pipe(pipeFds), 0);
  ASSERT_EQ(pipe(report), 0);
  ASSERT_EQ(pipe(go), 0);
  ASSERT_EQ(pipe(other), 0);
  pid_t program = fork();
  if (program == 0) {
    close(report[0]);
    close(go[1]);
    close(other[0]);
    std::vector<pid_t> children = StartWriters(2, pipeFds);
    close(pipeFds[1]);
    StoppedChildren stopped(std::chrono::seconds(10));
    stopped.KillAfterThisProcessExits();
    if (write(report[1], children.data(), children.size() * sizeof(pid_t)) < 0) _exit(2);
    close(report[1]);
    char c;
    (void)!read(go[0], &c, 1);  // lives until told
    _exit(0);
  }
  ASSERT_GT(program, 0);
  close(report[1]);
  close(go[0]);
  close(other[1]);
  close(pipeFds[1]);
  pid_t children[2] = {};
  ASSERT_EQ(read(report[0], children, sizeof children), static_cast<ssize_t>(sizeof children));
  int pidfds[2];
  for (int i = 0; i < 2; ++i) {
    pidfds[i] = static_cast<int>(syscall(SYS_pidfd_open, children[i], 0));
    ASSERT_GE(pidfds[i], 0);
  }
  usleep(200 * 1000);
  for (pid_t child : children) EXPECT_EQ(StateLetter(child), 'T') << child;
  ExpectNothingMoreWritten(pipeFds[0]);
  // The watcher: the program's one other child. Past the standard three it
  // holds pidfds only.
  std::vector<pid_t> watchers = ListChildProcesses(program);
  std::erase_if(watchers, [&](pid_t p) { return p == children[0] || p == children[1]; });
  ASSERT_EQ(watchers.size(), 1u);
  int held = 0;
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(watchers[0]) + "/fd")) {
    if (std::stoi(entry.path().filename().string()) < 3) continue;
    EXPECT_EQ(fs::read_symlink(entry.path()).string(), "anon_inode:[pidfd]") << entry.path();
    ++held;
  }
  EXPECT_EQ(held, 3);  // the two children and the program

  close(go[1]);
  int status = 0;
  ASSERT_EQ(waitpid(program, &status, 0), program);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int fd : pidfds) {
    pollfd gone{fd, POLLIN, 0};
    EXPECT_EQ(poll(&gone, 1, 5000), 1) << "a child outlived the program";
    close(fd);
  }
  close(other[0]);
  close(pipeFds[0]);
  close(report[0]);
}

}  // namespace
