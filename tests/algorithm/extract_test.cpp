// The extraction pipeline end to end: request checks before any work, the
// masked binary rows and the template it leaves on generated impressions,
// the quality verdict, determinism, the size limits, the whole block map,
// allocation failures, and the minutiae found against the generator's
// ground truth.
#include "core/alg_internal.h"
#include "extract.h"
#include "extraction/extract_stages.h"

#include "context_holder.h"
#include "feature_sets.h"
#include "fingerprint_generator.h"
#include "row_image.h"
#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace
{

using namespace xq::test;

// Impression i of generated finger f (database seed 1).
const Impression &impression(int finger, int index)
{
    // The impression is const and shared between tests, while alg_extract overwrites the rows it
    // is given, so tests must extract from a RowImage of their own.
    return cached_impression(1, finger, index);
}

RowImage image_of(const Impression &imp)
{
    return RowImage(imp.width, imp.height, imp.pixels);
}

// The top-left corner of an impression's centre region, w x h.
RowImage crop(const Impression &imp, int w, int h)
{
    RowImage img(w, h, 0);
    // The crop is centred: a 100 pixel wide impression cropped to 60 starts at column 20. Neither
    // side may be larger than the impression, because the start would become negative and the copy
    // has no bounds check.
    int x0 = (imp.width - w) / 2, y0 = (imp.height - h) / 2;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            img.at(x, y) = imp.pixels[(size_t)(y0 + y) * imp.width + x0 + x];
    return img;
}

int extract(RowImage &img, AlgTemplate *out, AlgContext *ctx, int dpi = 500)
{
    // The binary rows replace the pixels of img, so a test that needs the input again has to copy
    // it first. A null ctx selects the default context.
    return alg_extract(img.width(), img.height(), img.rows(), dpi, out, ctx);
}

// True when the impression's truth block map has no contact block within
// two blocks of the pixel's block: the pixel is well outside the finger.
bool far_outside(const Impression &imp, int x, int y)
{
    // Pixels beyond the last whole block count as part of it: with 20 map columns, x = 325 gives
    // 325 / 16 = 20 and is read as column 19.
    int bx = std::min(x / 16, imp.map_width - 1), by = std::min(y / 16, imp.map_height - 1);
    // Searches up to 5 x 5 blocks, cut off at the map edges. A single value other than 255 means
    // contact, so true implies more than 32 pixels of distance to the nearest contact block.
    for (int r = std::max(0, by - 2); r <= std::min(imp.map_height - 1, by + 2); ++r)
        for (int c = std::max(0, bx - 2); c <= std::min(imp.map_width - 1, bx + 2); ++c)
            if (imp.block_map[(size_t)r * imp.map_width + c] != 255)
                return false;
    return true;
}

// True when the pixel's block or a neighbour is a contact block.
bool near_contact(const Impression &imp, int x, int y)
{
    // The same lookup with a reach of one block instead of two. far_outside and near_contact are
    // not opposites: a pixel two blocks away from contact satisfies neither.
    int bx = std::min(x / 16, imp.map_width - 1), by = std::min(y / 16, imp.map_height - 1);
    for (int r = std::max(0, by - 1); r <= std::min(imp.map_height - 1, by + 1); ++r)
        for (int c = std::max(0, bx - 1); c <= std::min(imp.map_width - 1, bx + 1); ++c)
            if (imp.block_map[(size_t)r * imp.map_width + c] != 255)
                return true;
    return false;
}

TEST(extract_test, resolution_is_checked_first_then_size_before_any_work)
{
    // Rows with both a bad resolution and a bad size, such as 49 with 15 x 100, must report the
    // resolution. The rows with 50 and 5000 show the reverse: those resolutions are still
    // accepted, so the size error comes through. Sides of 15 and 2049 lie just outside the
    // accepted range.
    static const struct {
        int dpi, width, height, expected;
    } CASES[] = {
        {49, 100, 100, ALG_ERR_BAD_DPI},   {5001, 100, 100, ALG_ERR_BAD_DPI},
        {49, 15, 100, ALG_ERR_BAD_DPI},    {5001, 2049, 2049, ALG_ERR_BAD_DPI},
        {0, 0, 0, ALG_ERR_BAD_DPI},        {-500, 300, 300, ALG_ERR_BAD_DPI},
        {50, 15, 100, ALG_ERR_BAD_SIZE},   {5000, 100, 2049, ALG_ERR_BAD_SIZE},
        {500, 2049, 16, ALG_ERR_BAD_SIZE}, {500, 16, 15, ALG_ERR_BAD_SIZE},
        {500, -16, 100, ALG_ERR_BAD_SIZE}, {500, 100, 0, ALG_ERR_BAD_SIZE},
    };
    Context ctx = make_context();
    // The image is only 64 x 64 although some cases claim up to 2049. That works only because
    // these requests are refused before a row is read.
    RowImage img(64, 64, 77);
    for (const auto &c : CASES) {
        SCOPED_TRACE(::testing::Message() << "dpi " << c.dpi << ", " << c.width << " x " << c.height);
        auto out = poisoned_template(0xA5);
        // Both records get the same filler, so a byte-wise comparison finds a write to any part of
        // the template, including entries that no count covers.
        auto before = poisoned_template(0xA5);
        // An unchanged allocation count shows that the refusal happens before the extraction sets
        // up its images.
        long allocations = alg_alloc_count();
        EXPECT_EQ(alg_extract(c.width, c.height, img.rows(), c.dpi, out.get(), ctx.get()), c.expected);
        EXPECT_EQ(alg_alloc_count(), allocations);
        EXPECT_EQ(memcmp(out.get(), before.get(), sizeof(AlgTemplate)), 0) << "out was touched";
        EXPECT_EQ(img.pixels(), std::vector<uint8_t>(64 * 64, 77)) << "rows were touched";
    }
}

TEST(extract_test, limits_of_resolution_pass)
{
    Context ctx = make_context();
    for (int dpi : {50, 5000}) {
        SCOPED_TRACE(dpi);
        RowImage img = crop(impression(0, 0), 96, 96);
        auto out = std::make_unique<AlgTemplate>();
        int result = extract(img, out.get(), ctx.get(), dpi);
        // Only acceptance of the resolution is tested, so either quality verdict passes;
        // ALG_ERR_BAD_DPI would not.
        EXPECT_TRUE(result == ALG_OK || result == ALG_ERR_IMAGE_REJECTED) << result;
    }
}

TEST(extract_test, missing_context_and_arguments_are_refused)
{
    RowImage img(32, 32, 128);
    auto out = std::make_unique<AlgTemplate>();
    // No default context exists until alg_init.
    EXPECT_EQ(extract(img, out.get(), nullptr), ALG_ERR_NO_CONTEXT);
    // The resolution of 1 is invalid too, but the missing context is reported.
    EXPECT_EQ(extract(img, out.get(), nullptr, 1), ALG_ERR_NO_CONTEXT); // context comes first

    Context ctx = make_context();
    EXPECT_EQ(alg_extract(32, 32, nullptr, 500, out.get(), ctx.get()), ALG_ERR_NULL_ARG);
    EXPECT_EQ(alg_extract(32, 32, img.rows(), 500, nullptr, ctx.get()), ALG_ERR_NULL_ARG);
    // One null entry among the 32 row pointers is enough for a refusal, so the row table is
    // checked as well as the pointer to it.
    img.rows()[5] = nullptr;
    EXPECT_EQ(alg_extract(32, 32, img.rows(), 500, out.get(), ctx.get()), ALG_ERR_NULL_ARG);
}

TEST(extract_test, nil_context_uses_the_default_context)
{
    // alg_init returns the earlier count, so any value from 0 up is success.
    ASSERT_GE(alg_init(), 0);
    RowImage a = crop(impression(0, 0), 128, 128), b = a;
    // make_unique zeroes both records. The whole-record comparison at the end depends on that,
    // because extraction leaves entries beyond the counts as it found them.
    auto with_default = std::make_unique<AlgTemplate>();
    auto with_own = std::make_unique<AlgTemplate>();
    Context ctx = make_context();
    int r1 = extract(a, with_default.get(), nullptr);
    int r2 = extract(b, with_own.get(), ctx.get());
    // Balances alg_init before the checks. A default context left open would break the tests that
    // expect ALG_ERR_NO_CONTEXT.
    alg_close();
    EXPECT_EQ(r1, r2);
    EXPECT_EQ(memcmp(with_default.get(), with_own.get(), sizeof(AlgTemplate)), 0);
}

TEST(extract_test, generated_impressions_give_masked_binary_rows_and_valid_minutiae)
{
    Context ctx = make_context();
    for (int f = 0; f < 3; ++f)
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(::testing::Message() << "finger " << f << " impression " << i);
            const Impression &imp = impression(f, i);
            RowImage img = image_of(imp);
            auto out = std::make_unique<AlgTemplate>();
            ASSERT_EQ(extract(img, out.get(), ctx.get()), ALG_OK);

            int grey = 0, dark_outside = 0;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < img.width(); ++x) {
                    uint8_t v = img.at(x, y);
                    // Adds the truth value, so grey counts the pixels that are neither 0 nor 255.
                    // Counting and checking once after the loop avoids one failure message per
                    // pixel.
                    grey += v != 0 && v != 255;
                    dark_outside += v == 0 && far_outside(imp, x, y);
                }
            EXPECT_EQ(grey, 0) << "pixels other than 0 and 255";
            EXPECT_EQ(dark_outside, 0) << "ridge pixels well outside the finger";

            EXPECT_GT(out->minutia_count, 10);
            EXPECT_LE(out->minutia_count, ALG_MAX_MINUTIAE);
            for (int k = 0; k < out->minutia_count; ++k) {
                SCOPED_TRACE(k);
                int x = out->minutia_x[k], y = out->minutia_y[k];
                // Minutiae keep 10 pixels away from each image edge; the random image test holds
                // small images to the same rule.
                EXPECT_TRUE(x >= 10 && x < img.width() - 10 && y >= 10 && y < img.height() - 10);
                EXPECT_TRUE(near_contact(imp, x, y)) << x << "," << y;
                // A full turn has 240 units of 1.5 degrees, so 239 is the largest direction.
                EXPECT_TRUE(out->minutia_dir[k] >= 0 && out->minutia_dir[k] < 240);
                EXPECT_TRUE(out->minutia_type[k] == 0 || out->minutia_type[k] == 1);
                EXPECT_TRUE(out->minutia_dev[k] >= 0 && out->minutia_dev[k] <= 255);
            }
            // Only whole blocks of 16 pixels are counted; a remainder at the right or bottom edge
            // adds no block.
            EXPECT_EQ(out->map_width, img.width() / 16);
            EXPECT_EQ(out->map_height, img.height() / 16);
        }
}

