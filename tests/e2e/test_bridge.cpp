// The page's window functions end to end: real page, real web process, the
// game double's log of what arrived.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <thread>

#include "Harness.h"

namespace e2e {
namespace {

std::string StringLine(const std::string& text) {
  return "{\"msg\":74,\"wparam\":206,\"dwdata\":400,\"data\":\"" + Hex(text) + "\"";
}
std::string NoticeLine(int code) {
  return "{\"msg\":127,\"wparam\":" + std::to_string(code) + ",\"lparam\":0";
}

// The log's message lines, without events.
std::vector<std::string> Messages(const GameDouble& game) {
  std::vector<std::string> out;
  for (const auto& line : game.Log()) {
    if (line.rfind("{\"msg\":", 0) == 0) out.push_back(line);
  }
  return out;
}

bool StartsWith(const std::string& line, const std::string& prefix) {
  return line.rfind(prefix, 0) == 0;
}

GameDouble StartOn(const std::string& page, std::vector<std::string> more = {}) {
  std::vector<std::string> args = {"--url", FixtureUrl("bridge/" + page)};
  args.insert(args.end(), more.begin(), more.end());
  return GameDouble(args);
}

TEST(BridgeTest, StringsAndIgnoredCallsArriveExactly) {
  GameDouble game = StartOn("strings.html");
  ASSERT_TRUE(game.WaitForLog({Hex("#done")}, 20s));
  struct {
    const char* name;
    std::vector<std::string> sent;
  } cases[] = {{"abc", {"abc"}},
               {"e-acute", {"\xc3\xa9"}},
               {"astral", {"\xf0\x9f\x98\x80"}},
               {"empty", {""}},
               {"zero-byte", {std::string("a\0b", 3)}},
               {"lone-surrogate", {"x\xef\xbf\xbdy"}},
               {"number", {""}},
               {"object", {""}},
               {"symbol", {""}},
               {"throwing", {""}},
               {"no-argument", {}},
               {"extra-arguments", {"first"}},
               {"msg-none", {}},
               {"msg-two", {}},
               {"msg-555", {}}};
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    expected.push_back(StringLine(std::string("#") + c.name));
    for (const auto& text : c.sent) expected.push_back(StringLine(text));
  }
  expected.push_back(StringLine("#shape true,true,true,true"));
  expected.push_back(StringLine("#done ok"));
  std::vector<std::string> got = Messages(game);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(StartsWith(got[i], expected[i])) << got[i];
  EXPECT_TRUE(game.process().Running());
  EXPECT_FALSE(game.WaitForLog({"\"event\":\"exit\""}, 300ms));
}

struct NoticeCase {
  const char* call;
  int code;
};

class NoticeTest : public testing::TestWithParam<NoticeCase> {};

TEST_P(NoticeTest, SendsTheCodeAndTheProgramEndsWithZero) {
  GameDouble game = StartOn(std::string("notice.html#") + GetParam().call);
  EXPECT_EQ(game.WaitProgramExit(20s), 0);
  std::vector<std::string> got = Messages(game);
  ASSERT_FALSE(got.empty());
  EXPECT_TRUE(StartsWith(got[0], NoticeLine(GetParam().code))) << got[0];
  // The call returned undefined, and the page ran on until the end came.
  ASSERT_GE(got.size(), 2u);
  EXPECT_TRUE(StartsWith(got[1], StringLine("#after undefined"))) << got[1];
  EXPECT_EQ(std::count_if(got.begin(), got.end(),
                          [](const std::string& l) { return l.rfind("{\"msg\":127", 0) == 0; }),
            1);
}

INSTANTIATE_TEST_SUITE_P(Calls, NoticeTest,
                         testing::Values(NoticeCase{"one", 200}, NoticeCase{"zero", 201},
                                         NoticeCase{"true", 201}, NoticeCase{"string-one", 201},
                                         NoticeCase{"one-extra", 200},
                                         NoticeCase{"minus-zero", 201}, NoticeCase{"fraction", 201},
                                         NoticeCase{"symbol", 201}, NoticeCase{"throwing", 201},
                                         NoticeCase{"callback", 202},
                                         NoticeCase{"callback-42", 202}),
                         [](const auto& param) {
                           std::string name = param.param.call;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// When the program ends its page ends with it: a page busy in a loop sends
// nothing that reaches the game after the program's exit. At most the one
// message in flight at the end may be logged after the exit line (the
// double reads its window's messages and its child's exit on separate
// paths); before the program's processes were ended with it, the loop's
// strings went on arriving for seconds.
class EndTest : public testing::TestWithParam<const char*> {};

TEST_P(EndTest, ABusyPageSendsNothingAfterTheProgramsExit) {
  GameDouble game = StartOn(std::string("busy.html#") + GetParam());
  EXPECT_EQ(game.WaitProgramExit(20s), 0);
  std::this_thread::sleep_for(2s);  // what a live web process would still send
  std::vector<std::string> log = game.Log();
  auto exit = std::find_if(log.begin(), log.end(), [](const std::string& line) {
    return line.find("\"event\":\"exit") != std::string::npos;
  });
  ASSERT_NE(exit, log.end());
  const std::string busy = StringLine("#busy ");
  const std::string prefix = busy.substr(0, busy.size() - 1);  // the text goes on: no closing quote
  auto isString = [&](const std::string& line) { return StartsWith(line, prefix); };
  // The page was busy sending when the program ended...
  EXPECT_GT(std::count_if(log.begin(), exit, isString), 0);
  // ...and nothing of it came afterwards.
  EXPECT_LE(std::count_if(exit, log.end(), isString), 1)
      << "first after the exit: " << *std::find_if(exit, log.end(), isString);
}

INSTANTIATE_TEST_SUITE_P(Notices, EndTest, testing::Values("one", "callback"));

// A notice ends the program whatever page sends it, also one on its way
// out: the game gets the notice once and the program exits with 0, not by a
// signal and not only when the game's window goes.
TEST(BridgeTest, ANoticeEndsTheProgramFromEveryKindOfPage) {
  const char* cases[] = {"main",
                         "main-unload",
                         "main-pagehide",
                         "main-beforeunload",
                         "view-closing",
                         "subframe",
                         "subframe-unload",
                         "popup",
                         "popup-unload-opener-closes",
                         "popup-pagehide-opener-closes",
                         "popup-unload-closes-itself",
                         "popup-pagehide-closes-itself"};
  for (const char* c : cases) {
    SCOPED_TRACE(c);
    GameDouble game = StartOn(std::string("closing.html#") + c);
    if (std::string(c) == "view-closing") {
      ASSERT_TRUE(game.WaitForLog({Hex("#ready")}, 20s));
      game.Command("exit");
    }
    EXPECT_EQ(game.WaitProgramExit(20s), 0);
    std::vector<std::string> got = Messages(game);
    EXPECT_EQ(std::count_if(got.begin(), got.end(),
                            [](const std::string& l) { return StartsWith(l, NoticeLine(200)); }),
              1);
  }
}

// The stop notice is a signal to the program, which a web process (or any
// other) may send at any moment of its start: it always ends the program
// as a notice does, with 0, never by the signal's default action.
class EarlyStopTest : public testing::TestWithParam<int> {};

TEST_P(EarlyStopTest, ASignalDuringTheStartEndsTheProgramWithZero) {
  GameDouble game = StartOn("strings.html");
  const std::optional<pid_t> program = LaunchedPid(game);
  ASSERT_TRUE(program);
  std::this_thread::sleep_for(std::chrono::milliseconds(GetParam()));
  ASSERT_EQ(kill(*program, SIGUSR1), 0);
  EXPECT_EQ(game.WaitProgramExit(20s), 0);
}

INSTANTIATE_TEST_SUITE_P(DelaysAfterTheStart, EarlyStopTest,
                         testing::Values(0, 2, 5, 10, 20, 40, 80, 150, 250, 350, 500),
                         [](const auto& param) { return std::to_string(param.param) + "ms"; });

TEST(BridgeTest, EveryFrameHasTheFunctions) {
  GameDouble game = StartOn("frames.html");
  for (const char* frame : {"top", "child", "srcdoc", "sandboxed", "data", "blank"}) {
    EXPECT_TRUE(game.WaitForLog({Hex(std::string(frame) + ":function")}, 20s)) << frame;
  }
}

TEST(BridgeTest, DeletedFunctionsComeBackWithTheNextDocument) {
  GameDouble game = StartOn("delete.html");
  EXPECT_TRUE(game.WaitForLog({Hex("first:undefined,null")}, 20s));
  EXPECT_TRUE(game.WaitForLog({Hex("second:function,function")}, 20s));
}

TEST(BridgeTest, ASlowGameHoldsThePageScript) {
  GameDouble game = StartOn("slow.html", {"--slow", "400"});
  auto line = game.WaitForLog({Hex("#took ")}, 30s);
  ASSERT_TRUE(line);
  std::string text = CopyDataText(*line);  // "#took N"
  int took = std::stoi(text.substr(6));
  std::printf("PostClientString held the script for %d ms\n", took);
  EXPECT_GE(took, 390);
}

}  // namespace
}  // namespace e2e
