// The kit's launch argument: what it composes, and that the program's own
// parser reads it back as given.
#include <gtest/gtest.h>
#include <skylume/host.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "LaunchArgument.h"
#include "LaunchParams.h"
#include "Spawn.h"

namespace {

// The strings are owned here, so the c_str pointers put into the launch struct stay valid through
// the call.
struct Case {
  int32_t x, y, w, h;
  std::string id;
  std::string url;
};

TEST(HostLaunchArgument, ComposesWhatTheProgramReadsBack) {
  // The rows take in negative offsets, both ends of the int32 range, an empty address, and one
  // with a space, a # and a ? that must come back unchanged.
  const Case cases[] = {
      {0, 40, 800, 600, "20481", "about:blank"},
      {-5, -7, 1, 1, "0", ""},
      {INT32_MIN, INT32_MAX, 0, -1, "1234567890123456789", "file:///a b/c.html#x?y"},
  };
  for (const Case& c : cases) {
    SkylumeLaunch launch;
    // The struct is an uninitialized local, so this has to come before the assignments; fields a
    // test does not set, such as extra_args here, keep what it put there.
    SKYLUME_INIT(&launch);
    launch.offset_x = c.x;
    launch.offset_y = c.y;
    launch.width = c.w;
    launch.height = c.h;
    launch.tunnel_id = c.id.c_str();
    launch.url = c.url.c_str();
    char out[600];
    size_t length = 0;
    SkylumeError error{};
    ASSERT_EQ(skylume_launch_argument(&launch, out, sizeof out, &length, &error), SKYLUME_OK)
        << error.message;
    // The reported length leaves out the terminating null.
    EXPECT_EQ(length, std::string(out).size());
    LaunchParamsRecord read;
    ASSERT_TRUE(ParseLaunchParams(out, read));
    EXPECT_EQ(read.offsetX, c.x);
    EXPECT_EQ(read.offsetY, c.y);
    EXPECT_EQ(read.width, c.w);
    EXPECT_EQ(read.height, c.h);
    EXPECT_EQ(std::string(read.tunnelId), c.id);
    EXPECT_EQ(std::string(read.startUrl), c.url);
  }
}

TEST(HostLaunchArgument, ExtraArgumentsCountTowardsTheLimitAndSmallBuffersAreRefused) {
  const std::string url(400, 'u');
  const char* extra[] = {"--a", nullptr};
  SkylumeLaunch launch;
  SKYLUME_INIT(&launch);
  launch.tunnel_id = "1";
  launch.url = url.c_str();
  SkylumeError error{};
  size_t length = 0;
  // With no buffer and a size of zero the call only measures, which gives the length of the
  // argument without any extra switches.
  ASSERT_EQ(skylume_launch_argument(&launch, nullptr, 0, &length, &error), SKYLUME_OK);
  // Fill the line to its last byte with one more switch, then go one over.
  const std::string fill = "--" + std::string(SKYLUME_COMMAND_LINE_MAX - length - 1 - 4 - 2, 'f');
  // With the 500-byte limit the message names, the argument is 35 + 400 = 435 bytes. " --a" adds
  // 4, the space before the fill adds 1, and the fill is the remaining 60, two dashes and 58
  // letters: exactly 500.
  const char* fits[] = {"--a", fill.c_str(), nullptr};
  launch.extra_args = fits;
  EXPECT_EQ(skylume_launch_argument(&launch, nullptr, 0, nullptr, &error), SKYLUME_OK)
      << error.message;
  const std::string over = fill + "f";
  const char* tooLong[] = {"--a", over.c_str(), nullptr};
  launch.extra_args = tooLong;
  EXPECT_EQ(skylume_launch_argument(&launch, nullptr, 0, nullptr, &error), SKYLUME_E_LAUNCH);
  EXPECT_NE(std::string(error.message).find("500 bytes"), std::string::npos) << error.message;
  // Back to the short list, so that the refusal below comes from the 8-byte buffer and not from
  // the line limit.
  launch.extra_args = extra;
  char small[8];
  EXPECT_EQ(skylume_launch_argument(&launch, small, sizeof small, nullptr, &error),
            SKYLUME_E_INVALID);
  EXPECT_EQ(skylume_launch_argument(nullptr, small, sizeof small, nullptr, &error),
            SKYLUME_E_INVALID);
}

}  // namespace

