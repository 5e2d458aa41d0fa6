// Speed of the skeleton stages on a 328 x 356 binary ridge image (the
// engine's image size): thinning, gap bridging and bifurcation repair, each
// on its own input (the binary image, the thinned image, the bridged
// image). Every iteration first copies its input back (116 KB, a few
// microseconds), which the figures include.
#include "extraction/extract_stages.h"

#include "support.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>

namespace
{

const int WIDTH = 328, HEIGHT = 356;

struct Images {
    AlgImage binary, thinned, bridged, direction, work;
};

// Ridges about 4 pixels wide every 9 pixels, curved around a point above
// the image, with spiral terms that make ridge endings and bifurcations,
// and small gaps and specks as binarisation leaves them.
void synthesise(AlgImage image)
{
    const double PI = 3.14159265358979323846;
    xq::test::Rng rng(328356);
    double spiral_x[12], spiral_y[12], spiral_sign[12];
    for (int k = 0; k < 12; ++k) {
        spiral_x[k] = rng.uniform(30, WIDTH - 30);
        spiral_y[k] = rng.uniform(30, HEIGHT - 30);
        spiral_sign[k] = rng.uniform(0, 1) ? 1 : -1;
    }
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            double r = std::hypot(x - WIDTH * 0.5, y + 180.0);
            double phase = 2 * PI * r / 9.0 + 0.002 * x * x / 9.0;
            for (int k = 0; k < 12; ++k)
                phase += spiral_sign[k] * std::atan2(y - spiral_y[k], x - spiral_x[k]);
            image[y][x] = std::cos(phase) > 0.1 ? 0 : 255;
        }
    for (int i = 0; i < 150; ++i) { // gaps across ridges
        int cx = rng.uniform(3, WIDTH - 4), cy = rng.uniform(3, HEIGHT - 4), r = rng.uniform(1, 3);
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                image[y][x] = 255;
    }
    for (int i = 0; i < 400; ++i) // specks
        image[rng.uniform(0, HEIGHT - 1)][rng.uniform(0, WIDTH - 1)] = 0;
}

const Images &images()
{
    static const Images images = [] {
        Images out;
        out.binary = image_alloc(WIDTH, HEIGHT);
        out.thinned = image_alloc(WIDTH, HEIGHT);
        out.bridged = image_alloc(WIDTH, HEIGHT);
        out.direction = image_alloc(WIDTH, HEIGHT); // all inside the foreground
        out.work = image_alloc(WIDTH, HEIGHT);
        synthesise(out.binary);
        image_copy(WIDTH, HEIGHT, out.binary, out.thinned);
        thin_ridges(WIDTH, HEIGHT, out.thinned, 12);
        image_copy(WIDTH, HEIGHT, out.thinned, out.bridged);
        bridge_ridge_gaps(WIDTH, HEIGHT, out.bridged, out.direction);
        return out;
    }();
    return images;
}

void BM_copy_only(benchmark::State &state)
{
    const Images &im = images();
    for (auto _ : state) {
        image_copy(WIDTH, HEIGHT, im.binary, im.work);
        benchmark::DoNotOptimize(im.work[0][0]);
    }
}
BENCHMARK(BM_copy_only);

void BM_thin_ridges(benchmark::State &state)
{
    const Images &im = images();
    for (auto _ : state) {
        image_copy(WIDTH, HEIGHT, im.binary, im.work);
        benchmark::DoNotOptimize(thin_ridges(WIDTH, HEIGHT, im.work, 12));
    }
}
BENCHMARK(BM_thin_ridges)->Unit(benchmark::kMicrosecond);

void BM_bridge_ridge_gaps(benchmark::State &state)
{
    const Images &im = images();
    for (auto _ : state) {
        image_copy(WIDTH, HEIGHT, im.thinned, im.work);
        bridge_ridge_gaps(WIDTH, HEIGHT, im.work, im.direction);
        benchmark::DoNotOptimize(im.work[0][0]);
    }
}
BENCHMARK(BM_bridge_ridge_gaps)->Unit(benchmark::kMicrosecond);

void BM_repair_bifurcations(benchmark::State &state)
{
    const Images &im = images();
    for (auto _ : state) {
        image_copy(WIDTH, HEIGHT, im.bridged, im.work);
        repair_bifurcations(WIDTH, HEIGHT, im.work, im.direction);
        benchmark::DoNotOptimize(im.work[0][0]);
    }
}
BENCHMARK(BM_repair_bifurcations)->Unit(benchmark::kMicrosecond);

// Counts that say what the fixture holds, reported once.
void BM_fixture_counts(benchmark::State &state)
{
    const Images &im = images();
    int endings = 0, bifurcations = 0, ridge = 0;
    for (int y = 1; y < HEIGHT - 1; ++y)
        for (int x = 1; x < WIDTH - 1; ++x) {
            ridge += im.binary[y][x] == 0;
            int c = crossing_number(im.thinned, y, x);
            endings += c == 1;
            bifurcations += c == 3;
        }
    for (auto _ : state)
        benchmark::DoNotOptimize(ridge);
    state.counters["ridge_pixels"] = ridge;
    state.counters["endings"] = endings;
    state.counters["bifurcations"] = bifurcations;
}
BENCHMARK(BM_fixture_counts)->Iterations(1);

} // namespace