TEST(extract_test, blank_area_beside_a_print_comes_back_white)
{
    // An impression with its right half replaced by flat grey: the grey
    // half is outside the fingerprint area and all white afterwards.
    Context ctx = make_context();
    // The left half keeps the print, so the image has a real fingerprint area to tell apart from
    // the flat half.
    RowImage img = image_of(impression(1, 0));
    for (int y = 0; y < img.height(); ++y)
        for (int x = img.width() / 2; x < img.width(); ++x)
            img.at(x, y) = 140;
    auto out = std::make_unique<AlgTemplate>();
    int result = extract(img, out.get(), ctx.get());
    EXPECT_TRUE(result == ALG_OK || result == ALG_ERR_IMAGE_REJECTED) << result;
    int dark = 0;
    for (int y = 0; y < img.height(); ++y)
        for (int x = img.width() / 2 + 24; x < img.width(); ++x)
            dark += img.at(x, y) != 255;
    EXPECT_EQ(dark, 0);
    for (int k = 0; k < out->minutia_count; ++k)
        EXPECT_LT(out->minutia_x[k], img.width() / 2) << k;
}

TEST(extract_test, blank_image_is_rejected_with_quality_255_and_no_minutiae)
{
    static const uint8_t FILLS[] = {0, 128, 255};
    for (uint8_t fill : FILLS) {
        SCOPED_TRACE((int)fill);
        // Even the most lenient limit accepts only quality values below 255.
        Context ctx = make_context();
        ASSERT_EQ(alg_set_param(10000, 255, ctx.get()), ALG_OK);
        RowImage img(120, 100, fill);
        // The filler makes both counts nonzero beforehand, so the zeros below must have been
        // written by the call although it returns an error.
        auto out = poisoned_template(0x3C);
        EXPECT_EQ(extract(img, out.get(), ctx.get()), ALG_ERR_IMAGE_REJECTED);
        EXPECT_EQ(out->minutia_count, 0);
        EXPECT_EQ(out->singular_count, 0);
        // The rows are rewritten on rejection too: even the fill of 0 comes back as 255
        // throughout.
        EXPECT_EQ(img.pixels(), std::vector<uint8_t>(120 * 100, 255));
    }
}

