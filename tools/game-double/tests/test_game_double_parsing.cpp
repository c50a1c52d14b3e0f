// Command line, stdin commands and log lines of the game double.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Commands.h"
#include "Launcher.h"
#include "Log.h"
#include "Options.h"

namespace gamedouble {
namespace {

// Takes the list by value so a test can pass braces, empty ones included. The list starts at the
// first real argument, with no program name in front: {"--bogus"} must be refused, which would not
// happen if the first entry were skipped.
ParsedOptions Parse(std::vector<std::string> args) { return ParseOptions(args); }

// The composed argument is x, y, width, height, tunnel id and URL, with [cef] after each field
// including the last. With nothing given that makes 0, 0, 800, 600, 20481 and about:blank, so a
// change to any of these defaults breaks the expected string.
TEST(GameDoubleOptions, DefaultsComposeTheLaunchArgument) {
  ParsedOptions parsed = Parse({});
  // ASSERT stops the test here on a failed parse, because the next line dereferences the optional.
  ASSERT_TRUE(parsed.options) << parsed.error;
  const Options& o = *parsed.options;
  EXPECT_EQ(o.host, (Geometry{1024, 768, 50, 50}));
  EXPECT_TRUE(o.launch);
  EXPECT_FALSE(o.exitWithChild);
  EXPECT_EQ(o.slowMs, 0u);
  EXPECT_EQ(ProgramArgv(o, "/x/skylume"),
            (std::vector<std::string>{"/x/skylume",
                                      "0[cef]0[cef]800[cef]600[cef]20481[cef]about:blank[cef]"}));
}

// Mixes the two spellings, "--name value" and "--name=value", and shows that a value may start
// with a minus sign or be hexadecimal: --offset=-30,0x10 ends up as -30 and 16 in the composed
// argument.
TEST(GameDoubleOptions, EveryOptionLandsWhereItBelongs) {
  ParsedOptions parsed = Parse({"--host-geometry",
                                "640x480-20+10",
                                "--offset=-30,0x10",
                                "--size",
                                "320,240",
                                "--tunnel-id",
                                "abc",
                                "--url",
                                "file:///a b.html",
                                "--program",
                                "bin/prog",
                                "--cwd",
                                "/tmp",
                                "--env",
                                "A=1",
                                "--env=B=x=y",
                                "--log",
                                "/tmp/l",
                                "--slow",
                                "250",
                                "--reply",
                                "dir:/r",
                                "--exit-with-child",
                                "--no-launch",
                                "--",
                                "--url",
                                "x"});
  ASSERT_TRUE(parsed.options) << parsed.error;
  const Options& o = *parsed.options;
  // The sign in front of a position belongs to the number, so 640x480-20+10 gives x = -20 and y =
  // 10.
  EXPECT_EQ(o.host, (Geometry{640, 480, -20, 10}));
  EXPECT_EQ(o.program, "bin/prog");
  EXPECT_EQ(o.cwd, "/tmp");
  // Repeated --env options add up in order. "--env=B=x=y" is cut at the first equals sign, which
  // leaves "B=x=y" whole as the value.
  EXPECT_EQ(o.env, (std::vector<std::string>{"A=1", "B=x=y"}));
  EXPECT_EQ(o.logPath, "/tmp/l");
  EXPECT_EQ(o.slowMs, 250u);
  EXPECT_EQ(o.replyPolicy, "dir:/r");
  EXPECT_TRUE(o.exitWithChild);
  EXPECT_FALSE(o.launch);
  // The first element comes from the caller ("p") and not from o.program ("bin/prog"). What
  // follows "--" is appended untouched, so the second --url is an argument for the program and
  // does not replace the file URL. The argument is composed even though --no-launch was given.
  EXPECT_EQ(
      ProgramArgv(o, "p"),
      (std::vector<std::string>{"p", "-30[cef]16[cef]320[cef]240[cef]abc[cef]file:///a b.html[cef]",
                                "--url", "x"}));
}

// An empty --launch-arg still counts as given, so the code has to tell "not set" from "set to
// nothing". The --offset in front shows that the composed fields are ignored once a replacement
// exists.
TEST(GameDoubleOptions, LaunchArgReplacesTheComposedOneVerbatim) {
  for (const char* text : {"", "1[cef]2", "garbage with spaces"}) {
    ParsedOptions parsed = Parse({"--offset", "5,5", "--launch-arg", text});
    ASSERT_TRUE(parsed.options) << parsed.error;
    EXPECT_EQ(LaunchArg(*parsed.options), text);
  }
}

// Among the rules at stake: a host geometry needs both a size and a position, pairs need two
// numbers, --slow takes no sign or unit, --env needs a name before the equals sign, and the plain
// switches accept no value.
TEST(GameDoubleOptions, BadOptionsAreRefused) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},
      {"--host-geometry"},
      {"--host-geometry", "640x480"},
      {"--host-geometry", "0x480+0+0"},
      {"--host-geometry", "640x480+1+2+3"},
      {"--host-geometry", "640x480++1+2"},
      {"--offset", "1"},
      {"--offset", "1,"},
      {"--size", "a,b"},
      {"--slow", "-1"},
      {"--slow", "10ms"},
      {"--env", "NOVALUE"},
      {"--env", "=x"},
      {"--log", ""},
      {"--tunnel-id", ""},
      {"--no-launch=1"},
      {"--exit-with-child=yes"},
      {"positional"},
  };
  for (const auto& args : cases) {
    ParsedOptions parsed = Parse(args);
    EXPECT_FALSE(parsed.options) << args[0];
    // A refusal must carry a message as well as an empty optional, since the message is what a
    // caller can show.
    EXPECT_FALSE(parsed.error.empty()) << args[0];
  }
}

