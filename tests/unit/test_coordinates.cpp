// Position sums as the window system can take them.
#include <gtest/gtest.h>

#include <climits>

#include "Coordinates.h"

namespace {

// 64-bit, so the extremes add without overflow: INT32_MAX twice is 4294967294, which clamps to
// 32767.
struct SumCase {
  int64_t base, offset;
  int expected;
};

class OffsetPositionTest : public testing::TestWithParam<SumCase> {};

// The sum is clamped, not its parts: 32000 - 64000 gives -32000, whereas clamping the offset to
// -32768 first would give -768.
TEST_P(OffsetPositionTest, SumIsClampedToSixteenBitPositions) {
  EXPECT_EQ(xwin::OffsetPosition(GetParam().base, GetParam().offset), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sums, OffsetPositionTest,
    testing::Values(SumCase{100, 20, 120}, SumCase{-300, 20, -280}, SumCase{0, -32768, -32768},
                    SumCase{1, 32766, 32767}, SumCase{2, 32766, 32767},
                    SumCase{100, INT32_MAX, 32767}, SumCase{-100, INT32_MIN, -32768},
                    SumCase{INT32_MAX, INT32_MAX, 32767}, SumCase{INT32_MIN, INT32_MIN, -32768},
                    SumCase{INT32_MAX, INT32_MIN, -1}, SumCase{32000, -64000, -32000}));

// The lower bound is 1, not 0, because X does not accept a window of zero width or height;
// negative sizes become 1 too.
TEST(ClampSizeTest, SizesRunFromOneToTheLargestPosition) {
  struct {
    int64_t value;
    int expected;
  } cases[] = {{0, 1},     {-5, 1},        {INT32_MIN, 1}, {1, 1},
               {800, 800}, {32767, 32767}, {32768, 32767}, {INT32_MAX, 32767}};
  for (const auto& c : cases) EXPECT_EQ(xwin::ClampSize(c.value), c.expected) << c.value;
}

}  // namespace
