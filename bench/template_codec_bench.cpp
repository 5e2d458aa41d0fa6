// Speed of the compact template codec on engine-sized templates (58
// minutiae, 3 singular points, a 22 x 22 block map: about 830 bytes):
// packing, unpacking (the per-candidate cost of unpacking in identification),
// and the older body into the exchange form.
#include "alg.h"
#include "fpdata.h"

#include "support.h"
#include "template_fixtures.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace xq::test;

// The benchmarks of the current body share this input. The counts and the map are set again after
// the random fill, so the sizes being timed do not depend on what the fill chose.
std::unique_ptr<AlgTemplate> engine_template()
{
    auto t = std::make_unique<AlgTemplate>();
    Rng rng(58);
    random_template(rng, *t, {58, 3, 22, 22});
    t->minutia_count = 58, t->singular_count = 3;
    // Values stay below 120 and wrap in the last row: r = 21, c = 14 gives 119, and c = 15 gives
    // 0.
    for (int r = 0; r < 22; ++r)
        for (int c = 0; c < 22; ++c)
            t->block_map[r][c] = static_cast<uint8_t>((r * 5 + c) % 120);
    return t;
}

void BM_PackTemplate(benchmark::State &state)
{
    auto t = engine_template();
    std::vector<uint8_t> out(1023);
    // DoNotOptimize keeps each result in use, so the compiler cannot drop the call being timed.
    for (auto _ : state)
        benchmark::DoNotOptimize(PackTemplate(1, 1, t.get(), out.data(), 26));
    // Packs once more after the timed loop, only to get the length for the label.
    state.SetLabel(std::to_string(PackTemplate(1, 1, t.get(), out.data(), 26)) + " bytes");
}
BENCHMARK(BM_PackTemplate);

void BM_UnpackTemplate(benchmark::State &state)
{
    auto t = engine_template();
    std::vector<uint8_t> packed(1023);
    // Cut to the returned length, so that unpacking is given the template's size and not the
    // buffer's.
    packed.resize(static_cast<size_t>(PackTemplate(1, 1, t.get(), packed.data(), 26)));
    auto out = std::make_unique<AlgTemplate>();
    for (auto _ : state)
        benchmark::DoNotOptimize(UnpackTemplate(packed.data(), packed.size(), out.get(), 1));
}
BENCHMARK(BM_UnpackTemplate);

// Times the path UnpackAnyTemplate takes for versions up to 25, without the final conversion to
// AlgTemplate.
void BM_UnpackTemplateToFPData(benchmark::State &state)
{
    TFPData *fp = NewFPData();
    TFPSingular sg;
    std::memset(&sg, 0, sizeof sg);
    fp->Count = 58;
    for (int i = 0; i < 58; ++i)
        fp->X[i] = i * 5, fp->Y[i] = i * 6, fp->Angle[i] = i * 6, fp->Deviation[i] = i;
    sg.Count = 3;
    fp->MapSize = 22;
    // Cells outside the 22 x 22 corner keep 255.
    std::memset(fp->Map, 255, sizeof fp->Map);
    for (int r = 0; r < 22; ++r)
        for (int c = 0; c < 22; ++c)
            fp->Map[r][c] = static_cast<uint8_t>((r * 5 + c) % 120);
    std::vector<uint8_t> packed = encode_older_body(*fp, sg, 1, 24);
    TFPData *out = NewFPData();
    // sg is reused as an output here; packed was already built from it, so overwriting it changes
    // no input.
    for (auto _ : state)
        benchmark::DoNotOptimize(UnpackTemplateToFPData(packed.data(), packed.size(), out, &sg, 1));
    DisposeFPData(out);
    DisposeFPData(fp);
}
BENCHMARK(BM_UnpackTemplateToFPData);

} // namespace
