// JPEG: the file SaveJPG writes, and decoding picture files, damaged ones
// included, without libjpeg ever ending the process.
#include "jpeg_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

#include "file_io.h"
#include "image_test_support.h"
#include "support.h"

namespace xq
{
namespace
{

using test::textured_image;

// DecodeJpeg takes this as its largest allowed pixel count: 2^25 is 33,554,432 pixels, far above
// the small test pictures and far below the 65000 x 65000 claim in the last test.
constexpr int64_t kLimit = int64_t{1} << 25;

// Offset of the first marker 0xFF `code` in a JPEG stream, or 0.
size_t marker(const std::vector<uint8_t> &jpeg, uint8_t code)
{
    // The search starts behind the two start-of-image bytes, so no match can be at offset 0 and 0
    // is free to mean "not found". It compares raw bytes without following segment lengths, so the
    // first matching pair wins.
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == code)
            return i;
    return 0;
}

// A smooth picture: JPEG keeps it close.
GreyImage smooth_image(int width, int height)
{
    // Greys run from 40 to 199, one step per column and two per row: x = 100, y = 40 gives 180 %
    // 160 = 20, so 60.
    return test::patterned_image(width, height, [](int x, int y) { return 40 + (x + 2 * y) % 160; });
}

// A JPEG straight from libjpeg with the given components and scan mode,
// for decoder inputs that SaveJPG never writes.
std::vector<uint8_t> libjpeg_file(const GreyImage &image, int components, bool progressive)
{
    jpeg_compress_struct cinfo;
    jpeg_error_mgr errors;
    // The error manager has to be in place before jpeg_create_compress, which can already report
    // errors through it.
    cinfo.err = jpeg_std_error(&errors);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0 libjpeg allocates the output itself with malloc and enlarges
    // it as needed, which is why the caller has to release it with std::free.
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = image.width();
    cinfo.image_height = image.height();
    cinfo.input_components = components;
    cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    // The defaults depend on in_color_space, so that field is set first. Quality and progression
    // come afterwards because the defaults would overwrite them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    if (progressive)
        jpeg_simple_progression(&cinfo);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<uint8_t> row(static_cast<size_t>(image.width()) * components);
    while (cinfo.next_scanline < cinfo.image_height) {
        // The grey value is repeated for each component. A three-component file therefore has
        // equal red, green and blue, and its decoded grey can be compared directly with the
        // source.
        for (int x = 0; x < image.width(); ++x)
            for (int c = 0; c < components; ++c)
                row[static_cast<size_t>(x) * components + c] = image.at(x, cinfo.next_scanline);
        JSAMPROW p = row.data();
        // This call advances cinfo.next_scanline, which is what ends the loop and selects the
        // source row.
        jpeg_write_scanlines(&cinfo, &p, 1);
    }
    // Finishing flushes the last bytes and stores the final buffer address and size, so the copy
    // is made only after it. Destroying the compressor does not release the memory buffer.
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<uint8_t> bytes(buffer, buffer + size);
    std::free(buffer);
    return bytes;
}

// Mean absolute difference per pixel. Both images need the same dimensions, since the loop runs
// over the size of the first, and that size must not be zero.
double mean_difference(const GreyImage &a, const GreyImage &b)
{
    double sum = 0;
    for (size_t i = 0; i < a.size(); ++i)
        sum += std::abs(int(a.data()[i]) - int(b.data()[i]));
    return sum / static_cast<double>(a.size());
}

TEST(jpeg_io_test, the_last_image_decodes_back_as_328_x_356_with_three_components)
{
    const GreyImage image = smooth_image(328, 356);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(EncodeJpeg(image, &jpeg));
    GreyImage back;
    JpegInfo info;
    ASSERT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), kLimit, &back, &info));
    EXPECT_EQ(info.width, 328);
    EXPECT_EQ(info.height, 356);
    // The source is grey, yet the encoder writes a three-component file.
    EXPECT_EQ(info.components, 3);
    ASSERT_EQ(back.width(), 328);
    EXPECT_LT(mean_difference(back, image), 2.0);
}

