// Golden hashes of the whole extraction: the masked binary rows and the
// template alg_extract leaves on generated impressions (normal, dry, wet and
// partial ones, a 512 x 512 canvas, an odd-sized crop) and under the tuning
// profiles that switch optional stages on. Extraction is bit-exact integer
// work, so these values hold on every build; they change only on purpose,
// when a stage's output is meant to change.
#include "alg.h"

#include "context_holder.h"
#include "feature_sets.h"
#include "fingerprint_generator.h"
#include "row_image.h"

#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

namespace
{

using namespace xq::test;

// Impression i of generated finger f (database seed 1).
const Impression &impression(int finger, int index)
{
    return cached_impression(1, finger, index);
}

// The impression on a width x height canvas of its background grey, its
// centre on the canvas centre (cropped where the canvas is smaller).
RowImage placed(const Impression &imp, int width, int height)
{
    RowImage img(width, height, imp.pixels[0]);
    int x0 = (width - imp.width) / 2, y0 = (height - imp.height) / 2;
    for (int y = 0; y < imp.height; ++y)
        for (int x = 0; x < imp.width; ++x) {
            int cx = x0 + x, cy = y0 + y;
            if (cx >= 0 && cy >= 0 && cx < width && cy < height)
                img.at(cx, cy) = imp.pixels[(size_t)y * imp.width + x];
        }
    return img;
}

uint64_t hash_of(const void *data, size_t size, uint64_t h)
{
    return fnv1a64(static_cast<const uint8_t *>(data), size, h);
}

// The meaningful fields of a template, in record order.
uint64_t template_hash(const AlgTemplate &t)
{
    uint64_t h = hash_of(&t.density, sizeof t.density, 0xcbf29ce484222325ull);
    h = hash_of(&t.minutia_count, sizeof t.minutia_count, h);
    const size_t m = (size_t)t.minutia_count * sizeof(int32_t);
    h = hash_of(t.minutia_x, m, h);
    h = hash_of(t.minutia_y, m, h);
    h = hash_of(t.minutia_dir, m, h);
    h = hash_of(t.minutia_type, m, h);
    h = hash_of(t.minutia_dev, m, h);
    h = hash_of(&t.singular_count, sizeof t.singular_count, h);
    const size_t s = (size_t)t.singular_count * sizeof(int32_t);
    h = hash_of(t.singular_x, s, h);
    h = hash_of(t.singular_y, s, h);
    h = hash_of(t.singular_dir, s, h);
    h = hash_of(t.singular_kind, s, h);
    h = hash_of(&t.map_width, sizeof t.map_width, h);
    h = hash_of(&t.map_height, sizeof t.map_height, h);
    for (int y = 0; y < t.map_height; ++y)
        h = hash_of(t.block_map[y], (size_t)t.map_width, h);
    return h;
}

struct Golden {
    const char *label;
    int finger, index; // impression of database seed 1
    int width, height; // canvas
    int profile;       // tuning profile of the context
    int result;        // alg_extract's result
    uint64_t rows_hash, template_hash;
};

// Recorded from the extraction as first built; the sanity figures of each
// case are in the test below.
static const Golden GOLDEN[] = {
    {"normal, careful placement", 0, 0, 328, 356, 0, 0, 0x6a5709e85ccbcc45ull, 0x6ea7e5c0eff0a5cfull},
    {"dry skin", 0, 2, 328, 356, 0, 0, 0xc16d296c027129fbull, 0xefb42b2233257b57ull},
    {"wet skin, small contact", 1, 2, 328, 356, 0, 0, 0xbfdf52e74537d3d3ull, 0x515ee71031626442ull},
    {"partial contact", 0, 5, 328, 356, 0, 0, 0x9d69b1f479740e13ull, 0x8da6c111227d893aull},
    {"512 x 512 canvas", 1, 1, 512, 512, 0, 0, 0x55493989f8c6ef79ull, 0xb50fd9203d14dcc6ull},
    {"odd-sized crop", 2, 3, 203, 149, 0, 0, 0x32dcd92be0a6e9eeull, 0xab38f0ff676dade2ull},
    {"profile 200: squared orientation, fill", 2, 1, 328, 356, 200, 0, 0x42cfdc00251c867full,
     0x4b2395a94c51feaaull},
    {"profile 300", 2, 1, 328, 356, 300, 0, 0x2aecea29370ef622ull, 0xe733d7a969590383ull},
    {"profile 600: no facing pairs", 2, 1, 328, 356, 600, 0, 0xa0a55472eaceff13ull, 0x8338b114f8f7db24ull},
    {"profile 700", 2, 1, 328, 356, 700, 0, 0x519189a736ed1de4ull, 0x2b788f27027bad91ull},
    {"profile 900: third mean", 2, 1, 328, 356, 900, 0, 0x34a3b98ae06dde73ull, 0xb6139dcbf26f63b2ull},
    {"profile 1000", 2, 1, 328, 356, 1000, 0, 0x18b1ac9c2571c64bull, 0x03e23a438d773c64ull},
    {"profile 1100: mask smoothing", 2, 1, 328, 356, 1100, 0, 0xf72313e38bade332ull, 0x2c8dc83b735b357bull},
};

TEST(extract_golden_test, rows_and_template_match_the_recorded_hashes)
{
    for (const Golden &g : GOLDEN) {
        SCOPED_TRACE(g.label);
        Context ctx = make_context();
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(alg_set_param(ALG_PARAM_PROFILE, g.profile, ctx.get()), ALG_OK);
        RowImage img = placed(impression(g.finger, g.index), g.width, g.height);
        auto out = poisoned_template(0xa5);
        int result = alg_extract(img.width(), img.height(), img.rows(), 500, out.get(), ctx.get());
        const std::vector<uint8_t> pixels = img.pixels();
        const uint64_t rows = hash_of(pixels.data(), pixels.size(), 0xcbf29ce484222325ull);
        const uint64_t features = template_hash(*out);
        // Not a weak fixture: each case yields a real template.
        EXPECT_GT(out->minutia_count, 5);
        EXPECT_GT(out->map_width, 0);
        EXPECT_EQ(result, g.result);
        EXPECT_EQ(rows, g.rows_hash) << std::hex << "0x" << rows;
        EXPECT_EQ(features, g.template_hash) << std::hex << "0x" << features;
        if (rows != g.rows_hash || features != g.template_hash || result != g.result)
            printf("    {\"%s\", %d, %d, %d, %d, %d, %d, 0x%016" PRIx64 "ull, 0x%016" PRIx64 "ull},\n",
                   g.label, g.finger, g.index, g.width, g.height, g.profile, result, rows, features);
    }
}

} // namespace
