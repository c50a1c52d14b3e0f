#include <gtest/gtest.h>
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

}  // namespace