TEST(extract_test, rejected_image_still_gives_the_whole_template)
{
    Context lenient = make_context(), strict = make_context();
    // The quality value must be below the limit, and no value is below 0, so this context rejects
    // any image.
    ASSERT_EQ(alg_set_param(10000, 0, strict.get()), ALG_OK);
    RowImage a = image_of(impression(2, 0)), b = a;
    auto accepted = std::make_unique<AlgTemplate>();
    auto rejected = std::make_unique<AlgTemplate>();
    EXPECT_EQ(extract(a, accepted.get(), lenient.get()), ALG_OK);
    EXPECT_EQ(extract(b, rejected.get(), strict.get()), ALG_ERR_IMAGE_REJECTED);
    EXPECT_GT(rejected->minutia_count, 0);
    // The two contexts differ only in the limit, so equal records and equal rows show that the
    // verdict affects the return code alone. The comparison of whole records needs both to start
    // zeroed.
    EXPECT_EQ(memcmp(accepted.get(), rejected.get(), sizeof(AlgTemplate)), 0);
    EXPECT_EQ(a.pixels(), b.pixels());
}

TEST(extract_test, contrast_test_needs_the_input_copy)
{
    // A print whose right half is faded to a tenth of its contrast: the
    // contrast stretch still finds ridges there, and only the contrast test
    // (on the untouched input, kept when 10019 is on) removes their
    // minutiae. With 10019 off there is one image fewer (one allocation)
    // and no contrast windows either (one allocation each).
    Context with_copy = make_context(), without_copy = make_context();
    ASSERT_EQ(alg_set_param(10019, 0, without_copy.get()), ALG_OK);
    RowImage a = image_of(impression(1, 1));
    for (int y = 0; y < a.height(); ++y)
        for (int x = a.width() / 2 + 1; x < a.width(); ++x)
            a.at(x, y) = (uint8_t)(160 + (a.at(x, y) - 160) / 10);
    // The copy is taken after fading and before the first extraction, so both contexts see the
    // same input.
    RowImage b = a;
    auto filtered = std::make_unique<AlgTemplate>();
    auto unfiltered = std::make_unique<AlgTemplate>();
    long start = alg_alloc_count();
    ASSERT_EQ(extract(a, filtered.get(), with_copy.get()), ALG_OK);
    long with_count = alg_alloc_count() - start;
    start = alg_alloc_count();
    ASSERT_EQ(extract(b, unfiltered.get(), without_copy.get()), ALG_OK);
    long without_count = alg_alloc_count() - start;
    // One allocation for the kept input image plus two contrast windows with one allocation each,
    // 3 in total. A stage that allocates differently depending on 10019 changes this number.
    EXPECT_EQ(with_count - without_count, 1 + 2 * 1);

    auto in_faded_half = [&](const AlgTemplate &t) {
        int n = 0;
        // Counts from 10 pixels beyond the seam, because the step between the full and the faded
        // half may itself give minutiae.
        for (int k = 0; k < t.minutia_count; ++k)
            n += t.minutia_x[k] > a.width() / 2 + 10;
        return n;
    };
    EXPECT_EQ(in_faded_half(*filtered), 0);
    EXPECT_GT(in_faded_half(*unfiltered), 0);
    // The test only removes: every minutia kept with it is found without it.
    int k = 0;
    for (int i = 0; i < filtered->minutia_count; ++i) {
        while (k < unfiltered->minutia_count && (unfiltered->minutia_x[k] != filtered->minutia_x[i] ||
                                                 unfiltered->minutia_y[k] != filtered->minutia_y[i]))
            ++k;
        // This has to stop the test, since k would otherwise index past the used entries in the
        // next check.
        ASSERT_LT(k, unfiltered->minutia_count) << "minutia " << i << " appeared";
        EXPECT_EQ(unfiltered->minutia_dir[k], filtered->minutia_dir[i]);
    }
}

