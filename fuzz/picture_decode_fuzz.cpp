// Fuzzes the picture decoders a host's files reach: the engine's BMP
// decoder and the JPEG decoder through libjpeg, each given the bytes in a
// heap block of exactly their length so that AddressSanitizer sees any read
// past them. A decode either refuses or gives a picture of at most the
// pixel limit; a JPEG decode never ends the process.
//
// With XQ_FUZZ_WRITE_SEEDS=<folder> set, LLVMFuzzerInitialize writes valid
// BMP and JPEG files into that folder as seeds.
#include "bmp_form.h"
#include "fuzz_check.h"
#include "fuzz_seeds.h"
#include "jpeg_io.h"
#include "picture_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

// A small limit keeps each run fast; the checks are the same at any limit.
constexpr int64_t kFuzzPixels = 1 << 20;

void check_decoded(bool ok, const xq::GreyImage &image)
{
    if (ok) {
        CHECK(!image.empty());
        CHECK(static_cast<int64_t>(image.width()) * image.height() <= kFuzzPixels);
        CHECK(image.size() == static_cast<size_t>(image.width()) * image.height());
    } else {
        CHECK(image.empty());
    }
}

void write_seeds(const std::string &dir)
{
    xq::GreyImage image(37, 23);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.at(x, y) = static_cast<uint8_t>(x * 7 + y * 3);
    write_seed(dir, "grey.bmp", xq::BmpForm(image));
    std::vector<uint8_t> jpeg;
    if (xq::EncodeJpeg(image, &jpeg))
        write_seed(dir, "colour.jpg", jpeg);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    write_seeds_if_asked(write_seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::unique_ptr<uint8_t[]> exact(new uint8_t[size]);
    if (size)
        std::memcpy(exact.get(), data, size);
    xq::GreyImage image;
    check_decoded(xq::DecodeBmp(exact.get(), size, kFuzzPixels, &image), image);
    check_decoded(xq::DecodeJpeg(exact.get(), size, kFuzzPixels, &image), image);
    return 0;
}