TEST(jpeg_io_test, the_file_is_baseline_jfif_at_quality_90)
{
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(EncodeJpeg(textured_image(328, 356), &jpeg));
    ASSERT_GT(jpeg.size(), 20u);
    EXPECT_EQ(jpeg[0], 0xFF);
    EXPECT_EQ(jpeg[1], 0xD8);
    // The identifier follows the start marker (2 bytes), the APP0 marker (2) and the segment
    // length (2). The explicit length 5 keeps the closing NUL in the comparison.
    EXPECT_EQ(std::string(jpeg.begin() + 6, jpeg.begin() + 11), std::string("JFIF\0", 5));
    // Baseline, not progressive: a SOF0 frame with three components, the
    // first sampled 2 x 2 (libjpeg's default for an RGB source).
    const size_t sof = marker(jpeg, 0xC0);
    ASSERT_NE(sof, 0u);
    EXPECT_EQ(marker(jpeg, 0xC2), 0u);
    // Behind the marker come length (2), precision (1), height (2) and width (2), so the component
    // count is at offset 9. The first component's id follows at 10 and its sampling factors at 11.
    EXPECT_EQ(jpeg[sof + 9], 3);
    EXPECT_EQ(jpeg[sof + 11], 0x22);
    // Quality 90 scales the standard luminance table by 20%: its first
    // entry 16 becomes 3.
    const size_t dqt = marker(jpeg, 0xDB);
    ASSERT_NE(dqt, 0u);
    EXPECT_EQ(jpeg[dqt + 4], 0); // 8-bit table 0
    // libjpeg turns quality 90 into a scale of 200 - 2 * 90 = 20, and (16 * 20 + 50) / 100 is 3 in
    // integer division.
    EXPECT_EQ(jpeg[dqt + 5], 3);
}

TEST(jpeg_io_test, save_writes_the_encoded_file)
{
    test::ScratchFolder folder;
    const GreyImage image = textured_image(328, 356);
    const std::string name = folder.file("last.jpg");
    ASSERT_TRUE(SaveJpegFile(name, image));
    std::vector<uint8_t> file, encoded;
    ASSERT_TRUE(read_whole_file(name, &file));
    ASSERT_TRUE(EncodeJpeg(image, &encoded));
    EXPECT_EQ(file, encoded);
    EXPECT_FALSE(SaveJpegFile(folder.file("missing/last.jpg"), image));
}

TEST(jpeg_io_test, an_empty_image_is_not_encoded)
{
    // Three stale bytes show that a refused encode also clears the output.
    std::vector<uint8_t> jpeg(3, 0);
    EXPECT_FALSE(EncodeJpeg(GreyImage(), &jpeg));
    EXPECT_TRUE(jpeg.empty());
}

TEST(jpeg_io_test, grey_and_progressive_files_decode)
{
    const GreyImage image = smooth_image(120, 90);
    struct Case {
        const char *label;
        int components;
        bool progressive;
    };
    const Case cases[] = {
        {"grey", 1, false}, {"grey, progressive", 1, true}, {"colour, progressive", 3, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        const std::vector<uint8_t> jpeg = libjpeg_file(image, c.components, c.progressive);
        GreyImage back;
        JpegInfo info;
        ASSERT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), kLimit, &back, &info));
        EXPECT_EQ(info.components, c.components);
        ASSERT_EQ(back.width(), 120);
        ASSERT_EQ(back.height(), 90);
        EXPECT_LT(mean_difference(back, image), 2.0);
    }
}

