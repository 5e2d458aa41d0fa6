// The engine's road for host images, over the stand-in vendor libraries
// (beside the program): the whole pipeline for one image (normalisation,
// vendor and own extraction, the capture step), one complete enrollment
// (three images and the merge), and one capture followed by its
// verification against the enrollment. The same without the vendor stage
// shows what the engine's own work costs; the stand-in vendor extracts
// with the algorithm library too, so it costs about as much as the own
// extraction.
#include "xqfpeng.h"

#include "fingerprint_generator.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

namespace
{

// The sized grey image form of impression `index` of finger 0.
std::vector<uint8_t> host_image(int index)
{
    using namespace xq::test;
    const Impression &imp = cached_impression(23, 0, index);
    std::vector<uint8_t> bytes(4 + imp.pixels.size());
    bytes[0] = static_cast<uint8_t>(imp.width);
    bytes[1] = static_cast<uint8_t>(imp.width >> 8);
    bytes[2] = static_cast<uint8_t>(imp.height);
    bytes[3] = static_cast<uint8_t>(imp.height >> 8);
    std::memcpy(bytes.data() + 4, imp.pixels.data(), imp.pixels.size());
    return bytes;
}

// An engine started over the stand-ins; withVendor false runs the own
// stage alone (as an engine whose vendor libraries are not ready).
struct BenchEngine {
    explicit BenchEngine(bool withVendor) : engine(std::make_shared<TXQFPEng>())
    {
        engine->InitEngine();
        if (!withVendor)
            engine->EngineValid = false;
        images = {host_image(0), host_image(1), host_image(2), host_image(3)};
    }
    ~BenchEngine()
    {
        engine->EndEngine();
        engine->Close();
    }
    int32_t extract(int index)
    {
        xq::EngineValue result;
        const std::vector<uint8_t> &bytes = images[static_cast<size_t>(index)];
        return engine->ExtractImageFromURU(bytes.data(), static_cast<int32_t>(bytes.size()), false, result);
    }
    xq::EngineValue enroll()
    {
        engine->BeginEnroll();
        for (int i = 0; i < 3; ++i)
            extract(i);
        return engine->GetTemplate();
    }

    std::shared_ptr<TXQFPEng> engine;
    std::vector<std::vector<uint8_t>> images;
};

void pipeline_one_image(benchmark::State &state, bool withVendor)
{
    BenchEngine b(withVendor);
    for (auto _ : state)
        benchmark::DoNotOptimize(b.extract(3));
}

void enrollment_three_images(benchmark::State &state, bool withVendor)
{
    BenchEngine b(withVendor);
    for (auto _ : state) {
        const xq::EngineValue templ = b.enroll();
        benchmark::DoNotOptimize(templ.bytes());
    }
    state.counters["version"] =
        b.engine->GetTemplate().bytes() ? (*b.engine->GetTemplate().bytes())[0] & 0x3F : 0;
}

void capture_to_verification(benchmark::State &state, bool withVendor)
{
    BenchEngine b(withVendor);
    xq::EngineValue registration = b.enroll();
    bool accepted = false;
    for (auto _ : state) {
        b.extract(3);
        bool changed = false;
        accepted = b.engine->VerFinger(registration, b.engine->GetTemplate(), false, changed);
        benchmark::DoNotOptimize(accepted);
    }
    state.counters["accepted"] = accepted;
}

void BM_pipeline_one_image(benchmark::State &state)
{
    pipeline_one_image(state, true);
}
void BM_pipeline_one_image_own_stage(benchmark::State &state)
{
    pipeline_one_image(state, false);
}
void BM_enrollment_three_images(benchmark::State &state)
{
    enrollment_three_images(state, true);
}
void BM_enrollment_three_images_own_stage(benchmark::State &state)
{
    enrollment_three_images(state, false);
}
void BM_capture_to_verification(benchmark::State &state)
{
    capture_to_verification(state, true);
}
void BM_capture_to_verification_own_stage(benchmark::State &state)
{
    capture_to_verification(state, false);
}

BENCHMARK(BM_pipeline_one_image)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_pipeline_one_image_own_stage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_enrollment_three_images)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_enrollment_three_images_own_stage)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_capture_to_verification)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_capture_to_verification_own_stage)->Unit(benchmark::kMillisecond);

} // namespace
