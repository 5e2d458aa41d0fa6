// The vendor image headers and the vendor input record.
#include "vendor_header.h"

#include <cstring>

#include "image_normalise.h"

namespace xq
{

namespace
{

const VendorHeaderLayout kSh{"SH", 448, 386, 388, 448 + kVendorImageBytes};
const VendorHeaderLayout kSh1{"SH1", 440, 378, 380, 440 + kVendorImageBytes};

uint32_t read_u32(const uint8_t *p)
{
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
           static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint16_t read_u16(const uint8_t *p)
{
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

} // namespace

const VendorHeaderLayout &VendorHeaderLayoutFor(bool newSdk)
{
    return newSdk ? kSh1 : kSh;
}

ResourceBytes VendorImageHeader(bool newSdk)
{
    const VendorHeaderLayout &layout = VendorHeaderLayoutFor(newSdk);
    ResourceBytes header = EngineResourceData(layout.resourceName);
    // The extractor reads the image size and the record's length from the
    // header, so a header that disagrees with the image behind it is not
    // handed on.
    if (!header.data || header.size != layout.headerBytes || read_u32(header.data) != layout.totalLength ||
        read_u16(header.data + layout.widthOffset) != kVendorImageWidth ||
        read_u16(header.data + layout.heightOffset) != kVendorImageHeight)
        return ResourceBytes{};
    return header;
}

bool BuildVendorRecord(bool newSdk, const uint8_t *vendorImage, std::vector<uint8_t> *record)
{
    record->clear();
    const ResourceBytes header = VendorImageHeader(newSdk);
    if (!header.data || !vendorImage)
        return false;
    record->resize(header.size + kVendorImageBytes);
    std::memcpy(record->data(), header.data, header.size);
    std::memcpy(record->data() + header.size, vendorImage, kVendorImageBytes);
    return true;
}

} // namespace xq