// One input line and the fields it should produce. Fields that a command does not use are expected
// to be zero or empty, so a value that strays into the wrong field shows up.
struct CommandCase {
  const char* line;
  CommandKind kind;
  std::vector<int> numbers;  // x y width height, as far as given
  // These are unsigned 32-bit values, so a negative number in a command is expected as its two's
  // complement: -1 becomes 0xFFFFFFFF.
  uint32_t msg, wParam, lParam, dwData;
  std::vector<uint8_t> bytes;
};

// framemove packs its two numbers as little-endian 32-bit integers: 100 gives 64 00 00 00 in hex
// and -2 gives fe ff ff ff. For exit, the optional code fills the upper 16 bits of wParam above
// the fixed 105 (0x69), so 0xffff gives 0xFFFF0069.
TEST(GameDoubleCommands, LinesBecomeCommands) {
  const CommandCase cases[] = {
      {"move 10 -20", CommandKind::kMove, {10, -20}, 0, 0, 0, 0, {}},
      {"  resize 0x400 300\r", CommandKind::kResize, {0, 0, 1024, 300}, 0, 0, 0, 0, {}},
      {"geometry 800x600-5+7", CommandKind::kGeometry, {-5, 7, 800, 600}, 0, 0, 0, 0, {}},
      {"raise", CommandKind::kRaise, {}, 0, 0, 0, 0, {}},
      {"close", CommandKind::kClose, {}, 0, 0, 0, 0, {}},
      {"framemove 100 -2",
       CommandKind::kCopyData,
       {},
       0,
       0,
       0,
       50001,
       {100, 0, 0, 0, 0xfe, 0xff, 0xff, 0xff}},
      {"framemove-hex 7B00ff", CommandKind::kCopyData, {}, 0, 0, 0, 50001, {0x7b, 0, 0xff}},
      {"framemove-hex ", CommandKind::kCopyData, {}, 0, 0, 0, 50001, {}},
      {"copydata 0x10 -1 00", CommandKind::kCopyData, {}, 0, 16, 0, 0xFFFFFFFF, {0}},
      {"copydata 1 2", CommandKind::kCopyData, {}, 0, 1, 0, 2, {}},
      {"send 0x400 4294967295 -2147483648",
       CommandKind::kSend,
       {},
       1024,
       0xFFFFFFFF,
       0x80000000,
       0,
       {}},
      {"exit", CommandKind::kSend, {}, 273, 105, 0, 0, {}},
      {"exit 0xffff", CommandKind::kSend, {}, 273, 0xFFFF0069, 0, 0, {}},
      {"wait-exit", CommandKind::kWaitExit, {}, 0, 0, 0, 0, {}},
      {"quit", CommandKind::kQuit, {}, 0, 0, 0, 0, {}},
  };
  for (const CommandCase& c : cases) {
    ParsedCommand parsed = ParseCommand(c.line);
    ASSERT_TRUE(parsed.command) << c.line << ": " << parsed.error;
    const Command& command = *parsed.command;
    EXPECT_EQ(command.kind, c.kind) << c.line;
    std::vector<int> numbers = {command.x, command.y, command.width, command.height};
    // Cuts the list to as many numbers as the case states. A move compares x and y alone, and a
    // command such as raise compares nothing here.
    numbers.resize(c.numbers.size());
    EXPECT_EQ(numbers, c.numbers) << c.line;
    EXPECT_EQ(command.msg, c.msg) << c.line;
    EXPECT_EQ(command.wParam, c.wParam) << c.line;
    EXPECT_EQ(command.lParam, c.lParam) << c.line;
    EXPECT_EQ(command.dwData, c.dwData) << c.line;
    EXPECT_EQ(command.bytes, c.bytes) << c.line;
  }
}