TEST(extract_test, same_input_gives_same_output)
{
    Context ctx = make_context();
    RowImage a = image_of(impression(0, 1)), b = a;
    // Both records start with the same filler, so the comparisons do not depend on what the memory
    // held before.
    auto first = poisoned_template(0x11), second = poisoned_template(0x11);
    EXPECT_EQ(extract(a, first.get(), ctx.get()), extract(b, second.get(), ctx.get()));
    EXPECT_EQ(a.pixels(), b.pixels());
    // Only the used entries are compared: the rest is the caller's.
    ASSERT_EQ(first->minutia_count, second->minutia_count);
    for (int k = 0; k < first->minutia_count; ++k) {
        EXPECT_EQ(first->minutia_x[k], second->minutia_x[k]);
        EXPECT_EQ(first->minutia_y[k], second->minutia_y[k]);
        EXPECT_EQ(first->minutia_dir[k], second->minutia_dir[k]);
        EXPECT_EQ(first->minutia_type[k], second->minutia_type[k]);
        EXPECT_EQ(first->minutia_dev[k], second->minutia_dev[k]);
    }
    EXPECT_EQ(first->density, second->density);
    EXPECT_EQ(first->singular_count, second->singular_count);
    // Unlike the minutia arrays, the map can be compared as a whole, because extraction writes it
    // beyond the used corner too.
    EXPECT_EQ(memcmp(first->block_map, second->block_map, sizeof first->block_map), 0);
}

TEST(extract_test, alg_extract_writes_the_whole_block_map)
{
    // A caller's record full of 200 (no valid block value): every byte
    // beyond the used corner becomes 255, none of the corner stays 200.
    Context ctx = make_context();
    RowImage img = image_of(impression(0, 0));
    auto out = poisoned_template(200);
    ASSERT_EQ(extract(img, out.get(), ctx.get()), ALG_OK);
    // The limits between used corner and rest come from these two values, so the test stops here
    // if they are wrong.
    ASSERT_EQ(out->map_width, 20);
    ASSERT_EQ(out->map_height, 22);
    int stale = 0, not_none = 0;
    for (int r = 0; r < ALG_MAX_MAP; ++r)
        for (int c = 0; c < ALG_MAX_MAP; ++c) {
            uint8_t v = out->block_map[r][c];
            // Inside the used corner only a leftover 200 is an error, as any real block value is
            // allowed there; outside it the value must be ALG_BLOCK_NONE.
            if (r < out->map_height && c < out->map_width)
                stale += v == 200;
            else
                not_none += v != ALG_BLOCK_NONE;
        }
    EXPECT_EQ(stale, 0);
    EXPECT_EQ(not_none, 0);
}

