// Feature extraction (alg_extract) on generated impressions: the engine's
// 328 x 356 image and its 512 x 512 cap (the impression centred on the
// reader's light background). Each iteration extracts from a fresh copy of
// the grey image; the copy is not timed.
#include "alg.h"
#include "core/alg_internal.h"

#include "context_holder.h"
#include "fingerprint_generator.h"
#include "row_image.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace
{

using namespace xq::test;

// Impression `index` of finger `finger`, placed in the middle of a canvas
// of the given size filled with its background grey.
RowImage make_source(int finger, int index, int width, int height)
{
    MasterPrint master = generate_master(finger_seed(7, finger));
    Impression imp = generate_impression(master, impression_seed(7, finger, index), index);
    RowImage s(width, height, imp.pixels[0]);
    int x0 = (width - imp.width) / 2, y0 = (height - imp.height) / 2;
    for (int y = 0; y < imp.height; ++y)
        for (int x = 0; x < imp.width; ++x) {
            int sx = x0 + x, sy = y0 + y;
            if (sx >= 0 && sy >= 0 && sx < width && sy < height)
                s.at(sx, sy) = imp.pixels[(size_t)y * imp.width + x];
        }
    return s;
}

void extract_image(benchmark::State &state, int width, int height)
{
    // Four fingers, one impression each, used in turn.
    std::vector<RowImage> sources;
    for (int f = 0; f < 4; ++f)
        sources.push_back(make_source(f, 1, width, height));
    Context ctx = make_context();
    auto out = std::make_unique<AlgTemplate>();
    RowImage image(width, height, 0);
    size_t next = 0;
    long minutiae = 0, rejected = 0;
    long allocations = alg_alloc_count();
    for (auto _ : state) {
        state.PauseTiming();
        image = sources[next++ % sources.size()]; // into the same rows
        state.ResumeTiming();
        int result = alg_extract(width, height, image.rows(), 500, out.get(), ctx.get());
        benchmark::DoNotOptimize(result);
        minutiae += out->minutia_count;
        rejected += result != ALG_OK;
    }
    state.counters["minutiae"] = benchmark::Counter((double)minutiae, benchmark::Counter::kAvgIterations);
    state.counters["allocations"] =
        benchmark::Counter((double)(alg_alloc_count() - allocations), benchmark::Counter::kAvgIterations);
    state.counters["rejected"] = benchmark::Counter((double)rejected, benchmark::Counter::kAvgIterations);
}

void BM_extract_328x356(benchmark::State &state)
{
    extract_image(state, IMPRESSION_WIDTH, IMPRESSION_HEIGHT);
}

void BM_extract_512x512(benchmark::State &state)
{
    extract_image(state, 512, 512);
}

// Median and spread over repetitions of about half a second each.
BENCHMARK(BM_extract_328x356)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->MinTime(0.5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_extract_512x512)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(10)
    ->MinTime(0.5)
    ->ReportAggregatesOnly(true);

} // namespace
