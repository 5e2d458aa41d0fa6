// The vendor input record handed to the vendor's extractor: a canned image
// header, taken from the engine resource "SH1" for a vendor run time of
// version 2.5 or later and "SH" otherwise, followed by the 384 x 290 vendor
// image. Of the header the engine relies on three fields; every other byte
// is passed on as the resource holds it.
#ifndef XQ_ENGINE_VENDOR_HEADER_H
#define XQ_ENGINE_VENDOR_HEADER_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine_resources.h"

namespace xq
{

// Where one header form keeps its fields (little-endian): u32 total record
// length at 0, u16 image width and height, the image behind the header.
struct VendorHeaderLayout {
    const char *resourceName;
    size_t headerBytes;   // 448 for "SH", 440 for "SH1"; the image's offset
    size_t widthOffset;   // 386 / 378: u16 384
    size_t heightOffset;  // 388 / 380: u16 290
    uint32_t totalLength; // header + 111360: 111808 / 111800
};

// The layout for a vendor run time: "SH1" when newSdk (2.5 or later),
// else "SH".
const VendorHeaderLayout &VendorHeaderLayoutFor(bool newSdk);

// The header bytes for a vendor run time; nil and 0 when the resource is
// missing or does not have its layout's length and fields.
ResourceBytes VendorImageHeader(bool newSdk);

// The vendor input record: the header for newSdk, then the vendor image
// (kVendorImageBytes bytes). False (record then empty) when the header
// resource is unusable. Throws std::bad_alloc when memory runs out.
bool BuildVendorRecord(bool newSdk, const uint8_t *vendorImage, std::vector<uint8_t> *record);

} // namespace xq

#endif
