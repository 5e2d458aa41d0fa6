// Enhancement, binarisation and oriented smoothing stages on one 328 x 356
// image (the engine's size). In-place stages get a fresh copy of their input
// each iteration; BM_copy_input is that copy alone. contrast_stretch runs at
// radius 4 and 128 to show that the cost does not depend on the radius.
#include "extraction/extract_stages.h"

#include "ridge_patterns.h"
#include "window_reference.h"

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace xq::test;

namespace
{

const int W = 328, H = 356;

// Builds the shared set of test images once: a loop pattern with noise, its two-level version, and
// made-up direction, density and level maps. The fixed seed gives every run the same pixels, so
// timings stay comparable.
struct Inputs {
    AsciiImage grey, binary, direction, density, level;
    Inputs()
        : grey(loop_pattern(W, H, 160, 150, 1.6, 9)), binary(W, H, 0), direction(W, H, 0), density(W, H, 0),
          level(W, H, 0)
    {
        Rng rng(7);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                // The sum is an int and is capped before it is narrowed to a byte; without the cap
                // 250 + 15 = 265 would wrap to 9, a dark speck in a bright area.
                grey.at(x, y) = (uint8_t)std::min(255, grey.at(x, y) + rng.uniform(0, 20));
                // Reads the grey pixel after its noise was added, so the line above must come
                // first; 128 gives 255 and 127 gives 0.
                binary.at(x, y) = grey.at(x, y) >= 128 ? 255 : 0;
                // Each 8 x 8 tile has one value, and the left 20 columns also carry the bit 0x80.
                // The value stays below 120, so it never collides with that bit: x = 19, y = 8
                // gives 2 + 1 = 3, stored as 131.
                direction.at(x, y) = (uint8_t)((x / 8 + y / 8) % 120 | (x < 20 ? 0x80 : 0));
                density.at(x, y) = (uint8_t)rng.uniform(100, 140);
                level.at(x, y) = (uint8_t)rng.uniform(0, 4);
            }
    }
};

// Shared inputs; benchmarks only read them (copies are worked on).
Inputs &inputs()
{
    // Built on the first call. Each benchmark calls inputs() before its loop, so the construction
    // is not timed.
    static Inputs in;
    return in;
}

// Writes into rows that dst already has, so both images must be W x H and the timed loops allocate
// nothing for the copy.
void copy_into(AsciiImage &src, AsciiImage &dst)
{
    image_copy(W, H, src.rows(), dst.rows());
}

void BM_copy_input(benchmark::State &state)
{
    AsciiImage work = inputs().grey;
    for (auto _ : state) {
        copy_into(inputs().grey, work);
        // Handing one copied pixel to the library keeps the compiler from dropping the copy as
        // unused work.
        benchmark::DoNotOptimize(work.rows()[0][0]);
    }
}
BENCHMARK(BM_copy_input);

void BM_mean3x3(benchmark::State &state)
{
    AsciiImage work = inputs().grey;
    for (auto _ : state) {
        // Without this copy the second iteration would smooth an image that is already smoothed,
        // and the timed input would drift from one iteration to the next.
        copy_into(inputs().grey, work);
        mean3x3(W, H, work.rows());
    }
}
BENCHMARK(BM_mean3x3);

void BM_box_mean(benchmark::State &state)
{
    AsciiImage work = inputs().grey;
    for (auto _ : state) {
        copy_into(inputs().grey, work);
        box_mean(W, H, work.rows(), (int)state.range(0));
    }
}
// Each Arg is a run of its own; state.range(0) passes the value on as the last argument of
// box_mean.
BENCHMARK(BM_box_mean)->Arg(4)->Arg(16)->Arg(128);

void BM_contrast_stretch(benchmark::State &state)
{
    AsciiImage image = inputs().grey;
    AsciiImage mean = inputs().grey;
    // Smoothed once, outside the timing, and with 4 in both runs, so the runs at 4 and 128 start
    // from the same mean image and differ only in the stretch.
    box_mean(W, H, mean.rows(), 4);
    AsciiImage work = mean;
    for (auto _ : state) {
        copy_into(mean, work);
        contrast_stretch(W, H, image.rows(), work.rows(), (int)state.range(0));
    }
}
BENCHMARK(BM_contrast_stretch)->Arg(4)->Arg(128);