TEST(GameDoubleCommands, TextAndValuesForTheLog) {
  ParsedCommand slow = ParseCommand("slow 1500");
  ASSERT_TRUE(slow.command);
  EXPECT_EQ(slow.command->ms, 1500u);
  ParsedCommand reply = ParseCommand("reply  dir:/a b/c ");
  ASSERT_TRUE(reply.command);
  EXPECT_EQ(reply.command->policy, "dir:/a b/c");
  EXPECT_EQ(reply.command->text, "reply  dir:/a b/c");
  // The logged text loses blanks at both ends, tab and newline included, but keeps the runs of
  // spaces inside.
  EXPECT_EQ(ParseCommand("\tframemove   1  2  \n").command->text, "framemove   1  2");
}

// This is a third outcome beside success and failure: no command and no error. A caller that
// checks the command alone would mistake a blank line for a bad one.
TEST(GameDoubleCommands, BlankAndCommentLinesAreNothing) {
  for (const char* line : {"", "   ", "\r", "# framemove 1 2"}) {
    ParsedCommand parsed = ParseCommand(line);
    EXPECT_FALSE(parsed.command) << line;
    EXPECT_TRUE(parsed.error.empty()) << line;
  }
}

// Several lines sit one step past a limit: 0x100000000 needs 33 bits, and exit 0x10000 needs 17
// where 16 are available. Others show that surplus arguments are refused, that hex data needs an
// even number of digits, and that command names are case sensitive.
TEST(GameDoubleCommands, BadLinesAreErrors) {
  for (const char* line : {"jump",
                           "move 1",
                           "move 1 2 3",
                           "move x 2",
                           "resize 0 10",
                           "geometry 10x10",
                           "raise now",
                           "framemove 1",
                           "framemove-hex abc",
                           "framemove-hex zz",
                           "framemove-hex 00 11",
                           "copydata 1",
                           "copydata 1 2 3",
                           "send 1 2",
                           "send 1 2 0x100000000",
                           "exit 0x10000",
                           "exit -1",
                           "slow",
                           "slow -5",
                           "reply",
                           "quit now",
                           "MOVE 1 2"}) {
    ParsedCommand parsed = ParseCommand(line);
    EXPECT_FALSE(parsed.command) << line;
    EXPECT_FALSE(parsed.error.empty()) << line;
  }
}

// The comparison is on whole strings, so key order and the absence of spaces are part of the
// format. A missing result is written as null, distinct from 0, and a malformed tunnel frame has
// "malformed":true in place of type and id.
TEST(GameDoubleLog, LinesAreExactJson) {
  const uint8_t abc[] = {'a', 'b', 'c'};
  // 0x00 and 0x0a would lose a digit without zero padding, and 0xff shows that the hex digits are
  // lower case.
  const uint8_t edges[] = {0x00, 0xff, 0x0a};
  const std::pair<std::string, std::string> cases[] = {
      {json::Message(127, 200, 0), R"({"msg":127,"wparam":200,"lparam":0})"},
      {json::Message(0xFFFFFFFF, 0, 1), R"({"msg":4294967295,"wparam":0,"lparam":1})"},
      {json::CopyData(206, 400, abc), R"({"msg":74,"wparam":206,"dwdata":400,"data":"616263"})"},
      {json::CopyData(0, 0, {}), R"({"msg":74,"wparam":0,"dwdata":0,"data":""})"},
      {json::CopyData(1, 2, edges), R"({"msg":74,"wparam":1,"dwdata":2,"data":"00ff0a"})"},
      {json::Ready(4194305), R"({"event":"ready","host":4194305})"},
      {json::Launched(1234), R"({"event":"launched","pid":1234})"},
      {json::ExitCode(3), R"({"event":"exit","code":3})"},
      {json::ExitSignal(9), R"({"event":"exit","signal":9})"},
      {json::Closed(), R"({"event":"closed"})"},
      {json::Sent("framemove 1 2", 0), R"({"event":"sent","command":"framemove 1 2","result":0})"},
      {json::Sent("send 1 2 3", -7), R"({"event":"sent","command":"send 1 2 3","result":-7})"},
      {json::Sent("exit", std::nullopt), R"({"event":"sent","command":"exit","result":null})"},
      {json::Error("a \"b\" \\c\td\x01"), R"({"event":"error","what":"a \"b\" \\c\u0009d\u0001"})"},
      {json::Tunnel("request", std::pair{0, 7}, abc),
       R"({"tunnel":"request","type":0,"id":7,"data":"616263"})"},
      {json::Tunnel("reply", std::pair{1, -1}, {}),
       R"({"tunnel":"reply","type":1,"id":-1,"data":""})"},
      {json::Tunnel("request", std::nullopt, edges),
       R"({"tunnel":"request","malformed":true,"data":"00ff0a"})"},
  };
  for (const auto& [line, expected] : cases) EXPECT_EQ(line, expected);
}

}  // namespace
}  // namespace gamedouble
