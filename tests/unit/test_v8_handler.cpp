/*
 * Calls the handler by function name and checks the exact sequence of window requests that
 * follows. A recording messenger takes the window system's place: it answers the window lookup
 * with a number the case picks and writes each request down as text. One table feeds a single
 * parameterized test, so covering another call takes just a new row. Two further tests exercise
 * V8Value alone, since the handler's choice of message rests on how arguments of the wrong type or
 * range are read.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "Hex.h"
#include "V8HandlerEx.h"

namespace {

// Records what the handler asks of the window system, as one line per step.
class RecordingMessenger : public GameMessenger {
 public:
  // What the lookup answers; 0 stands for no window.
  WindowId host = 42;
  // Compared as a whole, so an extra, missing or reordered request fails the test.
  std::vector<std::string> steps;

  WindowId FindHostWindow() override {
    steps.push_back("find");
    return host;
  }
  void SendNotice(WindowId target, uint32_t code) override {
    steps.push_back("notice " + std::to_string(target) + " " + std::to_string(code));
  }
  void SendString(WindowId target, std::span<const uint8_t> utf8) override {
    // Hex keeps zero bytes and non-ASCII text visible, and the brackets show an empty payload:
    // "a", zero, "b" becomes [610062].
    steps.push_back("string " + std::to_string(target) + " [" + HexEncode(utf8) + "]");
  }
  void StopFollower() override { steps.push_back("stop"); }
};

// One call and all it should cause. The label becomes part of the test's name, and an empty steps
// list means the messenger must not be touched at all.
struct CallCase {
  const char* label;
  const char* name;
  std::vector<V8Value> arguments;
  bool hostExists;
  std::vector<std::string> steps;
};

class ExecuteTest : public testing::TestWithParam<CallCase> {};

TEST_P(ExecuteTest, SendsWhatTheCallAsksFor) {
  const CallCase& c = GetParam();
  RecordingMessenger messenger;
  if (!c.hostExists) messenger.host = 0;
  CCEFV8HandlerEx handler(messenger);
  // The result is false for every row, whether the name is known or not, so only the recorded
  // steps tell the calls apart.
  EXPECT_FALSE(handler.Execute(c.name, c.arguments));
  EXPECT_EQ(messenger.steps, c.steps);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// PostClientMsg looks the window up before it checks its argument, so a missing argument or a 2
// still leaves "find". PostClientString checks for an argument first and then leaves nothing. They
// also differ without a window: notices go out to target 0, while strings are not sent. Since a
// value that is no whole number in range reads as 0, true and "1" both send 201, not 200.
INSTANTIATE_TEST_SUITE_P(
    Calls, ExecuteTest,
    testing::Values(
        CallCase{
            "one", "PostClientMsg", {V8Value::Number(1)}, true, {"find", "notice 42 200", "stop"}},
        CallCase{
            "zero", "PostClientMsg", {V8Value::Number(0)}, true, {"find", "notice 42 201", "stop"}},
        CallCase{"extra argument",
                 "PostClientMsg",
                 {V8Value::Number(1), V8Value::String("x")},
                 true,
                 {"find", "notice 42 200", "stop"}},
        CallCase{"no argument", "PostClientMsg", {}, true, {"find"}},
        CallCase{"two", "PostClientMsg", {V8Value::Number(2)}, true, {"find"}},
        CallCase{"555", "PostClientMsg", {V8Value::Number(555)}, true, {"find"}},
        CallCase{"true reads as 0",
                 "PostClientMsg",
                 {V8Value::Bool(true)},
                 true,
                 {"find", "notice 42 201", "stop"}},
        CallCase{"string reads as 0",
                 "PostClientMsg",
                 {V8Value::String("1")},
                 true,
                 {"find", "notice 42 201", "stop"}},
        CallCase{"fraction reads as 0",
                 "PostClientMsg",
                 {V8Value::Number(1.5)},
                 true,
                 {"find", "notice 42 201", "stop"}},
        CallCase{"2^32+1 reads as 0",
                 "PostClientMsg",
                 {V8Value::Number(4294967297.0)},
                 true,
                 {"find", "notice 42 201", "stop"}},
        CallCase{"no window still sends",
                 "PostClientMsg",
                 {V8Value::Number(1)},
                 false,
                 {"find", "notice 0 200", "stop"}},
        CallCase{"callback", "callback2game", {}, true, {"find", "notice 42 202", "stop"}},
        CallCase{"callback ignores arguments",
                 "callback2game",
                 {V8Value::Number(42)},
                 true,
                 {"find", "notice 42 202", "stop"}},
        CallCase{"callback without window",
                 "callback2game",
                 {},
                 false,
                 {"find", "notice 0 202", "stop"}},
        CallCase{"abc",
                 "PostClientString",
                 {V8Value::String("abc")},
                 true,
                 {"find", "string 42 [616263]"}},
        CallCase{"utf-8",
                 "PostClientString",
                 {V8Value::String("\xc3\xa9")},
                 true,
                 {"find", "string 42 [c3a9]"}},
        CallCase{"zero byte kept",
                 "PostClientString",
                 {V8Value::String(std::string("a\0b", 3))},
                 true,
                 {"find", "string 42 [610062]"}},
        CallCase{
            "empty", "PostClientString", {V8Value::String("")}, true, {"find", "string 42 []"}},
        CallCase{"non-string sends empty",
                 "PostClientString",
                 {V8Value::Number(7)},
                 true,
                 {"find", "string 42 []"}},
        CallCase{"no argument looks nothing up", "PostClientString", {}, true, {}},
        CallCase{
            "no window sends nothing", "PostClientString", {V8Value::String("x")}, false, {"find"}},
        CallCase{"case matters", "postclientmsg", {V8Value::Number(1)}, true, {}},
        CallCase{"unknown name", "Other", {V8Value::Number(1)}, true, {}}),
    [](const testing::TestParamInfo<CallCase>& param) {
      std::string name;
      // Test names may hold only letters, digits and underscores, so "2^32+1 reads as 0" becomes
      // "2_32_1_reads_as_0". Labels must still differ after this, because gtest refuses duplicate
      // names.
      for (const char* p = param.param.label; *p; ++p) name += std::isalnum(*p) ? *p : '_';
      return name;
    });

// Whole numbers from -2147483648 to 4294967295 keep their low 32 bits, so -1 reads as 4294967295.
// One step outside either end gives 0, with no wrapping, and so do fractions, NaN and the
// infinities.
TEST(V8ValueTest, NumbersReadAsTheEngineDoes) {
  struct {
    double number;
    uint32_t value;
  } cases[] = {{1, 1},
               {-1, 4294967295u},
               {-2147483648.0, 2147483648u},
               {2147483647.0, 2147483647u},
               {2147483648.0, 2147483648u},
               {4294967295.0, 4294967295u},
               {4294967296.0, 0},
               {-2147483649.0, 0},
               {0.5, 0},
               {-0.0, 0},
               {kNaN, 0},
               {kInf, 0},
               {-kInf, 0}};
  for (const auto& c : cases)
    EXPECT_EQ(V8Value::Number(c.number).GetUIntValue(), c.value) << c.number;
  // An integer cannot hold the sign of negative zero, so -0.0 stays a Double while 0.0 becomes an
  // Int. Both read as 0.
  EXPECT_EQ(V8Value::Number(-0.0).type(), V8Value::Type::Double);
  EXPECT_EQ(V8Value::Number(0.0).type(), V8Value::Type::Int);
}

TEST(V8ValueTest, OnlyStringsHaveText) {
  EXPECT_EQ(V8Value::String("t").GetStringValue(), "t");
  // Nothing is converted to text: the number 3 gives an empty string, not "3".
  for (const V8Value& v : {V8Value::Undefined(), V8Value::Null(), V8Value::Bool(true),
                           V8Value::Number(3), V8Value::Object()}) {
    EXPECT_EQ(v.GetStringValue(), "");
    // Only the number gives its value here; true reads as 0, not 1.
    EXPECT_EQ(v.GetUIntValue(), v.type() == V8Value::Type::Int ? 3u : 0u);
  }
}

}  // namespace
