// Loading and binding the tunnel library, framing and dispatch.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "LaunchParams.h"
#include "TunnelLibrary.h"
#include "test_tunnel_support.h"

namespace {

using tunnel_test::FakeTunnel;
using tunnel_test::Frame;
using tunnel_test::TempDir;

struct Delivered {
  int32_t handle;
  int32_t type;
  int32_t id;
  std::vector<uint8_t> payload;
};

std::vector<Delivered>& Inbox() {
  static std::vector<Delivered> inbox;
  return inbox;
}

void Record(int32_t handle, int32_t type, int32_t id, const uint8_t* payload, int32_t length) {
  Inbox().push_back({handle, type, id, std::vector<uint8_t>(payload, payload + length)});
}

void RecordElsewhere(int32_t, int32_t, int32_t, const uint8_t*, int32_t) {}

class TunnelLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_.reset();
    Inbox().clear();
  }

  FakeTunnel fake_;
};

TEST_F(TunnelLibraryTest, LibrariesThatCannotServeAreUnusable) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
  };
  const Case cases[] = {
      {"missing", {"/nonexistent/libchanlink.so"}},
      {"lacks Close", {SKYLUME_NOCLOSE_CHANLINK}},
      // The first loadable path is taken even if a later one would be usable.
      {"first found lacks Close", {SKYLUME_NOCLOSE_CHANLINK, SKYLUME_FAKE_CHANLINK}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TunnelLibrary tunnel(c.paths);
    EXPECT_FALSE(tunnel.IsUsable());
    EXPECT_EQ(tunnel.OpenConnection("ipc:///tmp/norvale/x_0.ipc", Record), kTunnelUnusable);
    const uint8_t payload[1] = {1};
    EXPECT_EQ(tunnel.SendFrame(1, 0, 1, payload, 1), kTunnelUnusable);
  }
  EXPECT_EQ(fake_.connectCount(), 0);
}

// Linking the tunnel layer starts nothing: the process's tunnel forks its
// trial loads when it is first asked for, as the entry does first, and not
// during static initialisation.
TEST_F(TunnelLibraryTest, TheProcessTunnelStartsItsChecksWhenFirstAskedFor) {
  siginfo_t ended{};
  ASSERT_EQ(waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT), -1);  // never a child
  ASSERT_EQ(errno, ECHILD);
  ProcessTunnel();
  EXPECT_EQ(waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT), 0);  // its trial
  EXPECT_TRUE(ProcessTunnel().IsUsable());
  EXPECT_EQ(waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT), -1);  // collected
}

// The trial load runs beside whatever the program does after the
// constructor; the first call collects it.
TEST_F(TunnelLibraryTest, TheChecksEndAtTheFirstCallNotInTheConstructor) {
  ProcessTunnel().IsUsable();  // the process-wide one's trial, collected
  siginfo_t ended{};
  ASSERT_EQ(waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT), -1);  // no child yet
  const TunnelLibrary tunnel({SKYLUME_FAKE_CHANLINK});
  // The trial process answers and ends on its own, and is left to be reaped.
  for (int i = 0; i < 1000 && ended.si_pid == 0; ++i) {
    ASSERT_EQ(waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT), 0);
    if (ended.si_pid == 0) usleep(10 * 1000);
  }
  EXPECT_NE(ended.si_pid, 0);
  EXPECT_TRUE(tunnel.IsUsable());
  EXPECT_EQ(waitid(P_ALL, 0, &ended, WEXITED | WNOHANG | WNOWAIT), -1);  // reaped
  EXPECT_EQ(errno, ECHILD);
}

TEST_F(TunnelLibraryTest, FallsBackToTheFolderAboveTheWorkingDirectory) {
  const TempDir top;
  const std::filesystem::path below = std::filesystem::path(top.path()) / "below";
  std::filesystem::create_directory(below);
  // A copy is a module of its own, so it cannot be mistaken for the fake
  // loaded by its build path.
  std::filesystem::copy_file(SKYLUME_FAKE_CHANLINK,
                             std::filesystem::path(top.path()) / "libchanlink.so");
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(below);
  const TunnelLibrary tunnel({"libskylume-absent-tunnel.so", kTunnelLibraryFallback});
  std::filesystem::current_path(previous);
  // Not connected: the copy counts handles on its own and would collide with
  // the fake's in the process-wide handler table.
  EXPECT_TRUE(tunnel.IsUsable());
}

TEST_F(TunnelLibraryTest, ProcessTunnelBindsTheLibraryBesideTheProgram) {
  // The test program, like the real one, is linked with RUNPATH $ORIGIN and
  // the stand-in sits next to it.
  EXPECT_STREQ(kTunnelLibraryName, "libchanlink.so");
  EXPECT_TRUE(ProcessTunnel().IsUsable());
}

TEST_F(TunnelLibraryTest, OpenConnectionPassesAddressAndHandle) {
  const TunnelLibrary tunnel({SKYLUME_FAKE_CHANLINK});
  ASSERT_TRUE(tunnel.IsUsable());
  const int32_t handle = tunnel.OpenConnection("ipc:///tmp/norvale/42_0.ipc", Record);
  EXPECT_GE(handle, kFakeFirstHandle);
  EXPECT_EQ(fake_.LastAddress(), "ipc:///tmp/norvale/42_0.ipc");

  fake_.refuseConnect(1);
  EXPECT_EQ(tunnel.OpenConnection("ipc:///tmp/norvale/42_0.ipc", Record), 0);
  EXPECT_EQ(fake_.connectCount(), 2);
}

