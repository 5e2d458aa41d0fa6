/*
 * Turns a vendor record into a feature set through a chain of checks, each returning early with
 * the result as far as it got. The record is matched to a layout and its image measured for
 * contrast; only then are minutiae extracted and written. Working state is local to the call.
 */
#include "extractor.h"

#include "vendor_features.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace xq::standin
{

namespace
{

struct RecordLayout {
    int size, widthAt, heightAt, imageAt;
};

const RecordLayout LAYOUTS[] = {
    {111808, 386, 388, 448}, // "SH"
    {111800, 378, 380, 440}, // "SH1"
};

uint32_t read_u32(const uint8_t *p)
{
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

int read_u16(const uint8_t *p)
{
    return p[0] | (p[1] << 8);
}

} // namespace

ExtractionResult extract_vendor_features(const uint8_t *record, int size, uint8_t *features, int length)
{
    ExtractionResult result;
    if (features && length > 0)
        std::memset(features, 0, (size_t)length);
    if (!record || !features || length <= 0)
        return result;
    const RecordLayout *layout = nullptr;
    // The size is compared first, so read_u32 never reads past a short record.
    for (const RecordLayout &l : LAYOUTS)
        if (l.size == size && read_u32(record) == (uint32_t)size)
            layout = &l;
    if (!layout)
        return result;
    int width = read_u16(record + layout->widthAt), height = read_u16(record + layout->heightAt);
    // Both layouts leave room for 111360 pixels, which is 384 x 290. The product is taken in 64
    // bits because two u16 values near 65535 would overflow an int.
    if (width < 16 || height < 16 || (int64_t)width * height != size - layout->imageAt)
        return result;

    const uint8_t *image = record + layout->imageAt;
    auto [lowest, highest] = std::minmax_element(image, image + (size_t)width * height);
    if (*highest - *lowest < MIN_CONTRAST)
        return result;
    // Set before extracting, so a later failure reports a good image with bad features.
    result.imageQuality = 0;

    // The extraction works on its rows in place.
    std::vector<uint8_t> pixels(image, image + (size_t)width * height);
    std::vector<uint8_t *> rows((size_t)height);
    for (int y = 0; y < height; ++y)
        rows[(size_t)y] = &pixels[(size_t)y * width];
    VendorContext ctx = make_vendor_context();
    auto t = std::make_unique<AlgTemplate>();
    if (!ctx || alg_extract(width, height, rows.data(), 500, t.get(), ctx.get()) != ALG_OK ||
        t->minutia_count < MIN_MINUTIAE)
        return result;
    if (!write_vendor_set(*t, VENDOR_SET_KIND_EXTRACTION, 0, features, length))
        return result;
    result.featuresQuality = 0;
    result.created = 1;
    return result;
}

} // namespace xq::standin
