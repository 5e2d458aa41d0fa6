// PGM, BMP and PNG of the test support.
#include "image_io.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace xq::test;

// A test picture whose grey levels differ between neighbours along rows and columns, so swapped
// axes or shifted rows show up. Values wrap at 256: x = 37, y = 0 gives 259, stored as 3.
GreyImage ramp(int w, int h)
{
    GreyImage g{w, h, std::vector<uint8_t>((size_t)w * h)};
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            g.pixels[(size_t)y * w + x] = (uint8_t)(x * 7 + y * 13);
    return g;
}

TEST(image_io_test, pgm_round_trips)
{
    GreyImage g = ramp(33, 17), back;
    std::vector<uint8_t> bytes = encode_pgm(g);
    ASSERT_TRUE(decode_pgm(bytes.data(), bytes.size(), &back));
    EXPECT_EQ(back.width, 33);
    EXPECT_EQ(back.height, 17);
    EXPECT_EQ(back.pixels, g.pixels);
}

TEST(image_io_test, pgm_header_may_carry_comments)
{
    const char text[] = "P5\n# made by hand\n3 2\n# max\n255\n\x01\x02\x03\x04\x05\x06";
    GreyImage g;
    // The size leaves out the terminating zero of the string literal, which is not part of the
    // file.
    ASSERT_TRUE(decode_pgm((const uint8_t *)text, sizeof text - 1, &g));
    EXPECT_EQ(g.pixels, (std::vector<uint8_t>{1, 2, 3, 4, 5, 6}));
}

TEST(image_io_test, bmp_round_trips_with_row_padding)
{
    // Widths 1 to 4 need 3, 2, 1 and 0 padding bytes, 5 starts over with 3, and 328 is a multiple
    // of 4.
    for (int w : {1, 2, 3, 4, 5, 328}) {
        SCOPED_TRACE(w);
        GreyImage g = ramp(w, 9), back;
        std::vector<uint8_t> bytes = encode_bmp(g);
        // File header, info header, a palette of 256 four-byte entries, then the padded rows. For
        // w = 5 a row takes 8 bytes, so the file has 1078 + 72 = 1150.
        EXPECT_EQ(bytes.size(), 14u + 40 + 1024 + (size_t)((w + 3) / 4 * 4) * 9);
        ASSERT_TRUE(decode_bmp(bytes.data(), bytes.size(), &back));
        EXPECT_EQ(back.width, w);
        EXPECT_EQ(back.pixels, g.pixels);
    }
}

TEST(image_io_test, bmp_reads_top_down_24_bit)
{
    // 2 x 2, top-down (negative height), rows of 6 bytes padded to 8.
    std::vector<uint8_t> b(54 + 16, 0);
    b[0] = 'B';
    b[1] = 'M';
    // Offset of the pixel data: 14 bytes of file header plus 40 of info header, with no palette at
    // 24 bits.
    b[10] = 54;
    b[14] = 40;
    b[18] = 2;
    const int32_t h = -2;
    // Copied bytewise because offset 22 is not a multiple of 4, so writing through an int32_t
    // pointer could be misaligned.
    std::memcpy(&b[22], &h, 4);
    b[26] = 1;
    b[28] = 24;
    const uint8_t rows[16] = {255, 255, 255, 0, 0,   0, 0, 0, /* row 0: white, black */
                              0,   0,   255, 0, 255, 0, 0, 0 /* row 1: red, green (b, g, r) */};
    std::memcpy(&b[54], rows, 16);
    GreyImage g;
    ASSERT_TRUE(decode_bmp(b.data(), b.size(), &g));
    // Red becomes 77 and green 149, so the channels are weighted, not averaged; an average would
    // give 85 for both.
    EXPECT_EQ(g.pixels, (std::vector<uint8_t>{255, 0, 77, 149}));
}

TEST(image_io_test, decoders_refuse_short_and_foreign_data)
{
    GreyImage g = ramp(20, 10), out;
    std::vector<uint8_t> pgm = encode_pgm(g), bmp = encode_bmp(g);
    for (size_t cut : {(size_t)0, (size_t)1, (size_t)10, pgm.size() - 1})
        EXPECT_FALSE(decode_pgm(pgm.data(), cut, &out)) << cut;
    // The 20 x 10 file has 1078 + 200 = 1278 bytes. The cuts fall before any data, in the info
    // header, twice in the palette, and one byte before the end.
    for (size_t cut : {(size_t)0, (size_t)20, (size_t)60, (size_t)1000, bmp.size() - 1})
        EXPECT_FALSE(decode_bmp(bmp.data(), cut, &out)) << cut;
    // out is shared by the cut-off decodes above, so none of them may leave pixels behind.
    EXPECT_TRUE(out.pixels.empty());
    EXPECT_FALSE(decode_pgm(bmp.data(), bmp.size(), &out));
    EXPECT_FALSE(decode_bmp(pgm.data(), pgm.size(), &out));
    // Ten thousand million pixels are announced, more than 32 bits can count, and none follow. The
    // decoder has to refuse by comparing sizes.
    const char huge[] = "P5 100000 100000 255\n";
    EXPECT_FALSE(decode_pgm((const uint8_t *)huge, sizeof huge - 1, &out));
}