TEST(jpeg_io_test, damaged_files_are_errors)
{
    std::vector<uint8_t> good;
    ASSERT_TRUE(EncodeJpeg(textured_image(200, 150), &good));
    struct Case {
        const char *label;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}});
    cases.push_back({"not a JPEG", std::vector<uint8_t>(1000, 0x42)});
    cases.push_back({"start of image only", {0xFF, 0xD8}});
    cases.push_back(
        {"cut after the headers", std::vector<uint8_t>(good.begin(), good.begin() + marker(good, 0xDA) + 4)});
    cases.push_back(
        {"cut in the middle", std::vector<uint8_t>(good.begin(), good.begin() + good.size() / 2)});
    std::vector<uint8_t> noEnd(good.begin(), good.end() - 2);
    // All pixel data is still there. libjpeg itself only warns about a missing end marker, so the
    // decoder has to count that warning as an error.
    cases.push_back({"no end marker", noEnd});
    std::vector<uint8_t> badTable = good;
    badTable[marker(good, 0xC4) + 4] = 0x7F; // a Huffman table of an impossible class and index
    cases.push_back({"bad Huffman table", badTable});
    std::vector<uint8_t> noFrame = good;
    noFrame[marker(good, 0xC0) + 1] = 0xCF; // an unsupported frame kind
    cases.push_back({"unsupported frame", noFrame});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // A non-empty image going in proves that failure empties the output.
        GreyImage out(3, 3);
        EXPECT_FALSE(DecodeJpeg(c.bytes.data(), c.bytes.size(), kLimit, &out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(jpeg_io_test, corrupted_entropy_data_never_ends_the_process)
{
    std::vector<uint8_t> good;
    ASSERT_TRUE(EncodeJpeg(textured_image(200, 150), &good));
    // The scan header of a three-component file takes 14 bytes with its marker, so 20 bytes on
    // lies inside the entropy-coded data.
    const size_t scan = marker(good, 0xDA) + 20;
    test::Rng rng(7);
    int refused = 0;
    for (int trial = 0; trial < 200; ++trial) {
        std::vector<uint8_t> bytes = good;
        // Up to eight single-bit flips per trial. The upper bound of size - 3 leaves the two bytes
        // of the end marker intact.
        for (int flips = 0; flips < 8; ++flips)
            bytes[static_cast<size_t>(
                rng.uniform(static_cast<int>(scan), static_cast<int>(bytes.size()) - 3))] ^=
                static_cast<uint8_t>(1 << rng.uniform(0, 7));
        GreyImage out;
        // Either outcome is allowed for a given trial, but a file that decodes must keep its
        // width. The final count checks that at least some of the damage is noticed.
        if (!DecodeJpeg(bytes.data(), bytes.size(), kLimit, &out))
            ++refused;
        else
            EXPECT_EQ(out.width(), 200);
    }
    EXPECT_GT(refused, 0);
}

TEST(jpeg_io_test, pictures_above_the_limit_are_refused_before_decoding)
{
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(EncodeJpeg(textured_image(64, 48), &jpeg));
    GreyImage out;
    // The limit is inclusive: 64 * 48 is 3072 pixels, refused at 3071 and accepted at 3072.
    EXPECT_FALSE(DecodeJpeg(jpeg.data(), jpeg.size(), 64 * 48 - 1, &out));
    EXPECT_TRUE(DecodeJpeg(jpeg.data(), jpeg.size(), 64 * 48, &out));
    // A frame header claiming 65000 x 65000 pixels.
    const size_t sof = marker(jpeg, 0xC0);
    // Height is at offsets 5 and 6 and width at 7 and 8, high byte first, and 0xFDE8 is 65000. The
    // product, 4,225,000,000, also exceeds a signed 32-bit integer.
    jpeg[sof + 5] = jpeg[sof + 7] = 0xFD;
    jpeg[sof + 6] = jpeg[sof + 8] = 0xE8;
    EXPECT_FALSE(DecodeJpeg(jpeg.data(), jpeg.size(), kLimit, &out));
}

} // namespace
} // namespace xq