TEST_F(TunnelLibraryTest, SendFrameLaysOutHeaderThenPayload) {
  const TunnelLibrary tunnel({SKYLUME_FAKE_CHANLINK});
  const int32_t handle = tunnel.OpenConnection("a", Record);
  const std::vector<uint8_t> payload = {0x00, 0xFF, 0x10};
  ASSERT_EQ(tunnel.SendFrame(handle, 0x01020304, -2, payload.data(), 3), 0);
  ASSERT_EQ(tunnel.SendFrame(handle, 0, 7, nullptr, 0), 0);

  FakeTunnel::Sent sent;
  ASSERT_TRUE(fake_.SentFrame(0, sent));
  EXPECT_EQ(sent.handle, handle);
  const std::vector<uint8_t> expected = {0x04, 0x03, 0x02, 0x01, 0xFE, 0xFF,
                                         0xFF, 0xFF, 0x00, 0xFF, 0x10};
  EXPECT_EQ(sent.bytes, expected);
  ASSERT_TRUE(fake_.SentFrame(1, sent));
  EXPECT_EQ(sent.bytes, (std::vector<uint8_t>{0, 0, 0, 0, 7, 0, 0, 0}));
}

TEST_F(TunnelLibraryTest, SendFrameReturnsSendsResult) {
  const TunnelLibrary tunnel({SKYLUME_FAKE_CHANLINK});
  const int32_t handle = tunnel.OpenConnection("a", Record);
  fake_.setSendResult(9);
  EXPECT_EQ(tunnel.SendFrame(handle, 0, 1, nullptr, 0), 9);
}

TEST_F(TunnelLibraryTest, SendFrameRefusesPayloadsItCannotFrame) {
  const TunnelLibrary tunnel({SKYLUME_FAKE_CHANLINK});
  const int32_t handle = tunnel.OpenConnection("a", Record);
  const uint8_t byte = 0;
  EXPECT_EQ(tunnel.SendFrame(handle, 0, 1, &byte, -1), kTunnelBadFrame);
  EXPECT_EQ(tunnel.SendFrame(handle, 0, 1, nullptr, 4), kTunnelBadFrame);
  // Header and payload together must fit the int32 length Send takes.
  EXPECT_EQ(tunnel.SendFrame(handle, 0, 1, &byte, INT32_MAX - 7), kTunnelBadFrame);
  EXPECT_EQ(fake_.sentCount(), 0);
}

TEST_F(TunnelLibraryTest, IncomingFramesAreDecodedForTheirHandlesHandler) {
  const TunnelLibrary tunnel({SKYLUME_FAKE_CHANLINK});
  const int32_t mine = tunnel.OpenConnection("a", Record);
  const int32_t other = tunnel.OpenConnection("b", RecordElsewhere);

  ASSERT_EQ(fake_.Deliver(mine, Frame(3, 0x7FFFFFFF, {0x00, 0xFF})), 0);
  ASSERT_EQ(fake_.Deliver(mine, Frame(0, 5, {})), 0);                       // header only
  ASSERT_EQ(fake_.Deliver(mine, {1, 2, 3, 4, 5, 6, 7}), 0);                 // short: dropped
  ASSERT_EQ(fake_.Deliver(other, Frame(0, 6, {1})), 0);                     // someone else's
  TunnelLibrary::DispatchIncoming(mine + 1000, Frame(0, 8, {}).data(), 8);  // unknown handle

  ASSERT_EQ(Inbox().size(), 2u);
  EXPECT_EQ(Inbox()[0].handle, mine);
  EXPECT_EQ(Inbox()[0].type, 3);
  EXPECT_EQ(Inbox()[0].id, 0x7FFFFFFF);
  EXPECT_EQ(Inbox()[0].payload, (std::vector<uint8_t>{0x00, 0xFF}));
  EXPECT_EQ(Inbox()[1].id, 5);
  EXPECT_TRUE(Inbox()[1].payload.empty());
}

TEST(TunnelAddressTest, AddressCarriesTheTunnelId) {
  const LaunchParamsRecord saved = LaunchParams;
  struct Case {
    const char* id;
    const char* address;
  };
  const Case cases[] = {
      {"7", "ipc:///tmp/norvale/7_0.ipc"},
      {"1234567890123456789", "ipc:///tmp/norvale/1234567890123456789_0.ipc"},
      {"", "ipc:///tmp/norvale/_0.ipc"},
  };
  for (const Case& c : cases) {
    std::memset(LaunchParams.tunnelId, 0, sizeof LaunchParams.tunnelId);
    std::memcpy(LaunchParams.tunnelId, c.id, std::strlen(c.id));
    EXPECT_EQ(MakeTunnelAddress(LaunchTunnelId()), c.address);
  }
  // Even an unterminated field is read only within its buffer.
  std::memset(LaunchParams.tunnelId, '9', sizeof LaunchParams.tunnelId);
  EXPECT_EQ(MakeTunnelAddress(LaunchTunnelId()), "ipc:///tmp/norvale/9999999999999999999_0.ipc");
  LaunchParams = saved;
}

}  // namespace
