// Picture files by extension: BMP by the engine's own decoder, JPEG
// through libjpeg; missing files, extensions without a reader, damaged and
// hostile files.
#include "picture_files.h"

#include <gtest/gtest.h>

#include <climits>

#include "bmp_form.h"
#include "file_io.h"
#include "image_test_support.h"
#include "jpeg_io.h"
#include "support.h"

namespace xq
{
namespace
{

using test::same_image;
using test::textured_image;

// Stores the low 16 bits of v with the low byte first, as BMP fields are laid out; higher bits are
// dropped. The vector must already reach at + 1.
void put_u16(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(std::vector<uint8_t> &b, size_t at, uint32_t v)
{
    put_u16(b, at, v & 0xFFFF);
    put_u16(b, at + 2, v >> 16);
}

// The colour each grey level of the test pictures is stored as: (r, g, b)
// with the grey as their rounded mean.
void colour_of(uint8_t grey, uint8_t rgb[3])
{
    // Red is the grey itself, green 3 lower and blue 3 higher, so grey 100 becomes (100, 97, 103),
    // with mean 100. A luma-weighted conversion would give about 99 and fail the comparison. The
    // ends of the range stay neutral so that no channel leaves 0 to 255.
    const int spread = grey >= 3 && grey <= 252 ? 3 : 0;
    rgb[0] = grey;
    rgb[1] = static_cast<uint8_t>(grey - spread);
    rgb[2] = static_cast<uint8_t>(grey + spread);
}

// A BMP file of the image: 8 bits with a palette of the given length
// (pixel v stored as index v, palette entry i the colour of grey i), or 24
// or 32 bits; rows bottom-up unless topDown; 32 bits with BI_BITFIELDS
// masks when bitfields.
std::vector<uint8_t> bmp_file(const GreyImage &image, int bitCount, bool topDown = false,
                              bool bitfields = false, uint32_t paletteEntries = 256)
{
    const size_t masks = bitfields ? 12 : 0;
    const size_t palette = bitCount == 8 ? 4 * paletteEntries : 0;
    // File header (14), information header (40), then the masks or the palette. An 8-bit file with
    // 256 entries has its pixels at 54 + 1024 = 1078.
    const size_t offset = 14 + 40 + masks + palette;
    // Rows are padded to a multiple of 4 bytes: 37 pixels of 24 bits take 111 bytes and are stored
    // in 112.
    const size_t stride = ((static_cast<size_t>(image.width()) * bitCount + 31) / 32) * 4;
    // Zero filling supplies the row padding, the fourth byte of each palette entry and the header
    // fields not set below.
    std::vector<uint8_t> b(offset + stride * image.height(), 0);
    b[0] = 'B';
    b[1] = 'M';
    put_u32(b, 2, static_cast<uint32_t>(b.size()));
    put_u32(b, 10, static_cast<uint32_t>(offset));
    put_u32(b, 14, 40);
    put_u32(b, 18, static_cast<uint32_t>(image.width()));
    // A negative height marks a file whose rows are stored from the top down.
    put_u32(b, 22, static_cast<uint32_t>(topDown ? -image.height() : image.height()));
    put_u16(b, 26, 1);
    put_u16(b, 28, static_cast<uint32_t>(bitCount));
    // Compression 3 is BI_BITFIELDS and 0 is uncompressed.
    put_u32(b, 30, bitfields ? 3 : 0);
    put_u32(b, 46, bitCount == 8 ? paletteEntries : 0);
    if (bitfields) {
        // Blue in the top byte, red in the lowest: not the default order.
        put_u32(b, 54, 0x000000FF);
        put_u32(b, 58, 0x0000FF00);
        put_u32(b, 62, 0xFF000000);
    }
    for (uint32_t i = 0; i < paletteEntries && bitCount == 8; ++i) {
        uint8_t rgb[3];
        colour_of(static_cast<uint8_t>(i), rgb);
        // Palette entries are stored blue, green, red. They start right behind the information
        // header at 54, so this layout leaves no room for masks in an 8-bit file.
        b[54 + 4 * i] = rgb[2];
        b[55 + 4 * i] = rgb[1];
        b[56 + 4 * i] = rgb[0];
    }
    for (int y = 0; y < image.height(); ++y) {
        // For a bottom-up file, picture row 0 goes to the last stored row.
        uint8_t *row = b.data() + offset + stride * static_cast<size_t>(topDown ? y : image.height() - 1 - y);
        for (int x = 0; x < image.width(); ++x) {
            uint8_t rgb[3];
            colour_of(image.at(x, y), rgb);
            if (bitCount == 8) {
                row[x] = image.at(x, y);
            } else if (bitCount == 24) {
                row[3 * x] = rgb[2], row[3 * x + 1] = rgb[1], row[3 * x + 2] = rgb[0];
            } else if (bitfields) {
                // The third byte stays 0 because none of the three masks covers it.
                row[4 * x] = rgb[0], row[4 * x + 1] = rgb[1], row[4 * x + 3] = rgb[2];
            } else {
                // The fourth byte has no meaning here. A non-zero filler would show up if the
                // decoder mixed it into a colour.
                row[4 * x] = rgb[2], row[4 * x + 1] = rgb[1], row[4 * x + 2] = rgb[0], row[4 * x + 3] = 0x5A;
            }
        }
    }
    return b;
}

GreyImage decoded(const std::vector<uint8_t> &bytes)
{
    GreyImage out;
    // EXPECT is used because ASSERT cannot leave a function that returns a value. After a failed
    // decode the caller still gets an image and its own comparison reports the difference.
    EXPECT_TRUE(DecodeBmp(bytes.data(), bytes.size(), kMaxPicturePixels, &out));
    return out;
}

TEST(picture_files_test, bmp_variants_decode_to_their_greys)
{
    // A width of 37 forces row padding at 8 and 24 bits, so a decoder that ignored the stride
    // would shift the rows.
    const GreyImage image = textured_image(37, 11);
    struct Case {
        const char *label;
        int bitCount;
        bool topDown, bitfields;
    };
    const Case cases[] = {
        {"8-bit paletted", 8, false, false}, {"8-bit, top-down", 8, true, false},
        {"24-bit", 24, false, false},        {"24-bit, top-down", 24, true, false},
        {"32-bit", 32, false, false},        {"32-bit bit fields", 32, false, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(same_image(decoded(bmp_file(image, c.bitCount, c.topDown, c.bitfields)), image));
    }
}

TEST(picture_files_test, bmp_palette_indexes_past_a_short_table_show_black)
{
    const GreyImage image = test::patterned_image(4, 1, [](int x, int) { return x * 2; }); // 0, 2, 4, 6
    // With three palette entries, indexes 0 and 2 are valid, while 4 and 6 lie past the table and
    // decode as 0. The file is still accepted.
    const GreyImage out = decoded(bmp_file(image, 8, false, false, 3));
    EXPECT_TRUE(same_image(out, test::patterned_image(4, 1, [](int x, int) { return x < 2 ? x * 2 : 0; })));
}

// A valid 8-bit file with one change, and what the change is.
struct Hostile {
    const char *label;
    std::vector<uint8_t> bytes;
};

std::vector<Hostile> hostile_bmps()
{
    const std::vector<uint8_t> good = bmp_file(textured_image(16, 8), 8);
    const std::vector<uint8_t> good32 = bmp_file(textured_image(16, 8), 32, false, true);
    std::vector<Hostile> cases;
    // Copies the base file, overwrites one 2-byte or 4-byte field and appends the result. Cases
    // that need a second field changed patch cases.back() straight afterwards, so those lines have
    // to stay together.
    auto with = [&](const char *label, const std::vector<uint8_t> &base, size_t at, uint32_t value,
                    int bytes) {
        std::vector<uint8_t> b = base;
        if (bytes == 2)
            put_u16(b, at, value);
        else
            put_u32(b, at, value);
        cases.push_back({label, b});
    };
    cases.push_back({"empty", {}});
    cases.push_back({"file header only", std::vector<uint8_t>(good.begin(), good.begin() + 14)});
    // The information header ends at byte 54, so 40 bytes cut it off in the middle.
    cases.push_back({"information header cut", std::vector<uint8_t>(good.begin(), good.begin() + 40)});
    // A row of 16 pixels at 8 bits is exactly 16 bytes, without padding.
    cases.push_back({"last pixel row cut", std::vector<uint8_t>(good.begin(), good.end() - 16)});
    std::vector<uint8_t> notBm = good;
    notBm[1] = 'A';
    cases.push_back({"not BM", notBm});
    with("information header longer than the file", good, 14, 0x7FFFFFFF, 4);
    with("information header of 12 bytes", good, 14, 12, 4);
    with("width 0", good, 18, 0, 4);
    with("negative width", good, 18, static_cast<uint32_t>(-16), 4);
    with("height 0", good, 22, 0, 4);
    // This height cannot be negated in 32 bits, so treating it as a top-down picture would
    // overflow.
    with("height INT_MIN", good, 22, 0x80000000u, 4);
    // Nine rows need 1078 + 9 * 16 = 1222 bytes, and the file has 1206.
    with("taller than the file", good, 22, 9, 4);
    // One more pixel raises the padded row from 16 to 20 bytes, so eight rows need 160 bytes where
    // 128 are stored.
    with("wider than the file", good, 18, 17, 4);
    with("a picture of 2^31 x 2^31 pixels", good, 18, 0x7FFFFFFF, 4);
    cases.back().bytes[22] = 0xFF, cases.back().bytes[23] = 0xFF, cases.back().bytes[24] = 0xFF,
    cases.back().bytes[25] = 0x7F;
    // Width and height both become 8192, which makes 67,108,864 pixels.
    with("more pixels than the limit", good, 18, 1 << 13, 4);
    cases.back().bytes[22] = 0, cases.back().bytes[23] = 0x20, cases.back().bytes[24] = 0,
    cases.back().bytes[25] = 0;
    with("pixel offset past the end", good, 10, 0xFFFFFF00u, 4);
    with("pixel offset at the end", good, 10, static_cast<uint32_t>(good.size()), 4);
    with("palette of 1000 entries", good, 46, 1000, 4);
    // The header length becomes 1206 - 114 = 1092, so the palette would start at byte 1106 with
    // only 100 bytes left for its 1024.
    with("palette longer than the file", good, 14, static_cast<uint32_t>(good.size() - 14 - 100), 4);
    with("two planes", good, 26, 2, 2);
    with("16 bits a pixel", good, 28, 16, 2);
    with("4 bits a pixel", good, 28, 4, 2);
    with("1 bit a pixel", good, 28, 1, 2);
    with("run-length encoded", good, 30, 1, 4);
    with("bit fields on 8 bits", good, 30, 3, 4);
    with("unknown compression", good, 30, 0x47504A, 4);
    // The red mask now has two separate runs of set bits, which no single shift and width can
    // describe.
    with("bit fields not contiguous", good32, 54, 0x00FF00FF, 4);
    return cases;
}

TEST(picture_files_test, hostile_bmp_headers_are_refused)
{
    for (const Hostile &c : hostile_bmps()) {
        SCOPED_TRACE(c.label);
        // The image starts non-empty, so the last check proves that a refusal clears it.
        GreyImage out(2, 2);
        EXPECT_FALSE(DecodeBmp(c.bytes.data(), c.bytes.size(), kMaxPicturePixels, &out));
        EXPECT_TRUE(out.empty());
    }
}

TEST(picture_files_test, mutated_bmp_headers_never_read_outside_the_file)
{
    // Under the address sanitizer any read past the bytes fails the test.
    const std::vector<uint8_t> goods[] = {bmp_file(textured_image(9, 5), 8),
                                          bmp_file(textured_image(9, 5), 24),
                                          bmp_file(textured_image(9, 5), 32, true, true)};
    test::Rng rng(11);
    for (const std::vector<uint8_t> &good : goods)
        for (int trial = 0; trial < 3000; ++trial) {
            std::vector<uint8_t> b = good;
            // One to four bytes among the first 71 are changed, which covers both headers and the
            // masks. This comes before the truncation because the full files are all longer than
            // 71 bytes, while the cut one may be empty.
            for (int n = rng.uniform(1, 4); n > 0; --n)
                b[static_cast<size_t>(rng.uniform(0, 70))] = static_cast<uint8_t>(rng.uniform(0, 255));
            b.resize(static_cast<size_t>(rng.uniform(0, static_cast<int>(b.size()))));
            GreyImage out;
            // The result is ignored on purpose: a mutated file may still be valid, and only the
            // memory accesses matter here.
            DecodeBmp(b.data(), b.size(), kMaxPicturePixels, &out);
        }
}

TEST(picture_files_test, files_are_read_by_extension)
{
    test::ScratchFolder folder;
    const GreyImage image = textured_image(40, 30);
    const std::vector<uint8_t> bmp = BmpForm(image);
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(EncodeJpeg(image, &jpeg));
    struct Case {
        const char *name;
        const std::vector<uint8_t> *bytes;
        PictureLoad expected;
    };
    // The extension alone picks the reader, in any letter case, and the content is not used to
    // find another one. A JPEG named .bmp is therefore Unreadable, while good BMP bytes named .xyz
    // have NoReader.
    const Case cases[] = {
        {"finger.bmp", &bmp, PictureLoad::Loaded},     {"FINGER.BMP", &bmp, PictureLoad::Loaded},
        {"finger.dib", &bmp, PictureLoad::Loaded},     {"finger.jpg", &jpeg, PictureLoad::Loaded},
        {"finger.JPEG", &jpeg, PictureLoad::Loaded},   {"finger.jpe", &jpeg, PictureLoad::Loaded},
        {"finger.xyz", &bmp, PictureLoad::NoReader},   {"finger", &bmp, PictureLoad::NoReader},
        {"finger.", &bmp, PictureLoad::NoReader},      {"jpeg-in.bmp", &jpeg, PictureLoad::Unreadable},
        {"bmp-in.jpg", &bmp, PictureLoad::Unreadable},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        ASSERT_TRUE(write_whole_file(path, c.bytes->data(), c.bytes->size()));
        GreyImage picture(1, 1);
        EXPECT_EQ(LoadPictureFile(path, &picture), c.expected);
        if (c.expected == PictureLoad::Loaded) {
            ASSERT_EQ(picture.width(), 40);
            ASSERT_EQ(picture.height(), 30);
            // BMP keeps each pixel exactly, but JPEG is lossy, so JPEG files are checked by size
            // only.
            if (c.bytes == &bmp) {
                EXPECT_TRUE(same_image(picture, image));
            }
        } else {
            EXPECT_TRUE(picture.empty());
        }
    }
}

TEST(picture_files_test, a_missing_file_is_answered_apart_from_errors)
{
    test::ScratchFolder folder;
    GreyImage picture(1, 1);
    EXPECT_EQ(LoadPictureFile(folder.file("none.bmp"), &picture), PictureLoad::Missing);
    // A missing file is reported as Missing even when its extension has no reader, so existence
    // takes precedence over the extension.
    EXPECT_EQ(LoadPictureFile(folder.file("none.xyz"), &picture), PictureLoad::Missing);
    EXPECT_EQ(LoadPictureFile("", &picture), PictureLoad::Missing);
    EXPECT_TRUE(picture.empty());
}

TEST(picture_files_test, damaged_files_are_unreadable)
{
    test::ScratchFolder folder;
    std::vector<uint8_t> jpeg;
    ASSERT_TRUE(EncodeJpeg(textured_image(40, 30), &jpeg));
    jpeg.resize(jpeg.size() / 2);
    ASSERT_TRUE(write_whole_file(folder.file("cut.jpg"), jpeg.data(), jpeg.size()));
    std::vector<uint8_t> bmp = BmpForm(textured_image(40, 30));
    bmp.resize(bmp.size() - 100);
    ASSERT_TRUE(write_whole_file(folder.file("cut.bmp"), bmp.data(), bmp.size()));
    // An empty file does exist, so the expected answer is Unreadable and not Missing.
    ASSERT_TRUE(write_whole_file(folder.file("empty.bmp"), nullptr, 0));
    for (const char *name : {"cut.jpg", "cut.bmp", "empty.bmp"}) {
        SCOPED_TRACE(name);
        GreyImage picture;
        EXPECT_EQ(LoadPictureFile(folder.file(name), &picture), PictureLoad::Unreadable);
    }
}

TEST(picture_files_test, extensions)
{
    struct Case {
        const char *name, *extension;
    };
    // The extension is what follows the last dot of the file name, in lower case. Dots in folder
    // names do not count, with either slash as separator, and a name that starts with its only
    // dot, such as .png, still has an extension.
    const Case cases[] = {{"a.BMP", "bmp"},        {"dir.v2/finger", ""}, {"c:\\x.y\\finger.Jpg", "jpg"},
                          {"finger.tar.gz", "gz"}, {"finger", ""},        {".png", "png"}};
    for (const Case &c : cases)
        EXPECT_EQ(PictureExtension(c.name), c.extension) << c.name;
    EXPECT_TRUE(HasPictureReader("bmp"));
    EXPECT_TRUE(HasPictureReader("jpeg"));
    EXPECT_FALSE(HasPictureReader(""));
    EXPECT_FALSE(HasPictureReader("exe"));
}

} // namespace
} // namespace xq