// An image of concentric rings with a ridge period of about 9 pixels.
RowImage rings(int width, int height)
{
    RowImage img(width, height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The centre lies a third across and halfway down, so the ring pattern is not
            // symmetric from left to right.
            double r = std::sqrt((double)(x - width / 3) * (x - width / 3) +
                                 (double)(y - height / 2) * (y - height / 2));
            // The cosine swings by 100 around 128, so the values run from 28 to 228 and fit a byte
            // without clamping.
            img.at(x, y) = (uint8_t)(128 + 100 * std::cos(r * 2 * 3.14159265358979 / 9));
        }
    return img;
}

TEST(extract_test, extract_alg_template_presets_the_map_of_a_500_x_520_image)
{
    Context ctx = make_context();
    RowImage grey = rings(500, 520);
    TImagePoints points;
    // The image object needs its storage before rows are copied in, so a failed resize ends the
    // test.
    ASSERT_TRUE(points.Resize(500, 520));
    for (int y = 0; y < 520; ++y)
        memcpy(points[y], grey.rows()[y], 500);
    auto out = poisoned_template(200);
    int result = ExtractAlgTemplate(500, 520, points, 500, out.get(), ctx.get());
    EXPECT_TRUE(result == ALG_OK || result == ALG_ERR_IMAGE_REJECTED) << result;
    // Whole blocks only: 500 / 16 = 31 and 520 / 16 = 32, with the remaining 4 and 8 pixels left
    // out of the map.
    EXPECT_EQ(out->map_width, 31);
    EXPECT_EQ(out->map_height, 32);
    int not_none = 0;
    // Counts entries that lie below row 31 or to the right of column 30 and are not
    // ALG_BLOCK_NONE. The record started full of 200, so an entry that was not preset is found.
    for (int r = 0; r < ALG_MAX_MAP; ++r)
        for (int c = 0; c < ALG_MAX_MAP; ++c)
            not_none += (r >= 32 || c >= 31) && out->block_map[r][c] != ALG_BLOCK_NONE;
    EXPECT_EQ(not_none, 0);
    // The binary result is written back into the image object that was passed in, just as
    // alg_extract does with its rows.
    for (int y = 0; y < 520; ++y)
        for (int x = 0; x < 500; ++x)
            ASSERT_TRUE(points[y][x] == 0 || points[y][x] == 255);
}

TEST(extract_test, extract_alg_template_checks_the_request_after_presetting_the_map)
{
    Context ctx = make_context();
    TImagePoints points;
    ASSERT_TRUE(points.Resize(40, 30));
    // The last two cases ask for 41 x 30 and 40 x 31, sizes that alg_extract would accept by
    // themselves. They are refused because the image object holds only 40 x 30.
    static const struct {
        const char *label;
        int width, height, dpi, expected;
    } CASES[] = {
        {"bad resolution", 40, 30, 20, ALG_ERR_BAD_DPI},
        {"bad size", 40, 12, 500, ALG_ERR_BAD_SIZE},
        {"more rows than the image holds", 40, 31, 500, ALG_ERR_BAD_SIZE},
        {"more columns than the image holds", 41, 30, 500, ALG_ERR_BAD_SIZE},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        auto out = poisoned_template(200);
        EXPECT_EQ(ExtractAlgTemplate(c.width, c.height, points, c.dpi, out.get(), ctx.get()), c.expected);
        // The map is already reset when the request is refused, unlike alg_extract, which leaves
        // the record untouched on a bad size or resolution. The first and the last entry stand for
        // the whole map.
        EXPECT_EQ(out->block_map[0][0], ALG_BLOCK_NONE);
        EXPECT_EQ(out->block_map[127][127], ALG_BLOCK_NONE);
        // The filler byte 200 is 0xC8, so an untouched 32-bit count reads as 0xC8C8C8C8.
        EXPECT_EQ(out->minutia_count, (int32_t)0xC8C8C8C8) << "only the map is preset";
    }
    EXPECT_EQ(ExtractAlgTemplate(40, 30, points, 500, nullptr, ctx.get()), ALG_ERR_NULL_ARG);
}

TEST(extract_test, smallest_and_largest_images_work)
{
    static const struct {
        int side, map;
    } CASES[] = {{16, 1}, {2048, 128}};
    Context ctx = make_context();
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.side);
        RowImage img = rings(c.side, c.side);
        auto out = poisoned_template(200);
        int result = extract(img, out.get(), ctx.get());
        EXPECT_TRUE(result == ALG_OK || result == ALG_ERR_IMAGE_REJECTED) << result;
        // The map size is expected for either verdict, since a rejected image gets its template
        // too.
        EXPECT_EQ(out->map_width, c.map);
        EXPECT_EQ(out->map_height, c.map);
        EXPECT_LE(out->minutia_count, ALG_MAX_MINUTIAE);
        int grey = 0;
        for (uint8_t v : img.pixels())
            grey += v != 0 && v != 255;
        EXPECT_EQ(grey, 0);
    }
}

