// The BMP form of the last image: its headers, colour table and rows.
#include "bmp_form.h"

#include <gtest/gtest.h>

#include "file_io.h"
#include "image_test_support.h"
#include "picture_files.h"

namespace xq
{
namespace
{

using test::same_image;
using test::textured_image;

// Assembles four bytes, least significant first, without a bounds check, so b must reach at least
// at + 3. Only the top byte is cast before its shift: as a plain int, a value of 0x80 or more
// shifted by 24 would run into the sign bit.
uint32_t u32_at(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint32_t u16_at(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] | b[at + 1] << 8;
}

TEST(bmp_form_test, the_last_image_gives_a_117846_byte_file)
{
    const GreyImage image = textured_image(328, 356);
    const std::vector<uint8_t> bmp = BmpForm(image);
    // 14 bytes of file header, 40 of information header, 256 * 4 of colour table and 328 * 356 of
    // pixels: 1078 + 116768 = 117846. The assertion is fatal because the reads below index the
    // vector unchecked.
    ASSERT_EQ(bmp.size(), 117846u);
    // File header.
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    EXPECT_EQ(u32_at(bmp, 2), 117846u); // bfSize
    EXPECT_EQ(u32_at(bmp, 6), 0u);      // reserved
    EXPECT_EQ(u32_at(bmp, 10), 1078u);  // bfOffBits
    // Information header.
    EXPECT_EQ(u32_at(bmp, 14), 40u);     // biSize
    EXPECT_EQ(u32_at(bmp, 18), 328u);    // biWidth
    EXPECT_EQ(u32_at(bmp, 22), 356u);    // biHeight, positive: bottom-up
    EXPECT_EQ(u16_at(bmp, 26), 1u);      // biPlanes
    EXPECT_EQ(u16_at(bmp, 28), 8u);      // biBitCount
    EXPECT_EQ(u32_at(bmp, 30), 0u);      // BI_RGB
    EXPECT_EQ(u32_at(bmp, 34), 116768u); // biSizeImage
    EXPECT_EQ(u32_at(bmp, 46), 256u);    // biClrUsed
    // Colour table (blue, green, red, 0) = (i, i, i, 0).
    for (size_t i = 0; i < 256; ++i) {
        // The table starts at 54, right behind the two headers (14 + 40), with four bytes an
        // entry; the last entry ends at 1077, just before the pixels.
        ASSERT_EQ(bmp[54 + 4 * i], i);
        ASSERT_EQ(bmp[55 + 4 * i], i);
        ASSERT_EQ(bmp[56 + 4 * i], i);
        ASSERT_EQ(bmp[57 + 4 * i], 0);
    }
    // Rows bottom-up, no padding at 328 bytes.
    for (int y = 0; y < 356; ++y)
        for (int x = 0; x < 328; ++x)
            ASSERT_EQ(bmp[1078 + static_cast<size_t>(355 - y) * 328 + x], image.at(x, y)) << x << ", " << y;
}

TEST(bmp_form_test, rows_are_padded_to_four_bytes)
{
    const GreyImage image = textured_image(5, 3);
    const std::vector<uint8_t> bmp = BmpForm(image);
    // Five pixels are rounded up to a stored row of 8 bytes, so the pixel part is 24 bytes and the
    // file 1102.
    ASSERT_EQ(bmp.size(), 1078u + 3 * 8);
    EXPECT_EQ(u32_at(bmp, 2), bmp.size());
    EXPECT_EQ(u32_at(bmp, 34), 24u);
    for (int row = 0; row < 3; ++row)
        for (int x = 0; x < 8; ++x) {
            // Stored row 0 is image row 2, the bottom one; bytes 5 to 7 of a stored row are
            // padding and must be zero.
            const uint8_t expected = x < 5 ? image.at(x, 2 - row) : 0;
            EXPECT_EQ(bmp[1078 + 8 * row + x], expected) << "stored row " << row << " byte " << x;
        }
}

TEST(bmp_form_test, the_form_reads_back_as_the_image)
{
    // Widths 1, 2, 3 and 4 need 3, 2, 1 and 0 padding bytes, so the decoder has to skip each
    // possible amount.
    for (int width : {1, 2, 3, 4, 328}) {
        SCOPED_TRACE(width);
        const GreyImage image = textured_image(width, 7);
        const std::vector<uint8_t> bmp = BmpForm(image);
        GreyImage back;
        ASSERT_TRUE(DecodeBmp(bmp.data(), bmp.size(), kMaxPicturePixels, &back));
        EXPECT_TRUE(same_image(back, image));
    }
}

TEST(bmp_form_test, the_file_holds_the_form)
{
    test::ScratchFolder folder;
    const GreyImage image = textured_image(328, 356);
    const std::string name = folder.file("last.bmp");
    ASSERT_TRUE(SaveBmpFile(name, image));
    std::vector<uint8_t> file;
    ASSERT_TRUE(read_whole_file(name, &file));
    EXPECT_EQ(file, BmpForm(image));
}

TEST(bmp_form_test, a_file_in_a_missing_folder_is_not_written)
{
    test::ScratchFolder folder;
    // The folder "missing" is not created by the test, so the save must report failure.
    const std::string name = folder.file("missing/last.bmp");
    EXPECT_FALSE(SaveBmpFile(name, textured_image(4, 4)));
    EXPECT_FALSE(file_exists(name));
}

} // namespace
} // namespace xq
