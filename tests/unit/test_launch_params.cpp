/*
 * Checks how a launch argument is split at its [cef] markers into four numbers, an id and an
 * address, and what is left in the record when the text is short, malformed or too long. Each
 * table row runs through one parameterized test that compares the return value and all the fields,
 * also when the argument is refused. A separate table covers the digit check, null included.
 */
#include <gtest/gtest.h>

#include <string>

#include "LaunchParams.h"

namespace {

struct ParseCase {
  const char* argument;
  // The expected return value. Missing markers and unreadable numbers still give true; the row
  // with the overlong id is the one that gives false.
  bool fits;
  int32_t offsetX, offsetY, width, height;
  const char* tunnelId;
  const char* startUrl;
};

class ParseLaunchParamsTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseLaunchParamsTest, FillsFieldsInMarkerOrder) {
  const ParseCase& c = GetParam();
  LaunchParamsRecord params;
  EXPECT_EQ(ParseLaunchParams(c.argument, params), c.fits);
  EXPECT_EQ(params.offsetX, c.offsetX);
  EXPECT_EQ(params.offsetY, c.offsetY);
  EXPECT_EQ(params.width, c.width);
  EXPECT_EQ(params.height, c.height);
  EXPECT_STREQ(params.tunnelId, c.tunnelId);
  EXPECT_STREQ(params.startUrl, c.startUrl);
}

// Twenty digits is one too many and nineteen still fit. The rows keep bare pointers into these
// strings, so they must live as long as the table.
const std::string kLongId(20, '7');
const std::string kLongIdArgument = "1[cef]2[cef]3[cef]4[cef]" + kLongId + "[cef]u[cef]";
const std::string kMaxId(19, '7');
const std::string kMaxIdArgument = "1[cef]2[cef]3[cef]4[cef]" + kMaxId + "[cef]u[cef]";

// Numbers may have leading blanks and one sign, and end at the first other character: 640px gives
// 640, while x and --4 give 0. Values out of range stop at the int32 limits, so 99999999999
// becomes INT32_MAX. A field counts only once its closing marker is there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseLaunchParamsTest,
    testing::Values(
        ParseCase{"10[cef]20[cef]300[cef]200[cef]7[cef]about:blank[cef]", true, 10, 20, 300, 200,
                  "7", "about:blank"},
        ParseCase{"0[cef]40[cef]800[cef]600[cef]20481[cef]about:blank[cef]", true, 0, 40, 800, 600,
                  "20481", "about:blank"},
        ParseCase{"-5[cef] 7[cef]640px[cef]480[cef]1[cef]u[cef]", true, -5, 7, 640, 480, "1", "u"},
        // No sixth marker: the address is not taken even though its text is there.
        ParseCase{"1[cef]2[cef]3[cef]4[cef]99[cef]about:blank", true, 1, 2, 3, 4, "99", ""},
        ParseCase{"1[cef]2[cef]3[cef]4[cef]5", true, 1, 2, 3, 4, "", ""},
        ParseCase{"1[cef]2[cef]3[cef]4[cef]12a[cef]x[cef]", true, 1, 2, 3, 4, "12a", "x"},
        ParseCase{"1[cef]2[cef]3[cef]4[cef][cef]x[cef]", true, 1, 2, 3, 4, "", "x"},
        // Text after the sixth marker, markers included, changes nothing.
        ParseCase{"1[cef]2[cef]3[cef]4[cef]5[cef]u[cef]9[cef]junk[cef] --use-views", true, 1, 2, 3,
                  4, "5", "u"},
        ParseCase{"[cef][cef][cef][cef][cef][cef]", true, 0, 0, 0, 0, "", ""},
        ParseCase{"x[cef]+12[cef]\t-3z[cef]--4[cef]1[cef]a[cef]", true, 0, 12, -3, 0, "1", "a"},
        ParseCase{"99999999999[cef]-99999999999[cef]2147483647[cef]-2147483648[cef]1[cef]u[cef]",
                  true, INT32_MAX, INT32_MIN, INT32_MAX, INT32_MIN, "1", "u"},
        ParseCase{"no marker at all", true, 0, 0, 0, 0, "", ""},
        ParseCase{kMaxIdArgument.c_str(), true, 1, 2, 3, 4, kMaxId.c_str(), "u"},
        // Longer than the buffer: refused, and nothing written past it.
        ParseCase{kLongIdArgument.c_str(), false, 1, 2, 3, 4, "", "u"}));

TEST(IsDigitStringTest, AcceptsOnlyNonEmptyDecimalDigits) {
  // The last two rows hold bytes above 0x7F, which are negative where char is signed and must not
  // pass as digits.
  struct {
    const char* text;
    bool digits;
  } cases[] = {{"0", true},   {"20481", true}, {"", false},     {"12a", false},  {" 1", false},
               {"-1", false}, {"+1", false},   {"\xd9", false}, {"1\xb2", false}};
  for (const auto& c : cases) EXPECT_EQ(IsDigitString(c.text), c.digits) << c.text;
  EXPECT_FALSE(IsDigitString(nullptr));
}

}  // namespace