// 1 when blocks are left that nothing points to. Only the sanitizer build
// can tell (it runs these tests too); elsewhere 0.
int leaks_found()
{
#if defined(__SANITIZE_ADDRESS__)
    // The recoverable check reports leaks and lets the process go on, so the result can be used in
    // an ordinary expectation and the check can run more than once.
    return __lsan_do_recoverable_leak_check();
#else
    return 0;
#endif
}

TEST(extract_test, random_images_of_small_sizes_keep_the_invariants)
{
    // Noise, stripes and blobs at odd small sizes: every stage meets the
    // image edges and empty or tiny fingerprint areas.
    Context ctx = make_context();
    // The fixed seed gives the same 40 images on each run, so a failing trial can be repeated.
    // Adding or reordering calls of rng changes the images of later trials.
    Rng rng(2024);
    for (int trial = 0; trial < 40; ++trial) {
        int w = rng.uniform(16, 90), h = rng.uniform(16, 90);
        SCOPED_TRACE(::testing::Message() << "trial " << trial << ": " << w << " x " << h);
        RowImage img(w, h, 0);
        // The trials take turns: noise for 0, slanted stripes for 1, blobs for 2. These values are
        // drawn for each trial, even where the kind does not use them, as with noise.
        int kind = trial % 3, period = rng.uniform(5, 14), amplitude = rng.uniform(0, 120);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int v = 128;
                if (kind == 0)
                    v = rng.uniform(0, 255);
                else if (kind == 1)
                    v = 128 + (((x + y / 2) / period) % 2 ? amplitude : -amplitude);
                else
                    v = ((x / period + y / period) % 3 == 0) ? 20 : 230;
                // The jitter can push a value past the byte range, for example 255 + 10 = 265, so
                // it is clamped before the cast would wrap it to 9.
                img.at(x, y) = (uint8_t)std::clamp(v + rng.uniform(-10, 10), 0, 255);
            }
        auto out = poisoned_template(0x77);
        int result = extract(img, out.get(), ctx.get());
        ASSERT_TRUE(result == ALG_OK || result == ALG_ERR_IMAGE_REJECTED) << result;
        for (uint8_t v : img.pixels())
            ASSERT_TRUE(v == 0 || v == 255);
        // The counts have to be known to lie within the array limits before the loop below uses
        // them as a bound.
        ASSERT_GE(out->minutia_count, 0);
        ASSERT_LE(out->minutia_count, ALG_MAX_MINUTIAE);
        ASSERT_GE(out->singular_count, 0);
        ASSERT_LE(out->singular_count, ALG_MAX_SINGULAR);
        for (int k = 0; k < out->minutia_count; ++k) {
            // For widths up to 20 no x can satisfy this: with w = 16 it would need 10 <= x < 6.
            // Such images must therefore come back without minutiae.
            ASSERT_TRUE(out->minutia_x[k] >= 10 && out->minutia_x[k] < w - 10);
            ASSERT_TRUE(out->minutia_y[k] >= 10 && out->minutia_y[k] < h - 10);
            ASSERT_TRUE(out->minutia_dir[k] >= 0 && out->minutia_dir[k] < 240);
        }
        EXPECT_EQ(out->map_width, w / 16);
        EXPECT_EQ(out->map_height, h / 16);
    }
}

TEST(extract_test, failed_allocation_gives_no_memory_and_frees_everything)
{
    // Every allocation of one extraction in turn fails; each gives
    // ALG_ERR_NO_MEMORY and an empty template, and leaves nothing allocated.
    Context ctx = make_context();
    // The crop is small because the extraction is repeated once per allocation. It stays const as
    // the clean copy, since each run overwrites img.
    const RowImage source = crop(impression(0, 0), 48, 48);
    RowImage img = source;
    auto reference = std::make_unique<AlgTemplate>();
    long before = alg_alloc_count();
    // A run without failures gives the number of allocations to go through, along with the result
    // and template that the last run must reproduce.
    int expected = extract(img, reference.get(), ctx.get());
    long needed = alg_alloc_count() - before;
    ASSERT_GT(needed, 3); // the work, direction and input-copy images, and more
    ASSERT_TRUE(expected == ALG_OK || expected == ALG_ERR_IMAGE_REJECTED);

    auto out = std::make_unique<AlgTemplate>();
    int wrong = 0, not_empty = 0;
    for (long n = 0; n < needed; ++n) {
        img = source;
        // Counts of 5 are put back before each run, so finding 0 afterwards proves that this
        // failed call cleared them and not an earlier one.
        out->minutia_count = out->singular_count = 5;
        // The first n allocations succeed and the next one fails, so n from 0 to needed - 1 hits
        // each allocation of the run once.
        alg_alloc_fail_after(n);
        int result = extract(img, out.get(), ctx.get());
        alg_alloc_fail_after(-1);
        // Failures are tallied and checked after the loop, which keeps the output to one message
        // however many positions go wrong.
        wrong += result != ALG_ERR_NO_MEMORY;
        not_empty += out->minutia_count != 0 || out->singular_count != 0 || out->map_width != 0;
    }
    // Run once after all the failing runs, so a leak on any of their error paths is caught here,
    // though without naming the allocation that failed.
    EXPECT_EQ(leaks_found(), 0) << "blocks left allocated";
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(not_empty, 0);

    img = source;
    // The counterpart to the loop: with exactly the needed number allowed, the run must succeed.
    // If it asked for one more, the count above would have been too small and the loop would have
    // missed a position.
    alg_alloc_fail_after(needed);
    int result = extract(img, out.get(), ctx.get());
    alg_alloc_fail_after(-1);
    EXPECT_EQ(result, expected);
    EXPECT_EQ(out->minutia_count, reference->minutia_count);
}

