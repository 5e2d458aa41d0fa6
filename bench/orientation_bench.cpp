// Orientation field, quality mask and singular points on an engine-size
// (328 x 356) synthetic loop, with the profile-0 radii and levels.
#include "extraction/extract_stages.h"

#include "ascii_image.h"
#include "ridge_patterns.h"

#include <benchmark/benchmark.h>

namespace {

using xq::test::AsciiImage;

// The grid counts whole 16-pixel blocks: 328 / 16 = 20 and 356 / 16 = 22, which leaves 8 columns
// and 4 rows outside it.
const int W = 328, H = 356, BW = W / 16, BH = H / 16;

const AsciiImage &loop_image()
{
    // One const image for all benchmarks; each works on its own copy, so none changes the input of
    // another.
    static const AsciiImage image = xq::test::loop_pattern(W, H, 160, 170, 0.4, 9.0);
    return image;
}

void block_orientation_and_sparse_mask(benchmark::State &state)
{
    AsciiImage img = loop_image(), grid(BW, BH, 0), inc(BW, BH, 0);
    for (auto _ : state) {
        block_orientation(W, H, img.rows(), BW, BH, grid.rows(), inc.rows(), 17);
        // Works on the grid and inc that block_orientation has just filled, so the order within
        // the iteration matters.
        mask_sparse(BW, BH, grid.rows(), inc.rows(), 207);
        benchmark::DoNotOptimize(grid.rows()[BH / 2][BW / 2]);
    }
}
BENCHMARK(block_orientation_and_sparse_mask);

// Per-pixel members at the given radius (state.range(0)).
void pixel_orientation_at_radius(benchmark::State &state)
{
    AsciiImage dir(W, H, 0);
    for (auto _ : state) {
        // The stage gets a fresh copy of the image, made while the clock is stopped. The copy is
        // destroyed at the end of the iteration, after timing has resumed, so freeing it is still
        // counted.
        state.PauseTiming();
        AsciiImage img = loop_image();
        state.ResumeTiming();
        pixel_orientation(W, H, img.rows(), dir.rows(), (int)state.range(0), 19);
        benchmark::DoNotOptimize(img.rows()[H / 2][W / 2]);
    }
}
BENCHMARK(pixel_orientation_at_radius)->Arg(1)->Arg(12)->Arg(128);

void orientation_field_squared_two_radii(benchmark::State &state)
{
    AsciiImage dir(W, H, 0);
    for (auto _ : state) {
        state.PauseTiming();
        AsciiImage img = loop_image();
        state.ResumeTiming();
        // Radii 12 and 16 with a last argument of 1; the set-up calls in the benchmarks below use
        // 12 twice and 0.
        orientation_field(W, H, img.rows(), dir.rows(), 12, 16, 19, 1);
        benchmark::DoNotOptimize(img.rows()[H / 2][W / 2]);
    }
}
BENCHMARK(orientation_field_squared_two_radii);

void mask_low_quality_default(benchmark::State &state)
{
    AsciiImage img = loop_image(), dir(W, H, 0);
    // Untimed set-up: it fills dir and leaves img in the state that mask_low_quality is then
    // given.
    orientation_field(W, H, img.rows(), dir.rows(), 12, 12, 19, 0);
    SingularList points{};
    points.count = 1;
    // The same position that loop_image passes to loop_pattern.
    points.x[0] = 160;
    points.y[0] = 170;
    for (auto _ : state) {
        state.PauseTiming();
        // The mask is written into the direction map, so each iteration starts from an unmasked
        // copy.
        AsciiImage d = dir;
        state.ResumeTiming();
        int q = mask_low_quality(W, H, d.rows(), img.rows(), singular_points_of_list(&points),
                                 (int)state.range(0), 196);
        benchmark::DoNotOptimize(q);
    }
}
BENCHMARK(mask_low_quality_default)->Arg(16)->Arg(128);

void fill_background_of_mask(benchmark::State &state)
{
    AsciiImage img = loop_image(), dir(W, H, 0);
    orientation_field(W, H, img.rows(), dir.rows(), 12, 12, 19, 0);
    SingularList none{};
    // Masks dir once, with an empty point list, to give fill_background a map with background in
    // it. The loop then fills copies, since a map already filled would be a different input.
    mask_low_quality(W, H, dir.rows(), img.rows(), singular_points_of_list(&none), 16, 196);
    for (auto _ : state) {
        state.PauseTiming();
        AsciiImage copy = dir;
        state.ResumeTiming();
        fill_background(W, H, copy.rows());
        benchmark::DoNotOptimize(copy.rows()[0][0]);
    }
}
BENCHMARK(fill_background_of_mask);

void singular_points_find_and_refine(benchmark::State &state)
{
    AsciiImage img = loop_image(), grid(BW, BH, 0), inc(BW, BH, 0), dir(W, H, 0);
    // The block grid feeds the search and the per-pixel directions feed the refinement; both are
    // made before the timing starts.
    block_orientation(W, H, img.rows(), BW, BH, grid.rows(), inc.rows(), 17);
    mask_sparse(BW, BH, grid.rows(), inc.rows(), 207);
    orientation_field(W, H, img.rows(), dir.rows(), 12, 12, 19, 0);
    for (auto _ : state) {
        // Both lists start empty in each iteration, so no points carry over. The search fills
        // candidates, and the refinement reads them and writes output.
        SingularList candidates{}, output{};
        find_singular_blocks(BW, BH, grid.rows(), singular_points_of_list(&candidates));
        refine_singular_points(W, H, dir.rows(), singular_points_of_list(&candidates),
                               singular_points_of_list(&output));
        benchmark::DoNotOptimize(output.count);
    }
}
BENCHMARK(singular_points_find_and_refine);

} // namespace
