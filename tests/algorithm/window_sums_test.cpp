// The window helpers the stages share: the division by a reciprocal gives
// the exact quotient for every divisor and numerator it is used for, and
// the running horizontal window equals the plain clipped sum.
#include "extraction/window_sums.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{

TEST(window_sums_test, reciprocal_is_the_ceiling_of_two_to_the_32_over_the_divisor)
{
    for (uint32_t a = 2; a <= RECIPROCAL_DIVISOR_MAX; ++a) {
        const uint64_t m = divisor_reciprocal(a);
        ASSERT_GE(m * a, (uint64_t)1 << 32) << "divisor " << a;
        ASSERT_LT((m - 1) * a, (uint64_t)1 << 32) << "divisor " << a;
    }
}

// Every divisor 2..RECIPROCAL_DIVISOR_MAX with every numerator 0 .. 256 a - 1
// (window sums of bytes, and (v - lo) x 255 over a span), the quotient kept
// alongside instead of divided.
TEST(window_sums_test, division_by_reciprocal_is_exact_over_the_whole_range)
{
    for (uint32_t a = 2; a <= RECIPROCAL_DIVISOR_MAX; ++a) {
        const uint32_t m = divisor_reciprocal(a);
        uint32_t q = 0, t = 0;
        uint32_t wrong = 0;
        for (uint32_t s = 0; s < 256 * a; ++s) {
            wrong += divide_by_reciprocal(s, m) != q;
            if (++t == a) {
                t = 0;
                ++q;
            }
        }
        ASSERT_EQ(wrong, 0u) << "divisor " << a;
    }
}

TEST(window_sums_test, area_reciprocals_leave_0_outside_their_range)
{
    const int32_t columns_in[] = {1, 2, 33, 34, 1089};
    uint32_t reciprocal[5];
    area_reciprocals(columns_in, 5, 1, reciprocal);
    EXPECT_EQ(reciprocal[0], 0u);
    EXPECT_EQ(reciprocal[1], divisor_reciprocal(2));
    EXPECT_EQ(reciprocal[2], divisor_reciprocal(33));
    EXPECT_EQ(reciprocal[3], divisor_reciprocal(34));
    EXPECT_EQ(reciprocal[4], divisor_reciprocal(1089));
    area_reciprocals(columns_in, 5, 33, reciprocal);
    EXPECT_EQ(reciprocal[0], divisor_reciprocal(33));
    EXPECT_EQ(reciprocal[2], divisor_reciprocal(1089));
    EXPECT_EQ(reciprocal[3], 0u);
    EXPECT_EQ(reciprocal[4], 0u);
}

TEST(window_sums_test, horizontal_window_equals_the_plain_clipped_sum)
{
    // The middle stretch runs four at a time: the widths and radii give it
    // every remainder by four; 2048 is the widest image.
    static const int WIDTHS[] = {1, 2, 3, 7, 16, 33, 328, 329, 2048};
    static const int RADII[] = {0, 1, 2, 5, 15, 16, 40};
    for (int width : WIDTHS)
        for (int radius : RADII) {
            SCOPED_TRACE(::testing::Message() << "width " << width << " radius " << radius);
            std::vector<int32_t> column((size_t)width), out((size_t)width);
            for (int x = 0; x < width; ++x)
                column[(size_t)x] = (x * 37 + 11) % 101;
            horizontal_window(column.data(), width, radius, out.data());
            for (int x = 0; x < width; ++x) {
                int32_t expected = 0;
                for (int i = x - radius; i <= x + radius; ++i)
                    if (i >= 0 && i < width)
                        expected += column[(size_t)i];
                ASSERT_EQ(out[(size_t)x], expected) << "at " << x;
            }
        }
}

} // namespace