// Settings that switch the optional stages on: the tuning profiles, and
// the flags no profile sets.
struct Settings {
    // A profile of 0 means that no preset is applied. The pairs in raw are code and value, written
    // one by one after the profile.
    const char *label;
    int profile;
    std::vector<std::pair<int, int32_t>> raw;
};

const std::vector<Settings> &optional_stage_settings()
{
    static const std::vector<Settings> SETTINGS = {
        {"profile 200: squared orientation, border fill, gradient and level smoothing", 200, {}},
        {"profile 600", 600, {}},
        {"profile 900: third mean", 900, {}},
        {"profile 1100: grown mask", 1100, {}},
        {"local-mean binarisation, level smoothing only", 0, {{10001, 0}, {10016, 3}}},
        {"everything on",
         0,
         {{10012, 1}, {10015, 2}, {10016, 3}, {10034, 1}, {10035, 1}, {10036, 1}, {10037, 1}}},
    };
    // Both tests of optional stages walk this table, so a new entry is covered by the invariants
    // and by the allocation failures alike.
    return SETTINGS;
}

Context context_for(const Settings &s)
{
    Context ctx = make_context();
    if (s.profile) {
        EXPECT_EQ(alg_set_param(ALG_PARAM_PROFILE, s.profile, ctx.get()), ALG_OK);
    }
    // The single settings must follow the profile, because a preset writes many of the same fields
    // and would undo them.
    for (const auto &p : s.raw)
        EXPECT_EQ(alg_set_param(p.first, p.second, ctx.get()), ALG_OK) << p.first;
    return ctx;
}

TEST(extract_test, optional_stages_keep_the_invariants)
{
    // The same impression is used for all settings, so differences between the cases come from the
    // stages alone.
    const Impression &imp = impression(2, 1);
    for (const Settings &s : optional_stage_settings()) {
        SCOPED_TRACE(s.label);
        Context ctx = context_for(s);
        RowImage img = image_of(imp);
        auto out = std::make_unique<AlgTemplate>();
        int result = extract(img, out.get(), ctx.get());
        EXPECT_TRUE(result == ALG_OK || result == ALG_ERR_IMAGE_REJECTED) << result;
        int grey = 0, dark_outside = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) {
                uint8_t v = img.at(x, y);
                grey += v != 0 && v != 255;
                dark_outside += v == 0 && far_outside(imp, x, y);
            }
        EXPECT_EQ(grey, 0);
        EXPECT_EQ(dark_outside, 0);
        // Keeps the loop below from passing on an empty template.
        EXPECT_GT(out->minutia_count, 0);
        for (int k = 0; k < out->minutia_count; ++k) {
            int x = out->minutia_x[k], y = out->minutia_y[k];
            EXPECT_TRUE(x >= 10 && x < img.width() - 10 && y >= 10 && y < img.height() - 10) << k;
            EXPECT_TRUE(out->minutia_dir[k] >= 0 && out->minutia_dir[k] < 240) << k;
        }
    }
}

TEST(extract_test, failed_allocation_in_optional_stages_gives_no_memory)
{
    const RowImage source = crop(impression(0, 0), 48, 48);
    for (const Settings &s : optional_stage_settings()) {
        SCOPED_TRACE(s.label);
        // One context serves all runs of an entry, the failing ones included, so the last run also
        // shows that a failed extraction leaves the context usable.
        Context ctx = context_for(s);
        RowImage img = source;
        auto out = std::make_unique<AlgTemplate>();
        long before = alg_alloc_count();
        int expected = extract(img, out.get(), ctx.get());
        // Measured anew for each entry, because the number of allocations depends on the stages
        // that are switched on.
        long needed = alg_alloc_count() - before;
        int wrong = 0;
        for (long n = 0; n < needed; ++n) {
            img = source;
            alg_alloc_fail_after(n);
            int result = extract(img, out.get(), ctx.get());
            alg_alloc_fail_after(-1);
            wrong += result != ALG_ERR_NO_MEMORY;
        }
        EXPECT_EQ(wrong, 0);
        img = source;
        alg_alloc_fail_after(needed);
        // With exactly the measured number of allocations allowed, the result must equal that of
        // the undisturbed run.
        EXPECT_EQ(extract(img, out.get(), ctx.get()), expected);
        alg_alloc_fail_after(-1);
    }
    EXPECT_EQ(leaks_found(), 0) << "blocks left allocated";
}

