// The stand-in vendor extractor (dpFtrEx.dll): reads the vendor input
// record the engine builds, extracts with the algorithm library under the
// vendor's profile and writes a vendor feature set (vendor_features.h).
//
// The record: a header, then the image, row-major.
//   "SH":  u32 @0 = 111808 (the record's length), u16 @386 width, u16 @388 height, image @448
//   "SH1": u32 @0 = 111800,                       u16 @378 width, u16 @380 height, image @440
// The engine's image is 384 x 290 at 500 dpi; any size whose pixels fill
// the rest of the record exactly is taken.
//
// Qualities: image quality 1 for an image without contrast (a blank
// image), or a record that is not one; feature quality 1 when the
// extraction rejects the image or finds fewer than MIN_MINUTIAE minutiae,
// or the set does not fit. created 1 only when both are 0.
#ifndef XQ_STANDIN_EXTRACTOR_H
#define XQ_STANDIN_EXTRACTOR_H

#include <cstdint>

namespace xq::standin
{

enum { MIN_MINUTIAE = 8, MIN_CONTRAST = 32 };

struct ExtractionResult {
    int imageQuality = 1, featuresQuality = 1, created = 0;
};

// Extracts from the size bytes of record into features (length bytes,
// all written). Safe to call from several threads at once.
ExtractionResult extract_vendor_features(const uint8_t *record, int size, uint8_t *features, int length);

} // namespace xq::standin

#endif