void BM_binarize_local_mean(benchmark::State &state)
{
    AsciiImage work = inputs().grey;
    for (auto _ : state) {
        copy_into(inputs().grey, work);
        binarize_local_mean(W, H, work.rows(), 7);
    }
}
BENCHMARK(BM_binarize_local_mean);

void BM_binarize_two_scale(benchmark::State &state)
{
    AsciiImage image = inputs().grey;
    AsciiImage out(W, H, 0);
    // The result goes to a separate image, so no input is copied back and the time holds the stage
    // alone; do not subtract BM_copy_input here.
    for (auto _ : state)
        binarize_two_scale(W, H, image.rows(), out.rows(), 16, 16);
}
BENCHMARK(BM_binarize_two_scale);

void BM_ridge_quality_map(benchmark::State &state)
{
    AsciiImage direction = inputs().direction;
    AsciiImage work = inputs().binary;
    for (auto _ : state) {
        copy_into(inputs().binary, work);
        ridge_quality_map(W, H, work.rows(), direction.rows(), 16);
    }
}
BENCHMARK(BM_ridge_quality_map);

void BM_binarize_adaptive(benchmark::State &state)
{
    AsciiImage density = inputs().density;
    AsciiImage work = inputs().grey;
    for (auto _ : state) {
        copy_into(inputs().grey, work);
        // The density map holds random values from 100 to 140, a range that includes both the 130
        // and the 115 passed here.
        binarize_adaptive(W, H, work.rows(), density.rows(), 130, 115, 3, 5, 7);
    }
}
BENCHMARK(BM_binarize_adaptive);

void BM_binarize3x3(benchmark::State &state)
{
    AsciiImage work = inputs().binary;
    for (auto _ : state) {
        copy_into(inputs().binary, work);
        binarize3x3(W, H, work.rows());
    }
}
BENCHMARK(BM_binarize3x3);

void BM_ridge_density(benchmark::State &state)
{
    AsciiImage binary = inputs().binary;
    AsciiImage direction = inputs().direction;
    for (auto _ : state)
        benchmark::DoNotOptimize(ridge_density(W, H, binary.rows(), direction.rows()));
}
BENCHMARK(BM_ridge_density);

void BM_oriented_smoothing(benchmark::State &state)
{
    AsciiImage direction = inputs().direction;
    AsciiImage work = inputs().grey;
    for (auto _ : state) {
        copy_into(inputs().grey, work);
        oriented_smoothing(W, H, work.rows(), direction.rows());
    }
}
BENCHMARK(BM_oriented_smoothing);

void BM_oriented_smooth_by_gradient(benchmark::State &state)
{
    AsciiImage work = inputs().grey;
    for (auto _ : state) {
        copy_into(inputs().grey, work);
        oriented_smooth_by_gradient(W, H, work.rows(), (int)state.range(0), 1);
    }
}
BENCHMARK(BM_oriented_smooth_by_gradient)->Arg(12)->Arg(20);

void BM_estimate_direction_and_level(benchmark::State &state)
{
    AsciiImage image = inputs().binary;
    AsciiImage direction = inputs().direction;
    AsciiImage level(W, H, 0);
    SingularList points = {};
    points.count = 1;
    // The same position that loop_pattern gets for the grey image in Inputs; the rest of the list
    // stays zero.
    points.x[0] = 160, points.y[0] = 150;
    for (auto _ : state)
        estimate_direction_and_level(W, H, image.rows(), direction.rows(), level.rows(),
                                     singular_points_of_list(&points), 16, 30, 20, 0, 4);
}
BENCHMARK(BM_estimate_direction_and_level);

void BM_oriented_smooth_by_level(benchmark::State &state)
{
    AsciiImage direction = inputs().direction;
    AsciiImage work = inputs().grey;
    AsciiImage level = inputs().level;
    for (auto _ : state) {
        copy_into(inputs().grey, work);
        // The level map is restored along with the image, so each iteration holds two copies and
        // the baseline is about twice BM_copy_input.
        copy_into(inputs().level, level);
        oriented_smooth_by_level(W, H, work.rows(), direction.rows(), level.rows());
    }
}
BENCHMARK(BM_oriented_smooth_by_level);

} // namespace