TEST(image_io_test, checksums_give_their_check_values)
{
    const uint8_t digits[] = "123456789";
    EXPECT_EQ(crc32(digits, 9), 0xCBF43926u);
    const uint8_t word[] = "Wikipedia";
    EXPECT_EQ(adler32(word, 9), 0x11E60398u);
    // Adler-32 starts its first sum at 1, so no input gives 1 and not 0.
    EXPECT_EQ(adler32(word, 0), 1u);
}

// Reads the chunks of a PNG and inflates its stored blocks again.
struct PngParts {
    uint32_t width = 0, height = 0;
    // Stays -1 when no IHDR chunk is found, which no real colour type equals.
    int colour = -1;
    std::vector<uint8_t> raw;
    bool crc_ok = true;
};

uint32_t be32(const uint8_t *p)
{
    // The first byte is widened to unsigned before the shift, since 128 or more shifted by 24 does
    // not fit a signed int.
    return (uint32_t)p[0] << 24 | p[1] << 16 | p[2] << 8 | p[3];
}

PngParts parse_png(const std::vector<uint8_t> &png)
{
    PngParts out;
    std::vector<uint8_t> z;
    size_t pos = 8;
    // A chunk has at least 12 bytes: length, type and CRC of 4 each. The loop starts at 8, behind
    // the signature.
    while (pos + 12 <= png.size()) {
        uint32_t len = be32(&png[pos]);
        std::string type(png.begin() + pos + 4, png.begin() + pos + 8);
        const uint8_t *body = &png[pos + 8];
        // The CRC covers type and body but not the length field, hence len + 4 bytes from the type
        // on.
        out.crc_ok = out.crc_ok && crc32(&png[pos + 4], len + 4) == be32(body + len);
        if (type == "IHDR") {
            out.width = be32(body);
            out.height = be32(body + 4);
            out.colour = body[9];
        } else if (type == "IDAT") {
            // The zlib stream may be split over several IDAT chunks, so their bodies are joined
            // before anything is inflated.
            z.insert(z.end(), body, body + len);
        }
        pos += 12 + len;
    }
    // zlib header, stored blocks, Adler-32.
    size_t p = 2;
    bool last = false;
    while (!last && p + 5 <= z.size()) {
        // Bit 0 of the block's first byte marks the last block. Stored blocks start on a byte
        // boundary, so the length follows in the next byte.
        last = z[p] & 1;
        uint16_t n = (uint16_t)(z[p + 1] | z[p + 2] << 8), nn = (uint16_t)(z[p + 3] | z[p + 4] << 8);
        // The length is stored a second time with all bits inverted. A mismatch ends the loop
        // early, and the check after it then normally empties raw.
        if ((uint16_t)~n != nn)
            break;
        out.raw.insert(out.raw.end(), z.begin() + p + 5, z.begin() + p + 5 + n);
        p += 5 + n;
    }
    // Exactly the four checksum bytes must be left. The size is tested first, so be32 never reads
    // past the end.
    if (p + 4 != z.size() || be32(&z[p]) != adler32(out.raw.data(), out.raw.size()))
        out.raw.clear();
    return out;
}

TEST(image_io_test, png_holds_the_scanlines_in_stored_blocks)
{
    // 300 x 300 RGB: 270300 raw bytes, so five stored blocks.
    RgbImage img(300, 300);
    img.set(5, 7, 1, 2, 3);
    // A stored block holds at most 65535 bytes; four hold 262140, which is short of 270300.
    std::vector<uint8_t> png = encode_png(img);
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    ASSERT_EQ(std::memcmp(png.data(), signature, 8), 0);
    PngParts parts = parse_png(png);
    EXPECT_TRUE(parts.crc_ok);
    EXPECT_EQ(parts.width, 300u);
    EXPECT_EQ(parts.height, 300u);
    EXPECT_EQ(parts.colour, 2);
    ASSERT_EQ(parts.raw.size(), 300u * (1 + 900));
    // Each scanline is one filter byte plus 300 x 3 colour bytes, so row 7 starts at 7 * 901.
    const uint8_t *row7 = &parts.raw[7 * 901];
    EXPECT_EQ(row7[0], 0) << "filter type none";
    // Pixel 5 starts 15 bytes into the colours, behind the filter byte; its red is at 16 and its
    // blue at 18.
    EXPECT_EQ(row7[1 + 15], 1);
    EXPECT_EQ(row7[1 + 17], 3);

    GreyImage g = ramp(3, 2);
    PngParts grey = parse_png(encode_png(g));
    EXPECT_EQ(grey.colour, 0);
    // Two rows, each with a leading filter byte 0: then 0, 7, 14 and 13, 20, 27 from ramp.
    EXPECT_EQ(grey.raw, (std::vector<uint8_t>{0, 0, 7, 14, 0, 13, 20, 27}));
}

} // namespace
