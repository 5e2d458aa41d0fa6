// Picture files through the platform's imaging component: PNG, GIF, TIFF
// and ICO, each only as the format its extension names.
#include "picture_files.h"

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

#include "file_io.h"
#include "image_io.h"
#include "image_test_support.h"

namespace xq
{
namespace
{

using test::same_image;
using test::textured_image;

// Googletest builds a new fixture object for each test, so the scratch folder member is
// constructed before SetUp, destroyed after TearDown and not shared between tests. The tests that
// read pictures go through load, so the bytes reach the reader as a real file with a real
// extension.
class picture_files_win32_test : public ::testing::Test
{
  protected:
    // COM must be running on this thread before wic_file calls CoCreateInstance, which fails on a
    // thread that has not initialised it.
    void SetUp() override { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    void TearDown() override { CoUninitialize(); }

    // The file `name` in the scratch folder holding `bytes`, as LoadPictureFile reads it.
    PictureLoad load(const std::string &name, const std::vector<uint8_t> &bytes, GreyImage *picture)
    {
        // The extension in `name` matters as much as the bytes: some tests store one content under
        // a name of another format and expect a refusal. A failed write is reported, but the load
        // still runs.
        const std::string path = folder_.file(name);
        EXPECT_TRUE(write_whole_file(path, bytes.data(), bytes.size()));
        return LoadPictureFile(path, picture);
    }

    test::ScratchFolder folder_;
};

// Accepts null because wic_file stops at its first failed call, leaving later pointers null, and
// then runs the same clean-up as after success.
template <class T> void release(T *p)
{
    if (p)
        p->Release();
}

// The image written by WIC's encoder of the container, as 8-bit indexes
// into a grey palette (GIF) or as 24-bit BGR (TIFF).
std::vector<uint8_t> wic_file(const GUID &container, const GreyImage &image)
{
    // Stays empty when a step fails, so a caller can tell failure from an encoded file.
    std::vector<uint8_t> bytes;
    IWICImagingFactory *factory = nullptr;
    IWICStream *stream = nullptr;
    IStream *memory = nullptr;
    IWICBitmapEncoder *encoder = nullptr;
    IWICBitmapFrameEncode *frame = nullptr;
    IWICPalette *palette = nullptr;
    const bool indexed = container == GUID_ContainerFormatGif;
    WICPixelFormatGUID format = indexed ? GUID_WICPixelFormat8bppIndexed : GUID_WICPixelFormat24bppBGR;
    const UINT bytesPerPixel = indexed ? 1 : 3;
    // Rounds a row up to a multiple of four bytes: 30 GIF pixels give (30 + 3) / 4 * 4 = 32, while
    // 40 BGR pixels already take 120. WritePixels gets the same stride, so the fill loop and that
    // call must agree on it.
    const UINT stride = ((image.width() * bytesPerPixel + 3) / 4) * 4;
    std::vector<BYTE> pixels(static_cast<size_t>(stride) * image.height());
    // Every channel gets the same value, which makes a neutral grey in BGR and a palette index in
    // the GIF. Padding bytes keep the zero they were created with.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            for (UINT c = 0; c < bytesPerPixel; ++c)
                pixels[static_cast<size_t>(y) * stride + x * bytesPerPixel + c] = image.at(x, y);
    // The chain keeps the order WIC asks for and stops at the first failure: the encoder gets its
    // stream before it makes a frame, and the frame is initialised before its size and format are
    // set. TRUE ties the global memory to the stream, which frees it on its last release.
    bool ok = SUCCEEDED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IWICImagingFactory, reinterpret_cast<void **>(&factory))) &&
              SUCCEEDED(CreateStreamOnHGlobal(nullptr, TRUE, &memory)) &&
              SUCCEEDED(factory->CreateEncoder(container, nullptr, &encoder)) &&
              SUCCEEDED(encoder->Initialize(memory, WICBitmapEncoderNoCache)) &&
              SUCCEEDED(encoder->CreateNewFrame(&frame, nullptr)) && SUCCEEDED(frame->Initialize(nullptr)) &&
              SUCCEEDED(frame->SetSize(image.width(), image.height())) &&
              SUCCEEDED(frame->SetPixelFormat(&format));
    // In the fixed 256-grey palette entry i is grey i, so the image values can serve as indexes
    // unchanged.
    if (ok && indexed)
        ok = SUCCEEDED(factory->CreatePalette(&palette)) &&
             SUCCEEDED(palette->InitializePredefined(WICBitmapPaletteTypeFixedGray256, FALSE)) &&
             SUCCEEDED(frame->SetPalette(palette));
    // The frame is committed before the encoder, and the container is complete in memory only
    // after both.
    ok = ok &&
         SUCCEEDED(
             frame->WritePixels(image.height(), stride, static_cast<UINT>(pixels.size()), pixels.data())) &&
         SUCCEEDED(frame->Commit()) && SUCCEEDED(encoder->Commit());
    if (ok) {
        // The handle still belongs to the stream, so the bytes are copied before `memory` is
        // released and the handle is not freed here. Stat supplies the length because the global
        // block can be larger than the data written.
        HGLOBAL global = nullptr;
        if (SUCCEEDED(GetHGlobalFromStream(memory, &global))) {
            STATSTG stat{};
            memory->Stat(&stat, STATFLAG_NONAME);
            const BYTE *p = static_cast<const BYTE *>(GlobalLock(global));
            bytes.assign(p, p + stat.cbSize.QuadPart);
            GlobalUnlock(global);
        }
    }
    release(palette);
    release(frame);
    release(encoder);
    release(memory);
    release(stream);
    release(factory);
    return bytes;
}

// A classic 16 x 16 icon of 32-bit pixels; pixels with transparent set
// have alpha 0.
std::vector<uint8_t> icon_file(const GreyImage &image, bool (*transparent)(int x, int y))
{
    const int side = 16;
    std::vector<uint8_t> b;
    // Icon files are little-endian, so the low byte goes first; through u32 the value 1128 becomes
    // 68 04 00 00.
    auto u16 = [&](uint32_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    };
    auto u32 = [&](uint32_t v) {
        u16(v & 0xFFFF);
        u16(v >> 16);
    };
    // 40 header bytes, 1024 of pixels and 64 of mask make 1128. A mask row is 16 bits, padded from
    // 2 bytes to 4, hence side * 4.
    const uint32_t dibBytes = 40 + side * side * 4 + side * 4;
    u16(0), u16(1), u16(1); // ICONDIR: icon, one image
    b.push_back(side), b.push_back(side), b.push_back(0), b.push_back(0);
    u16(1), u16(32), u32(dibBytes), u32(6 + 16);        // ICONDIRENTRY
    u32(40), u32(side), u32(2 * side), u16(1), u16(32); // BITMAPINFOHEADER, height doubled for the mask
    u32(0), u32(side * side * 4), u32(0), u32(0), u32(0), u32(0);
    // A bitmap with positive height stores its bottom row first, so y counts down.
    for (int y = side - 1; y >= 0; --y)
        for (int x = 0; x < side; ++x) {
            const uint8_t v = image.at(x, y);
            b.push_back(v), b.push_back(v), b.push_back(v);
            // The colour bytes stay in place under alpha 0, so a reader that ignored alpha would
            // return them and not the background.
            b.push_back(transparent(x, y) ? 0 : 255);
        }
    b.insert(b.end(), side * 4, 0); // AND mask: all shown
    return b;
}

TEST_F(picture_files_win32_test, png_files_are_read)
{
    // At 45 pixels neither a grey row (45 bytes) nor a colour row (135) is a multiple of four, so
    // a mistake over row padding would show.
    const GreyImage image = textured_image(45, 31);
    test::GreyImage grey{45, 31, std::vector<uint8_t>(image.data(), image.data() + image.size())};
    GreyImage picture;
    ASSERT_EQ(load("finger.png", test::encode_png(grey), &picture), PictureLoad::Loaded);
    EXPECT_TRUE(same_image(picture, image));

    test::RgbImage colour(45, 31);
    for (int y = 0; y < 31; ++y)
        for (int x = 0; x < 45; ++x) {
            // Unequal channels, such as 90, 45 and 30 for v = 90, let a swapped channel order
            // change the expected grey.
            const uint8_t v = image.at(x, y);
            colour.set(x, y, v, static_cast<uint8_t>(v / 2), static_cast<uint8_t>(v / 3));
        }
    ASSERT_EQ(load("colour.PNG", test::encode_png(colour), &picture), PictureLoad::Loaded);
    EXPECT_TRUE(same_image(picture, test::patterned_image(45, 31, [&](int x, int y) {
                               const uint8_t v = image.at(x, y);
                               return NearestGrey(v, static_cast<uint8_t>(v / 2),
                                                  static_cast<uint8_t>(v / 3));
                           })));
}

TEST_F(picture_files_win32_test, gif_and_tiff_files_are_read)
{
    const GreyImage image = textured_image(40, 23);
    struct Case {
        const char *name;
        GUID container;
    };
    const Case cases[] = {{"finger.gif", GUID_ContainerFormatGif},
                          {"finger.tif", GUID_ContainerFormatTiff},
                          {"finger.tiff", GUID_ContainerFormatTiff}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> bytes = wic_file(c.container, image);
        ASSERT_FALSE(bytes.empty());
        GreyImage picture;
        ASSERT_EQ(load(c.name, bytes, &picture), PictureLoad::Loaded);
        EXPECT_TRUE(same_image(picture, image));
    }
}

TEST_F(picture_files_win32_test, icons_are_read_over_white)
{
    const GreyImage image = textured_image(16, 16);
    // Captures nothing, so it converts to the plain function pointer icon_file takes.
    auto corner = [](int x, int y) { return x < 4 && y < 4; };
    GreyImage picture;
    ASSERT_EQ(load("finger.ico", icon_file(image, corner), &picture), PictureLoad::Loaded);
    EXPECT_TRUE(same_image(picture, test::patterned_image(16, 16, [&](int x, int y) {
                               return x < 4 && y < 4 ? 255 : image.at(x, y);
                           })));
}

TEST_F(picture_files_win32_test, a_file_must_be_of_the_format_its_extension_names)
{
    const GreyImage image = textured_image(20, 20);
    test::GreyImage grey{20, 20, std::vector<uint8_t>(image.data(), image.data() + image.size())};
    // The PNG is intact, so the refusals below come from the extension and not from damage.
    const std::vector<uint8_t> png = test::encode_png(grey);
    GreyImage picture;
    EXPECT_EQ(load("png-in.gif", png, &picture), PictureLoad::Unreadable);
    EXPECT_EQ(load("png-in.tif", png, &picture), PictureLoad::Unreadable);
    EXPECT_EQ(load("png-in.ico", png, &picture), PictureLoad::Unreadable);
    EXPECT_TRUE(picture.empty());
}

TEST_F(picture_files_win32_test, damaged_files_are_unreadable)
{
    const GreyImage image = textured_image(30, 30);
    test::GreyImage grey{30, 30, std::vector<uint8_t>(image.data(), image.data() + image.size())};
    std::vector<uint8_t> png = test::encode_png(grey);
    png.resize(png.size() / 2);
    std::vector<uint8_t> gif = wic_file(GUID_ContainerFormatGif, image);
    gif.resize(20);
    struct Case {
        const char *name;
        std::vector<uint8_t> bytes;
    };
    // The inputs fail at different depths: a PNG cut halfway, a GIF ending before its image data,
    // a repeated byte that cannot hold the 42 a TIFF header needs, and no bytes at all.
    const Case cases[] = {{"cut.png", png},
                          {"cut.gif", gif},
                          {"noise.tif", std::vector<uint8_t>(500, 0x49)},
                          {"empty.png", {}}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        GreyImage picture;
        EXPECT_EQ(load(c.name, c.bytes, &picture), PictureLoad::Unreadable);
        EXPECT_TRUE(picture.empty());
    }
}

TEST_F(picture_files_win32_test, the_further_formats_have_readers_here)
{
    for (const char *extension : {"png", "gif", "tif", "tiff", "ico"})
        EXPECT_TRUE(HasPictureReader(extension)) << extension;
    EXPECT_FALSE(HasPictureReader("wmf"));
}

} // namespace
} // namespace xq
