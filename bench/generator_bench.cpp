// Speed of the synthetic fingerprint generator: one master print (the ridge
// growth dominates) and one impression of it.
#include "fingerprint_generator.h"

#include <benchmark/benchmark.h>

namespace {

using namespace xq::test;

void BM_generate_master(benchmark::State &state)
{
    int finger = 0;
    for (auto _ : state) {
        MasterPrint m = generate_master(finger_seed(1, finger++ % 8));
        benchmark::DoNotOptimize(m.ridge.data());
    }
}
BENCHMARK(BM_generate_master)->Unit(benchmark::kMillisecond);

void BM_generate_impression(benchmark::State &state)
{
    const MasterPrint master = generate_master(finger_seed(1, 0));
    int impression = 0;
    for (auto _ : state) {
        Impression imp = generate_impression(master, impression_seed(1, 0, impression % 8), impression % 8);
        ++impression;
        benchmark::DoNotOptimize(imp.pixels.data());
    }
}
BENCHMARK(BM_generate_impression)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
