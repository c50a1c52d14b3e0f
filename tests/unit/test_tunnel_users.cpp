// Two users of one machine, each with a game and the stand-in tunnel: the
// program's one address leads each to their own game, and a folder planted
// by another user is neither listened in nor dialled.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <skylume/chanlink-server.h>
#include <skylume/chanlink.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RawStream.h"
#include "TunnelFrame.h"
#include "UserDirectory.h"
#include "test_tunnel_support.h"

namespace {

namespace fs = std::filesystem;
using skylume_chanlink_server::UserAddress;
using skylume_chanlink_server::UserSocketDirectory;
using tunnel_test::TempDir;

const char kProgramAddress[] = "ipc:///tmp/norvale/4711_0.ipc";

// Sets (or with nullopt removes) a variable for the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

TEST(TunnelUserFolder, FollowsAPrivateRuntimeDirectoryElseTheUid) {
  TempDir dir;
  const std::string fallback = "/tmp/skylume-" + std::to_string(geteuid());
  const std::string mine = dir.path() + "/mine";
  const std::string open = dir.path() + "/open";
  const std::string link = dir.path() + "/link";
  ASSERT_EQ(mkdir(mine.c_str(), 0700), 0);
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);
  ASSERT_EQ(symlink(mine.c_str(), link.c_str()), 0);
  struct Case {
    const char* name;
    std::optional<std::string> runtime;
    std::string folder;
  };
  const Case cases[] = {
      {"unset", std::nullopt, fallback},  {"private", mine, mine + "/skylume"},
      {"relative", "run/user", fallback}, {"writable by others", open, fallback},
      {"a link", link, fallback},         {"missing", dir.path() + "/none", fallback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv runtime("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(UserSocketDirectory(), c.folder);
    bool mapped = false;
    EXPECT_EQ(UserAddress(kProgramAddress, &mapped), "ipc://" + c.folder + "/4711_0.ipc");
    EXPECT_TRUE(mapped);
  }
  // Only the program's folder with one file name in it moves.
  for (const std::string other : {"ipc:///tmp/norvale/../x_0.ipc", "ipc:///tmp/norvale",
                                  "ipc:///srv/norvale/7_0.ipc", "tcp://127.0.0.1:4711"}) {
    bool mapped = true;
    EXPECT_EQ(UserAddress(other, &mapped), other);
    EXPECT_FALSE(mapped) << other;
  }
}

// The stand-in as the program loads it, bound once before any user is
// taken on.
struct StandIn {
  StandIn() {
    void* module = dlopen(SKYLUME_CHANLINK, RTLD_NOW);
    if (module == nullptr) return;
    connect = reinterpret_cast<decltype(connect)>(dlsym(module, "Connect"));
    send = reinterpret_cast<decltype(send)>(dlsym(module, "Send"));
  }
  int32_t (*connect)(const char*, ChanlinkReceive) = nullptr;
  int32_t (*send)(int32_t, const uint8_t*, int32_t) = nullptr;
};

std::atomic<int32_t> g_replyLength{-1};
char g_reply[64];

void KeepReply(int32_t, const uint8_t* data, int32_t length) {
  if (length < 8 || length - 8 >= static_cast<int32_t>(sizeof g_reply)) return;
  std::memcpy(g_reply, data + 8, static_cast<size_t>(length - 8));
  g_replyLength = length - 8;
}

// Each user's game answers with who it is.
void AnswerWithUid(void*, SkylumeChanlinkServer* server, const SkylumeChanlinkFrame* frame) {
  const std::string me = "uid " + std::to_string(geteuid());
  skylume_chanlink_server_reply(server, 0, frame->id, me.data(), me.size(), nullptr);
}

struct User {
  uid_t uid;
  std::optional<std::string> runtime;  // XDG_RUNTIME_DIR, or unset
  std::string listenIn;                // a folder of the game's choice, or the default
};

// In a child of its own: becomes the user, listens, says so on `ready`,
// waits for `go` (every user listening), asks the program's address once and
// writes what came back on `ready`; then waits for `go` to close.
[[noreturn]] void RunUser(const User& user, const StandIn& standIn, int ready, int go) {
  auto report = [&](const std::string& line) {
    const std::string text = line + "\n";
    if (write(ready, text.data(), text.size()) < 0) _exit(3);
  };
  char byte = 0;
  if (setgid(user.uid) != 0 || setuid(user.uid) != 0) {
    report("setuid failed");
    _exit(1);
  }
  if (user.runtime) {
    setenv("XDG_RUNTIME_DIR", user.runtime->c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  SkylumeChanlinkServerOptions options;
  SKYLUME_INIT(&options);
  options.tunnel_id = "4711";
  options.directory = user.listenIn.empty() ? nullptr : user.listenIn.c_str();
  options.receive = AnswerWithUid;
  SkylumeError error{};
  SkylumeChanlinkServer* server = nullptr;
  const SkylumeStatus listened = skylume_chanlink_server_listen(&options, &server, &error);
  if (listened == SKYLUME_OK && !user.listenIn.empty()) {
    // A planted folder is opened up for the user it waits for.
    chmod(user.listenIn.c_str(), 0755);
    chmod((user.listenIn + "/4711_0.ipc").c_str(), 0777);
  }
  report(listened == SKYLUME_OK ? "listening" : std::string("listen: ") + error.message);
  if (read(go, &byte, 1) != 1) _exit(2);
  const int32_t handle = standIn.connect(kProgramAddress, KeepReply);
  if (handle == 0) {
    report("no connection");
  } else {
    const std::vector<uint8_t> frame = EncodeFrame(0, 1, nullptr, 0);
    standIn.send(handle, frame.data(), static_cast<int32_t>(frame.size()));
    for (int i = 0; i < 1000 && g_replyLength.load() < 0; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    report(g_replyLength.load() < 0 ? "no reply" : std::string(g_reply, g_replyLength.load()));
  }
  if (read(go, &byte, 1) != 1) _exit(2);
  skylume_chanlink_server_close(server);
  _exit(0);
}

std::string ReadLine(FILE* from) {
  char line[512] = {};
  if (std::fgets(line, sizeof line, from) == nullptr) return "(ended)";
  std::string text = line;
  if (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

struct SideBySide {
  std::string name;
  bool firstInRuntime, secondInRuntime;
  bool secondPlantsFirstsFolder;  // the second listens in the first's default folder
  std::string firstListens;       // a part of the first user's listen line
  bool answered;                  // each reached their own game; else nobody
};

class TwoUsers : public ::testing::TestWithParam<SideBySide> {};

TEST_P(TwoUsers, EachReachesTheirOwnGame) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run processes as two users";
  const SideBySide& c = GetParam();
  const StandIn standIn;
  ASSERT_NE(standIn.connect, nullptr) << dlerror();
  // Ids no one has, different for every run beside this one.
  const uid_t base = 200000 + static_cast<uid_t>(getpid() % 100000) * 2;
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
  User users[2];
  for (int i = 0; i < 2; ++i) {
    users[i].uid = base + static_cast<uid_t>(i);
    if (i == 0 ? c.firstInRuntime : c.secondInRuntime) {
      const std::string runtime = dir.path() + "/run" + std::to_string(i);
      ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
      ASSERT_EQ(chown(runtime.c_str(), users[i].uid, users[i].uid), 0);
      users[i].runtime = runtime;
    }
  }
  const std::string firstsFolder = "/tmp/skylume-" + std::to_string(base);
  if (c.secondPlantsFirstsFolder) users[1].listenIn = firstsFolder;
  pid_t children[2];
  FILE* from[2];
  int go[2];
  // The planting user goes first, so its folder is there when the other
  // one looks; both listen before either dials.
  for (int i : {1, 0}) {
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    children[i] = fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) RunUser(users[i], standIn, up[1], down[0]);
    close(up[1]);
    close(down[0]);
    from[i] = fdopen(up[0], "r");
    go[i] = down[1];
    const std::string listened = ReadLine(from[i]);
    EXPECT_NE(listened.find(i == 0 ? c.firstListens : "listening"), std::string::npos)
        << "user " << i << ": " << listened;
  }
  for (int i = 0; i < 2; ++i) ASSERT_EQ(write(go[i], "g", 1), 1);
  for (int i = 0; i < 2; ++i) {
    const std::string expected =
        c.answered ? "uid " + std::to_string(users[i].uid) : std::string("no connection");
    EXPECT_EQ(ReadLine(from[i]), expected) << "user " << i;
  }
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(write(go[i], "g", 1), 1);
    int status = 0;
    ASSERT_EQ(waitpid(children[i], &status, 0), children[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "user " << i << ": " << status;
    std::fclose(from[i]);
    close(go[i]);
  }
  std::error_code ignored;
  for (int i = 0; i < 2; ++i) fs::remove_all("/tmp/skylume-" + std::to_string(base + i), ignored);
}

void IgnoreFrame(int32_t, const uint8_t*, int32_t) {}

std::atomic<int> g_strangerFrames{0};

void CountFrame(void*, SkylumeChanlinkServer* server, const SkylumeChanlinkFrame* frame) {
  ++g_strangerFrames;
  skylume_chanlink_server_reply(server, frame->type, frame->id, frame->payload, frame->length,
                                nullptr);
}

// Beside the folder's checks, each end asks who is at the other end of the
// socket: a listener or a program of another user is not talked to.
TEST(TunnelPeerUser, NeitherEndTalksToAnotherUser) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a process as another user";
  const uid_t stranger = 300000 + static_cast<uid_t>(getpid() % 100000);
  TempDir dir;
  ASSERT_EQ(chmod(dir.path().c_str(), 0711), 0);
  const std::string open = dir.path() + "/open";
  ASSERT_EQ(mkdir(open.c_str(), 0700), 0);
  ASSERT_EQ(chmod(open.c_str(), 0777), 0);

  // A listener at a place the stand-in may dial: ours is dialled, a
  // stranger's is not.
  for (const bool ours : {true, false}) {
    SCOPED_TRACE(ours ? "our listener" : "a stranger's listener");
    const std::string path = open + (ours ? "/ours.ipc" : "/theirs.ipc");
    int up[2], down[2];
    ASSERT_EQ(pipe(up), 0);
    ASSERT_EQ(pipe(down), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      close(up[0]);
      close(down[1]);
      if (!ours && (setgid(stranger) != 0 || setuid(stranger) != 0)) _exit(1);
      const raw_stream::Listener listener(path);
      char byte = listener.ok() ? 'r' : 'x';
      if (write(up[1], &byte, 1) != 1 || read(down[0], &byte, 1) < 0) _exit(2);
      _exit(0);
    }
    close(up[1]);
    close(down[0]);
    char ready = 0;
    ASSERT_EQ(read(up[0], &ready, 1), 1);
    EXPECT_EQ(ready, 'r');
    const std::string address = "ipc://" + path;
    const int32_t handle = tunnel_test::Chanlink::Get().connect(address.c_str(), IgnoreFrame);
    EXPECT_EQ(handle > 0, ours) << handle;
    if (handle > 0) tunnel_test::Chanlink::Get().close(handle);
    close(down[1]);
    close(up[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  // A stranger's program that reaches the game's socket is closed unread.
  const std::string folder = dir.path() + "/norvale";
  SkylumeChanlinkServerOptions options;
  SKYLUME_INIT(&options);
  options.tunnel_id = "4712";
  options.directory = folder.c_str();
  options.receive = CountFrame;
  SkylumeChanlinkServer* server = nullptr;
  ASSERT_EQ(skylume_chanlink_server_listen(&options, &server, nullptr), SKYLUME_OK);
  const std::string path = folder + "/4712_0.ipc";
  ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
  ASSERT_EQ(chmod(path.c_str(), 0777), 0);
  const std::vector<uint8_t> frame = raw_stream::Prefixed(EncodeFrame(0, 1, nullptr, 0));
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(stranger) != 0 || setuid(stranger) != 0) _exit(1);
    const int fd = raw_stream::Dial(path);
    if (fd < 0) _exit(2);
    if (!raw_stream::WriteAll(fd, frame)) _exit(3);
    _exit(raw_stream::ClosedByPeer(fd, 10000) ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(g_strangerFrames.load(), 0);
  // Our own program is served at the same socket.
  const int fd = raw_stream::Dial(path);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(raw_stream::WriteAll(fd, frame));
  for (int i = 0; i < 1000 && g_strangerFrames.load() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(g_strangerFrames.load(), 1);
  close(fd);
  skylume_chanlink_server_close(server);
}

INSTANTIATE_TEST_SUITE_P(
    Tunnel, TwoUsers,
    ::testing::Values(SideBySide{"both_in_tmp", false, false, false, "listening", true},
                      SideBySide{"both_in_runtime", true, true, false, "listening", true},
                      SideBySide{"one_each", true, false, false, "listening", true},
                      // Neither listened in nor dialled: the second user's
                      // game would get the first user's requests.
                      SideBySide{"planted_folder", false, false, true, "belongs to another user",
                                 false}),
    [](const auto& param) { return param.param.name; });

}  // namespace
