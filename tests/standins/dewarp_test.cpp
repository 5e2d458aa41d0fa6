// The stand-in dewarp library: a raw frame made by the test support from a
// picture dewarps to that picture, and the second buffer is never touched.
#include "fingerprint_generator.h"
#include "library_bindings.h"
#include "raw_frame.h"
#include "standin_control.h"

#include <gtest/gtest.h>

namespace
{

using namespace xq;
using namespace xq::standin;

// A 292 x 362 picture cut from the middle of a generated impression.
std::vector<uint8_t> picture()
{
    const xq::test::Impression &print = xq::test::cached_impression(1, 3, 0);
    std::vector<uint8_t> p((size_t)DEWARPED_WIDTH * DEWARPED_HEIGHT, 255);
    for (int y = 0; y < DEWARPED_HEIGHT && y < print.height; ++y)
        for (int x = 0; x < DEWARPED_WIDTH; ++x)
            p[(size_t)y * DEWARPED_WIDTH + x] = print.pixels[(size_t)y * print.width + x + 18];
    return p;
}

class dewarp_test : public ::testing::Test
{
  protected:
    void SetUp() override { ASSERT_TRUE(LoadDewarp(binding)); }
    void TearDown() override { free_library(binding.DewarpModule); }
    DewarpBinding binding;
};

TEST_F(dewarp_test, a_raw_frame_dewarps_to_its_picture_at_the_start_of_the_buffer)
{
    std::vector<uint8_t> expected = picture();
    std::vector<uint8_t> work = make_raw_frame(expected.data());
    ASSERT_EQ(work.size(), (size_t)DP_RAW_FRAME_SIZE);
    std::vector<uint8_t> image(275000, 0x5A);
    EXPECT_EQ(binding.dewarpImageAndStretch(work.data(), image.data()), 0);
    EXPECT_EQ(
        std::vector<uint8_t>(work.begin(), work.begin() + (size_t)DP_DEWARPED_WIDTH * DP_DEWARPED_HEIGHT),
        expected);
    EXPECT_EQ(image, std::vector<uint8_t>(275000, 0x5A));
}

TEST_F(dewarp_test, the_same_frame_gives_the_same_picture)
{
    std::vector<uint8_t> frame(DP_RAW_FRAME_SIZE);
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = (uint8_t)(i * 31 + (i >> 9));
    std::vector<uint8_t> a = frame, b = frame;
    binding.dewarpImageAndStretch(a.data(), nullptr);
    binding.dewarpImageAndStretch(b.data(), nullptr);
    EXPECT_EQ(a, b);
}

TEST_F(dewarp_test, the_frame_is_read_row_major_from_its_top_left)
{
    // A frame whose pixels encode their own row band and column band.
    std::vector<uint8_t> frame(DP_RAW_FRAME_SIZE);
    for (int fy = 0; fy < RAW_FRAME_HEIGHT; ++fy)
        for (int fx = 0; fx < RAW_FRAME_WIDTH; ++fx)
            frame[(size_t)fy * RAW_FRAME_WIDTH + fx] =
                (uint8_t)((fy * 8 / RAW_FRAME_HEIGHT) * 16 + fx * 16 / RAW_FRAME_WIDTH);
    binding.dewarpImageAndStretch(frame.data(), nullptr);
    const uint8_t *p = frame.data();
    EXPECT_EQ(p[0], 0);                                                      // top left
    EXPECT_EQ(p[DEWARPED_WIDTH - 1], 15);                                    // top right
    EXPECT_EQ(p[(size_t)(DEWARPED_HEIGHT - 1) * DEWARPED_WIDTH], 7 * 16);    // bottom left
    EXPECT_EQ(p[(size_t)DEWARPED_HEIGHT * DEWARPED_WIDTH - 1], 7 * 16 + 15); // bottom right
}

TEST_F(dewarp_test, no_work_buffer_is_refused)
{
    EXPECT_NE(binding.dewarpImageAndStretch(nullptr, nullptr), 0);
}

} // namespace
