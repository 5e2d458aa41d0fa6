// The image pipeline's geometry for one image: the whole normalisation
// (scale, centre, last image, rectification, vendor image) with the vendor
// input record, for a 500-dpi 328 x 356 image and a 700-dpi image of the
// same finger area (460 x 498), and its steps one by one; then the BMP and
// JPEG forms of the last image.
#include "bmp_form.h"
#include "image_normalise.h"
#include "jpeg_io.h"
#include "vendor_header.h"

#include "fingerprint_generator.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{

using xq::GreyImage;

// A generated impression, stretched nearest-pixel to width x height.
GreyImage impression(int width, int height)
{
    using namespace xq::test;
    // Fixed seeds, so every call stretches the same impression, whatever the size asked for.
    const MasterPrint master = generate_master(finger_seed(7, 0));
    const Impression imp = generate_impression(master, impression_seed(7, 0, 0), 0);
    GreyImage image(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at(x, y) =
                imp.pixels[(size_t)(y * imp.height / height) * imp.width + x * imp.width / width];
    return image;
}

void normalise_and_record(benchmark::State &state, int width, int height, int dpi)
{
    const GreyImage image = impression(width, height);
    // Kept outside the loop so that both outputs live on from one iteration to the next.
    xq::NormalisedImage n;
    std::vector<uint8_t> record;
    for (auto _ : state) {
        xq::NormaliseImage(image, dpi, false, &n);
        // Reads the vendor image that the call above has just put into n, so the two calls cannot
        // change places.
        xq::BuildVendorRecord(true, n.vendorImage.data(), &record);
        benchmark::DoNotOptimize(record.data());
    }
}

void BM_normalise_328x356_500dpi(benchmark::State &state)
{
    normalise_and_record(state, 328, 356, 500);
}
// The size follows from the resolution: 328 * 700 / 500 = 459.2 and 356 * 700 / 500 = 498.4, so
// about the same finger area is covered with nearly twice the pixels.
void BM_normalise_460x498_700dpi(benchmark::State &state)
{
    normalise_and_record(state, 460, 498, 700);
}

void BM_scale_460x498_700dpi(benchmark::State &state)
{
    const GreyImage image = impression(460, 498);
    GreyImage scaled;
    for (auto _ : state) {
        xq::ScaleTo500Dpi(image, 700, &scaled);
        benchmark::DoNotOptimize(scaled.data());
    }
}

void BM_centre_and_last_image(benchmark::State &state)
{
    const GreyImage image = impression(328, 356);
    std::vector<uint8_t> display(xq::kDisplayBytes);
    for (auto _ : state) {
        // Fills the display buffer that the next call reads. The buffer is reused, while the last
        // image is a new object in each iteration.
        xq::CentreIntoDisplay(image, display.data());
        GreyImage last = xq::LastImageFromDisplay(display.data(), true);
        benchmark::DoNotOptimize(last.data());
    }
}

void BM_keystone_warp(benchmark::State &state)
{
    const GreyImage image = impression(328, 356);
    // RectifyDisplay gets bare pointers without sizes, so the target must have its full size
    // before the call.
    std::vector<uint8_t> warp(xq::kWarpBytes);
    for (auto _ : state) {
        xq::RectifyDisplay(image.data(), warp.data());
        benchmark::DoNotOptimize(warp.data());
    }
}

void BM_vendor_image_and_record(benchmark::State &state)
{
    const GreyImage image = impression(328, 356);
    std::vector<uint8_t> warp(xq::kWarpBytes), vendor(xq::kVendorImageBytes), record;
    // The warp is made once, before the timing, because the loop measures only the two steps that
    // follow it.
    xq::RectifyDisplay(image.data(), warp.data());
    for (auto _ : state) {
        xq::VendorImageFromWarp(warp.data(), vendor.data());
        // Built with false here but with true in normalise_and_record, so the two benchmarks do
        // not time the same record call.
        xq::BuildVendorRecord(false, vendor.data(), &record);
        benchmark::DoNotOptimize(record.data());
    }
}

void BM_bmp_form(benchmark::State &state)
{
    const GreyImage image = impression(328, 356);
    for (auto _ : state) {
        // The vector is created and freed in each iteration, so its allocation is part of the
        // time; BM_jpeg_form keeps one vector instead.
        std::vector<uint8_t> bmp = xq::BmpForm(image);
        benchmark::DoNotOptimize(bmp.data());
    }
}

void BM_jpeg_form(benchmark::State &state)
{
    const GreyImage image = impression(328, 356);
    std::vector<uint8_t> jpeg;
    for (auto _ : state) {
        xq::EncodeJpeg(image, &jpeg);
        benchmark::DoNotOptimize(jpeg.data());
    }
    // The size of the last encoding; the image does not change between iterations. The vector is
    // declared outside the loop so that it can still be read here.
    state.counters["bytes"] = (double)jpeg.size();
}

BENCHMARK(BM_normalise_328x356_500dpi)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_normalise_460x498_700dpi)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_scale_460x498_700dpi)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_centre_and_last_image)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_keystone_warp)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_vendor_image_and_record)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_bmp_form)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_jpeg_form)->Unit(benchmark::kMicrosecond);

} // namespace