// Greedy one-to-one matching of found minutiae to the truth, nearest first
// within 8 pixels: pairs of (found index, truth index).
std::vector<std::pair<int, int>> matched_minutiae(const AlgTemplate &found,
                                                  const std::vector<TruthMinutia> &truth)
{
    struct Pair {
        // The squared distance in pixels, the index of the found minutia and the index of the true
        // one.
        int d2, k, j;
    };
    std::vector<Pair> pairs;
    for (int k = 0; k < found.minutia_count; ++k)
        for (size_t j = 0; j < truth.size(); ++j) {
            int dx = found.minutia_x[k] - truth[j].x, dy = found.minutia_y[k] - truth[j].y;
            // Compares squares to stay in integers: 64 is 8 x 8, so an offset of (5, 6) with 61 is
            // near enough and (6, 6) with 72 is not.
            if (dx * dx + dy * dy <= 64)
                pairs.push_back({dx * dx + dy * dy, k, (int)j});
        }
    // The stable sort keeps pairs of equal distance in the order of their indexes, so ties are
    // settled the same way on every library.
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair &a, const Pair &b) { return a.d2 < b.d2; });
    std::vector<bool> used_found((size_t)found.minutia_count), used_truth(truth.size());
    std::vector<std::pair<int, int>> matched;
    for (const Pair &p : pairs)
        if (!used_found[(size_t)p.k] && !used_truth[(size_t)p.j]) {
            // Marking both sides makes the matching one-to-one. If two found minutiae lie 3 and 5
            // pixels from the same true one, the nearer takes it, and the other needs a different
            // partner or stays unmatched.
            used_found[(size_t)p.k] = used_truth[(size_t)p.j] = true;
            matched.emplace_back(p.k, p.j);
        }
    return matched;
}

TEST(extract_test, minutiae_recall_and_precision_against_ground_truth)
{
    // Regression guard, measured on these 12 impressions when written:
    // recall 0.892 and precision 0.773 (499 true minutiae, 576 found, 445
    // matched), the same natively and in the win32 build; of the matched
    // minutiae 92% point within 16 units (24 degrees) of the true direction
    // and 92% have the true type (most of the others are the ending /
    // bifurcation duality, pointing the opposite way). A change that loses
    // several points in any of them deserves a look.
    Context ctx = make_context();
    // The totals are pooled over all impressions, so one with many minutiae weighs more than one
    // with few, and a single poor impression can be offset by the others.
    int truth = 0, found = 0, matched = 0, same_direction = 0, same_type = 0;
    for (int f = 0; f < 6; ++f)
        for (int i = 0; i < 2; ++i) {
            const Impression &imp = impression(f, i);
            RowImage img = image_of(imp);
            auto out = std::make_unique<AlgTemplate>();
            // The verdict is ignored on purpose: a rejected image still gets its whole template,
            // and its minutiae count here as well.
            extract(img, out.get(), ctx.get());
            truth += (int)imp.minutiae.size();
            found += out->minutia_count;
            for (const auto &m : matched_minutiae(*out, imp.minutiae)) {
                const TruthMinutia &t = imp.minutiae[(size_t)m.second];
                ++matched;
                // The direction counts as the same up to and including 16 units, so the share is
                // taken over matched minutiae only and says nothing about the missed ones.
                same_direction += direction_difference(out->minutia_dir[m.first], t.dir) <= 16;
                same_type += out->minutia_type[m.first] == t.type;
            }
        }
    double recall = (double)matched / truth, precision = (double)matched / found;
    double direction_agreement = (double)same_direction / matched;
    double type_agreement = (double)same_type / matched;
    // Puts the figures into the test report too, so that a slow decline can be followed while the
    // limits below still hold.
    RecordProperty("recall", std::to_string(recall));
    RecordProperty("precision", std::to_string(precision));
    std::printf("minutiae: %d truth, %d found, %d matched: recall %.3f, precision %.3f; "
                "direction within 16: %.3f, same type: %.3f\n",
                truth, found, matched, recall, precision, direction_agreement, type_agreement);
    // The limits leave some room under the measured values. With 499 true minutiae, 0.85 needs at
    // least 425 matches, 20 fewer than the 445 measured; with 576 found, 0.73 needs at least 421.
    EXPECT_GE(recall, 0.85);
    EXPECT_GE(precision, 0.73);
    EXPECT_GE(direction_agreement, 0.88);
    EXPECT_GE(type_agreement, 0.87);
}

} // namespace
