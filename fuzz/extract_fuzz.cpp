// Fuzzes the extraction with images of any size from 16 to 256 pixels a
// side, any content and every tuning profile. Each row is a heap block of
// exactly the image width (a RowImage), so AddressSanitizer sees any read or
// write past a row end; the stages that take sixteen pixels at a time meet every row
// width and tail length here. Whatever the image, the extraction must give
// one of its documented results, a binary image, and minutiae inside the
// image.
//
// Input: width byte, height byte, profile byte, resolution byte, then the
// pixels row by row (repeated when the input is shorter than the image).
//
// With XQ_FUZZ_WRITE_SEEDS=<folder> set, LLVMFuzzerInitialize writes crops
// of generated impressions into that folder as seeds.
#include "alg.h"
#include "fuzz_check.h"
#include "fuzz_seeds.h"

#include "fingerprint_generator.h"
#include "row_image.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

const int SIDE_MIN = 16, SIDE_SPAN = 241; // sides 16 .. 256
const int PROFILES[] = {0, 100, 200, 300, 400, 500, 600, 700, 800, 810, 900, 1000, 1100};
const int PROFILE_COUNT = (int)(sizeof PROFILES / sizeof PROFILES[0]);
const int HEADER = 4;

void write_seeds(const std::string &folder)
{
    // Crops of generated impressions at a few sizes, centred, under profile 0.
    const int sides[][2] = {{16, 16}, {100, 37}, {255, 256}, {200, 200}};
    for (int n = 0; n < 4; ++n) {
        const xq::test::Impression &imp = xq::test::cached_impression(7, n, 0);
        const int w = sides[n][0], h = sides[n][1];
        std::vector<uint8_t> data = {(uint8_t)(w - SIDE_MIN), (uint8_t)(h - SIDE_MIN), 0, 250};
        const int x0 = (imp.width - w) / 2, y0 = (imp.height - h) / 2;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                data.push_back(imp.pixels[(size_t)(y0 + y) * imp.width + (x0 + x)]);
        write_seed(folder, "impression_" + std::to_string(n), data);
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    write_seeds_if_asked(write_seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < (size_t)HEADER)
        return 0;
    const int width = SIDE_MIN + data[0] % SIDE_SPAN;
    const int height = SIDE_MIN + data[1] % SIDE_SPAN;
    const int profile = PROFILES[data[2] % PROFILE_COUNT];
    const int dpi = 50 + 10 * data[3]; // 50 .. 2600
    const uint8_t *pixels = data + HEADER;
    const size_t count = size - HEADER;

    xq::test::RowImage image(width, height, 200);
    size_t next = 0;
    for (int y = 0; y < height && count; ++y)
        for (int x = 0; x < width; ++x)
            image.at(x, y) = pixels[next++ % count];

    static AlgContext *ctx = alg_context_create();
    CHECK(ctx != nullptr);
    CHECK(alg_set_param(ALG_PARAM_PROFILE, profile, ctx) == ALG_OK);
    static AlgTemplate *out = new AlgTemplate;
    const int result = alg_extract(width, height, image.rows(), dpi, out, ctx);
    CHECK(result == ALG_OK || result == ALG_ERR_IMAGE_REJECTED);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            CHECK(image.at(x, y) == 0 || image.at(x, y) == 255);
    CHECK(out->minutia_count >= 0 && out->minutia_count <= ALG_MAX_MINUTIAE);
    for (int i = 0; i < out->minutia_count; ++i) {
        CHECK(out->minutia_x[i] >= 0 && out->minutia_x[i] < width);
        CHECK(out->minutia_y[i] >= 0 && out->minutia_y[i] < height);
        CHECK(out->minutia_dir[i] >= 0 && out->minutia_dir[i] < 240);
    }
    CHECK(out->map_width >= 0 && out->map_width * ALG_BLOCK_SIZE <= width);
    CHECK(out->map_height >= 0 && out->map_height * ALG_BLOCK_SIZE <= height);
    return 0;
}
