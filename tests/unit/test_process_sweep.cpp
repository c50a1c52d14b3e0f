#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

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

// The sweep's first step: once it returns, no child runs again, and each
// ends by SIGKILL.
TEST(EndChildProcessesTest, NoChildRunsAfterwardsAndEachIsKilled) {
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < 3; ++i) {
    pid_t child = fork();
    if (child == 0) {
      close(pipeFds[0]);
      for (char c = 'a';; c = c == 'z' ? 'a' : static_cast<char>(c + 1)) {
        if (write(pipeFds[1], &c, 1) != 1) _exit(1);
      }
    }
    ASSERT_GT(child, 0);
    children.push_back(child);
  }
  close(pipeFds[1]);
  EXPECT_EQ(ListChildProcesses(getpid()), children);
  char buffer[4096];
  ASSERT_GT(read(pipeFds[0], buffer, sizeof buffer), 0);  // they are writing
  EndChildProcesses(std::chrono::seconds(10));
  // What they wrote before is there to read; nothing after. They are
  // reaped at the end, so an open write end would still show as "no data".
  fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
  while (read(pipeFds[0], buffer, sizeof buffer) > 0) {
  }
  usleep(50 * 1000);
  EXPECT_LE(read(pipeFds[0], buffer, sizeof buffer), 0);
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

}  // namespace