namespace {

TEST(HostSpawn, EnvironmentOverridesReplaceAndAdd) {
  char a[] = "A=1";
  char b[] = "B=2";
  char ab[] = "AB=3";
  char* environment[] = {a, b, ab, nullptr};
  // Names are compared whole, so B does not touch AB, and only the first = separates name from
  // value, so C keeps x=y. Replaced entries leave their place and overrides follow at the end; of
  // two for the same name the later one wins.
  EXPECT_EQ(skylume_host::MergeEnvironment(environment, {"B=new", "C=x=y", "B=newer"}),
            (std::vector<std::string>{"A=1", "AB=3", "C=x=y", "B=newer"}));
  EXPECT_EQ(skylume_host::MergeEnvironment(environment, {}),
            (std::vector<std::string>{"A=1", "B=2", "AB=3"}));
}

}  // namespace

namespace {

TEST(HostAbi, TheLibrarysVersionIsTheHeadersAndComparesByNumber) {
  // Compares the number compiled into the library with the one in the header this test was built
  // with.
  EXPECT_EQ(skylume_host_version(), SKYLUME_HOST_VERSION);
  EXPECT_EQ(skylume_host_version() >> 16, uint32_t{SKYLUME_HOST_VERSION_MAJOR});
  EXPECT_TRUE(SKYLUME_HOST_VERSION_ATLEAST(SKYLUME_HOST_VERSION_MAJOR, 0, 0));
  EXPECT_FALSE(SKYLUME_HOST_VERSION_ATLEAST(SKYLUME_HOST_VERSION_MAJOR, SKYLUME_HOST_VERSION_MINOR,
                                            SKYLUME_HOST_VERSION_PATCH + 1));
  EXPECT_FALSE(SKYLUME_HOST_VERSION_ATLEAST(SKYLUME_HOST_VERSION_MAJOR + 1, 0, 0));
  // The major number starts at bit 16, so the largest minor and patch, 255 each, give 0x01FFFF,
  // still below 0x020000 for 2.0.0.
  EXPECT_LT(SKYLUME_VERSION_NUMBER(1, 255, 255), SKYLUME_VERSION_NUMBER(2, 0, 0));
}

// SkylumeLaunch as a game built against 1.0 passes it: up to preload.
constexpr uint32_t kLaunchSize10 = offsetof(SkylumeLaunch, preload);

// The preload switch goes on the command line, and counts towards its
// limit; a 1.0 game's struct ends before it, whatever lies beyond.
TEST(HostAbi, PreloadIsReadOnlyFromAStructThatHasIt) {
  // Measures the argument with an empty address, so that the address below can be sized from it.
  SkylumeLaunch probe;
  SKYLUME_INIT(&probe);
  probe.tunnel_id = "1";
  probe.url = "";
  size_t bare = 0;
  ASSERT_EQ(skylume_launch_argument(&probe, nullptr, 0, &bare, nullptr), SKYLUME_OK);
  // " --preload" then ends one byte over the line's limit.
  const std::string url(SKYLUME_COMMAND_LINE_MAX - bare - std::strlen(" --preload") + 1, 'u');
  // With a limit of 500, bare is 35 and the address 456 bytes, so the argument alone is 491 and
  // fits, while the 10 bytes of " --preload" bring it to 501. The status therefore tells whether
  // the switch was counted.
  struct PreloadCase {
    const char* name;
    uint32_t size;
    bool preload;
    SkylumeStatus status;
  };
  const PreloadCase cases[] = {
      {"unset", sizeof(SkylumeLaunch), false, SKYLUME_OK},
      {"set", sizeof(SkylumeLaunch), true, SKYLUME_E_LAUNCH},
      {"past a 1.0 struct's end", kLaunchSize10, true, SKYLUME_OK},
  };
  for (const PreloadCase& c : cases) {
    SCOPED_TRACE(c.name);
    SkylumeLaunch launch;
    SKYLUME_INIT(&launch);
    // Set after SKYLUME_INIT, which fills in the full size. In the 1.0 row preload is still true
    // in memory but lies past the stated size, so reading it anyway would turn the expected OK
    // into SKYLUME_E_LAUNCH.
    launch.size = c.size;
    launch.tunnel_id = "1";
    launch.url = url.c_str();
    launch.preload = c.preload;
    SkylumeError error{};
    EXPECT_EQ(skylume_launch_argument(&launch, nullptr, 0, nullptr, &error), c.status)
        << error.message;
  }
  SkylumeLaunch launch;
  SKYLUME_INIT(&launch);
  launch.tunnel_id = "1";
  launch.preload = true;
  std::vector<std::string> args;
  std::string reason;
  ASSERT_TRUE(skylume_host::ComposeArguments(launch, args, reason)) << reason;
  // The joined argument comes first and the switch is an element of its own. The empty address
  // shows as two markers side by side.
  EXPECT_EQ(args, (std::vector<std::string>{"0[cef]0[cef]0[cef]0[cef]1[cef][cef]", "--preload"}));
}

// What a game built against a later minor version passes: this version's
// struct and fields after it.
struct NewerLaunch {
  // Has to stay first, so that a pointer to it is also the start of the larger struct and the
  // added fields follow it in memory.
  SkylumeLaunch known;
  uint64_t added[2];
};

TEST(HostAbi, AStructsSizeSaysWhatTheCallerKnows) {
  struct SizeCase {
    const char* name;
    uint32_t size;
    bool setsNewerField;
    SkylumeStatus status;
    const char* reason;
  };
  const SizeCase cases[] = {
      {"not filled", 0, false, SKYLUME_E_INVALID, "SKYLUME_INIT"},
      {"one byte short of 1.0", kLaunchSize10 - 1, false, SKYLUME_E_INVALID, "SKYLUME_INIT"},
      {"1.0", kLaunchSize10, false, SKYLUME_OK, ""},
      {"this version", sizeof(SkylumeLaunch), false, SKYLUME_OK, ""},
      {"newer, its fields at their defaults", sizeof(NewerLaunch), false, SKYLUME_OK, ""},
      {"newer, a field set", sizeof(NewerLaunch), true, SKYLUME_E_UNSUPPORTED, "newer"},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.name);
    NewerLaunch launch;
    SKYLUME_INIT(&launch.known);
    // SKYLUME_INIT reaches only the known part. Without this the added fields would hold leftover
    // bytes, and the row with newer fields at their defaults could be refused.
    std::memset(launch.added, 0, sizeof launch.added);
    launch.known.size = c.size;
    launch.known.tunnel_id = "7";
    launch.known.url = "about:blank";
    // Sets the second added field and leaves the first at zero, so a check that stopped after the
    // first would miss it.
    if (c.setsNewerField) launch.added[1] = 1;
    SkylumeError error{};
    size_t length = 0;
    EXPECT_EQ(skylume_launch_argument(&launch.known, nullptr, 0, &length, &error), c.status);
    EXPECT_EQ(error.status, c.status);
    // Rows that succeed have an empty reason, which matches any message.
    EXPECT_NE(std::string(error.message).find(c.reason), std::string::npos) << error.message;
    if (c.status == SKYLUME_OK) {
      EXPECT_EQ(length, std::string("0[cef]0[cef]0[cef]0[cef]7[cef]about:blank[cef]").size());
    }
  }
  // The same rule for the callbacks, before any display is opened.
  SkylumeCallbacks unsized{};
  SkylumeError error{};
  EXPECT_EQ(skylume_host_open(":nonexistent", &unsized, &error), nullptr);
  EXPECT_EQ(error.status, SKYLUME_E_INVALID);
  EXPECT_STREQ(skylume_status_name(SKYLUME_E_UNSUPPORTED), "SKYLUME_E_UNSUPPORTED");
}

}  // namespace
