// The vendor input record: the canned header chosen by the vendor run
// time's version, its fields, and the vendor image behind it.
#include "vendor_header.h"

#include <gtest/gtest.h>

#include "image_normalise.h"
#include "image_io.h"
#include "support.h"

namespace xq
{
namespace
{

uint32_t u32_at(const std::vector<uint8_t> &b, size_t at)
{
    // Little-endian: B8 B4 01 00 reads as 111800. The top byte is cast before its shift because a
    // value of 128 or more would overflow a signed int.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint32_t u16_at(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] | b[at + 1] << 8;
}

// What a record of one form must look like. The total is the header plus an image of 384 x 290 =
// 111360 bytes: 440 + 111360 = 111800, and 448 + 111360 = 111808.
struct Form {
    const char *label;
    bool newSdk;
    const char *file;
    size_t headerBytes, widthAt, heightAt;
    uint32_t total;
};
const Form kForms[] = {
    {"SH1, run time 2.5 or later", true, "resources/vendor_header_sh1.bin", 440, 378, 380, 111800},
    {"SH, older run time", false, "resources/vendor_header_sh.bin", 448, 386, 388, 111808},
};

TEST(vendor_header_test, the_record_is_the_header_then_the_vendor_image)
{
    std::vector<uint8_t> vendorImage(kVendorImageBytes);
    // As 31 is odd, any 256 neighbouring bytes all differ, so an image copied a few bytes off its
    // place would not match.
    for (size_t i = 0; i < vendorImage.size(); ++i)
        vendorImage[i] = static_cast<uint8_t>(i * 31 % 256);
    for (const Form &f : kForms) {
        SCOPED_TRACE(f.label);
        std::vector<uint8_t> record;
        ASSERT_TRUE(BuildVendorRecord(f.newSdk, vendorImage.data(), &record));
        // The size is settled first because the reads below index the record without bounds
        // checks.
        ASSERT_EQ(record.size(), f.total);
        EXPECT_EQ(u32_at(record, 0), f.total);
        EXPECT_EQ(u16_at(record, f.widthAt), 384u);
        EXPECT_EQ(u16_at(record, f.heightAt), 290u);
        EXPECT_TRUE(std::equal(vendorImage.begin(), vendorImage.end(), record.begin() + f.headerBytes));
        const VendorHeaderLayout &layout = VendorHeaderLayoutFor(f.newSdk);
        EXPECT_EQ(layout.headerBytes, f.headerBytes);
        EXPECT_EQ(layout.totalLength, f.total);
    }
}

TEST(vendor_header_test, the_header_bytes_are_the_resource_files_unchanged)
{
    for (const Form &f : kForms) {
        SCOPED_TRACE(f.label);
        std::vector<uint8_t> file;
        ASSERT_TRUE(test::read_file(test::source_path(f.file), &file));
        const ResourceBytes header = VendorImageHeader(f.newSdk);
        ASSERT_NE(header.data, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(header.data, header.data + header.size), file);
    }
}

TEST(vendor_header_test, no_record_without_an_image)
{
    // Starts with old content to show that a failed build empties the record.
    std::vector<uint8_t> record(5, 1);
    EXPECT_FALSE(BuildVendorRecord(true, nullptr, &record));
    EXPECT_TRUE(record.empty());
}

TEST(vendor_header_test, an_unknown_resource_is_none)
{
    const ResourceBytes none = EngineResourceData("SH2");
    EXPECT_EQ(none.data, nullptr);
    EXPECT_EQ(none.size, 0u);
}

} // namespace
} // namespace xq
