// Feature extraction (alg_extract) on generated impressions: the engine's
// 328 x 356 image and its 512 x 512 cap (the impression centred on the
// reader's light background). Each iteration extracts from a fresh copy of
// the grey image; the copy is not timed.
#include "alg.h"

#include "fingerprint_generator.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

using namespace xq::test;

struct Source {
    int width, height;
    std::vector<uint8_t> pixels;
};

// Impression `index` of finger `finger`, placed in the middle of a canvas
// of the given size filled with its background grey.
Source make_source(int finger, int index, int width, int height)
{
    MasterPrint master = generate_master(finger_seed(7, finger));
    Impression imp = generate_impression(master, impression_seed(7, finger, index), index);
    Source s{width, height, std::vector<uint8_t>((size_t)width * height, imp.pixels[0])};
    int x0 = (width - imp.width) / 2, y0 = (height - imp.height) / 2;
    for (int y = 0; y < imp.height; ++y)
        for (int x = 0; x < imp.width; ++x) {
            int sx = x0 + x, sy = y0 + y;
            if (sx >= 0 && sy >= 0 && sx < width && sy < height)
                s.pixels[(size_t)sy * width + sx] = imp.pixels[(size_t)y * imp.width + x];
        }
    return s;
}

void extract_image(benchmark::State &state, int width, int height)
{
    // Four fingers, one impression each, used in turn.
    std::vector<Source> sources;
    for (int f = 0; f < 4; ++f)
        sources.push_back(make_source(f, 1, width, height));
    AlgContext *ctx = alg_context_create();
    auto out = std::make_unique<AlgTemplate>();
    std::vector<uint8_t> pixels((size_t)width * height);
    std::vector<uint8_t *> rows((size_t)height);
    for (int y = 0; y < height; ++y)
        rows[(size_t)y] = pixels.data() + (size_t)y * width;
    size_t next = 0;
    long minutiae = 0, rejected = 0;
    for (auto _ : state) {
        state.PauseTiming();
        const Source &s = sources[next++ % sources.size()];
        memcpy(pixels.data(), s.pixels.data(), pixels.size());
        state.ResumeTiming();
        int result = alg_extract(width, height, rows.data(), 500, out.get(), ctx);
        benchmark::DoNotOptimize(result);
        minutiae += out->minutia_count;
        rejected += result != ALG_OK;
    }
    state.counters["minutiae"] = benchmark::Counter((double)minutiae, benchmark::Counter::kAvgIterations);
    state.counters["rejected"] = benchmark::Counter((double)rejected, benchmark::Counter::kAvgIterations);
    alg_context_free(ctx);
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
