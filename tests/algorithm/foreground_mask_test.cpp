// The fingerprint area of the pipeline: growing it by a square window
// (against a plain reference), and whitening the image outside it.
#include "extraction/extract_stages.h"

#include "ascii_image.h"
#include "support.h"

#include <gtest/gtest.h>

namespace
{

using xq::test::AsciiImage;
using xq::test::Rng;

// The rule written out plainly: inside when any pixel of the window, cut to
// the image, was inside before.
AsciiImage grown_reference(const AsciiImage &mask, int r)
{
    // The copy matters: the window tests read mask while results go to out. Writing into mask
    // itself would let freshly grown pixels spread further.
    AsciiImage out = mask;
    for (int y = 0; y < mask.height(); ++y)
        for (int x = 0; x < mask.width(); ++x) {
            bool inside = false;
            // The break below leaves only the inner loop, so this condition also tests inside to
            // stop the scan of rows.
            for (int v = y - r; v <= y + r && !inside; ++v)
                for (int u = x - r; u <= x + r; ++u)
                    if (u >= 0 && v >= 0 && u < mask.width() && v < mask.height() &&
                        !(mask.at(u, v) & 0x80)) {
                        inside = true;
                        break;
                    }
            // Bit 7 marks a pixel as outside; the low seven bits are carried over whichever way
            // the flag goes.
            uint8_t bits = mask.at(x, y) & 0x7f;
            out.at(x, y) = inside ? bits : (uint8_t)(bits | 0x80);
        }
    return out;
}

TEST(foreground_mask_test, smooth_foreground_mask_matches_the_plain_rule)
{
    static const struct {
        // Radius 0 must change nothing, and radius 40 on a 30x30 image makes each window cover the
        // whole image.
        int w, h, r, outside_percent;
    } CASES[] = {
        {16, 16, 5, 97},  {17, 31, 5, 90}, {40, 16, 0, 50},  {23, 19, 1, 80},
        {30, 30, 40, 99}, {64, 48, 5, 99}, {128, 20, 3, 95},
    };
    Rng rng(7);
    for (const auto &c : CASES) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " r " << c.r);
        AsciiImage mask(c.w, c.h, 0);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                mask.at(x, y) =
                    (uint8_t)(rng.uniform(0, 127) | (rng.uniform(0, 99) < c.outside_percent ? 0x80 : 0));
        // The reference has to be computed first, because the call below overwrites mask in place.
        AsciiImage expected = grown_reference(mask, c.r);
        ASSERT_EQ(smooth_foreground_mask(c.w, c.h, mask.rows(), c.r), ALG_OK);
        for (int y = 0; y < c.h; ++y)
            for (int x = 0; x < c.w; ++x)
                ASSERT_EQ(mask.at(x, y), expected.at(x, y)) << x << "," << y;
    }
}

TEST(foreground_mask_test, smooth_foreground_mask_grows_one_pixel_into_an_11_square)
{
    AsciiImage mask(30, 30, 0x80 | 127);
    mask.at(12, 14) = 3;
    ASSERT_EQ(smooth_foreground_mask(30, 30, mask.rows(), 5), ALG_OK);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 30; ++x) {
            // The window reaches 5 pixels each way from (12, 14): columns 7 to 17 and rows 9 to
            // 19.
            bool inside = x >= 7 && x <= 17 && y >= 9 && y <= 19;
            EXPECT_EQ(mask.at(x, y) & 0x80, inside ? 0 : 0x80) << x << "," << y;
        }
    EXPECT_EQ(mask.at(12, 14), 3);
    // This neighbour began as 0xff and loses only its top bit, so it keeps its own 127 rather than
    // taking the 3.
    EXPECT_EQ(mask.at(13, 14), 127);
}

TEST(foreground_mask_test, smooth_foreground_mask_without_memory_leaves_the_mask)
{
    AsciiImage mask(20, 20, 0x80);
    mask.at(10, 10) = 0;
    AsciiImage before = mask;
    // With 0 successes left the very first allocation fails; -1 below ends the failing before
    // anything is checked.
    alg_alloc_fail_after(0);
    int result = smooth_foreground_mask(20, 20, mask.rows(), 5);
    alg_alloc_fail_after(-1);
    EXPECT_EQ(result, ALG_ERR_NO_MEMORY);
    EXPECT_EQ(mask.lines(), before.lines());
}

TEST(foreground_mask_test, apply_mask_whitens_only_pixels_outside)
{
    AsciiImage image({"#.##", "####", "##.#"});
    AsciiImage mask(4, 3, 0);
    mask.at(0, 0) = 0x80;
    mask.at(1, 0) = 0x80 | 12;
    // Both 0xff here and 0x7f below have all low bits set, so only bit 7 can decide that (3, 2)
    // turns white and (2, 1) stays black.
    mask.at(3, 2) = 0xff;
    mask.at(2, 1) = 0x7f; // undefined orientation, but inside
    apply_mask_to_image(4, 3, image.rows(), mask.rows());
    std::vector<std::string> expected = {"..##", "####", "##.."};
    EXPECT_EQ(image.lines(), expected);
}

} // namespace
