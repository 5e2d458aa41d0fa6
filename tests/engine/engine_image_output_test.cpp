// The last image through the engine's outputs: its BMP bytes, its BMP and
// JPEG files, and the errors without an image or a writable file.
#include "engine_test_support.h"
#include "image_test_support.h"

#include "bmp_form.h"
#include "engine_error.h"
#include "jpeg_io.h"
#include "picture_files.h"

#include "image_io.h"

#include <gtest/gtest.h>

namespace
{

using namespace xq;
using namespace xq::test;
using xq::GreyImage;

// What a capture from a host image answers: the first byte of its
// version-26 template.
constexpr int32_t kCaptured = 0x9A;

class engine_image_output_test : public EngineFixture
{
};

TEST_F(engine_image_output_test, there_is_no_finger_image_before_a_start_or_an_image)
{
    // This engine is built here and not started, so nothing captured through the fixture's engine
    // can have left an image in it.
    const std::shared_ptr<TXQFPEng> fresh = std::make_shared<TXQFPEng>();
    // The value is filled beforehand so that a failing call which cleared or overwrote it would
    // show: false has to leave the caller's bytes alone.
    EngineValue untouched = EngineValue::from_bytes({1, 2, 3});
    EXPECT_FALSE(fresh->GetFingerImage(untouched));
    EXPECT_EQ(untouched, EngineValue::from_bytes({1, 2, 3}));

    ScratchFolder folder;
    EXPECT_THROW(fresh->SaveBitmap(folder.file("none.bmp")), EngineError);
    EXPECT_THROW(fresh->SaveJPG(folder.file("none.jpg")), EngineError);
    // The error has to leave nothing behind, not even an empty file of that name.
    EXPECT_FALSE(std::filesystem::exists(folder.file("none.bmp")));
    EXPECT_FALSE(std::filesystem::exists(folder.file("none.jpg")));
    fresh->Close();
}

TEST_F(engine_image_output_test, the_finger_image_is_the_bmp_file_of_the_last_image)
{
    const GreyImage image = impression_image(0, 0);
    ASSERT_EQ(extract(image), kCaptured);

    EngineValue bytes;
    ASSERT_TRUE(engine->GetFingerImage(bytes));
    ASSERT_TRUE(bytes.is_bytes());
    const std::vector<uint8_t> &bmp = *bytes.bytes();
    // One byte per pixel gives 328 * 356 = 116768 bytes, with no row padding because 328 divides
    // by 4. The 14-byte file header, the 40-byte info header and 256 palette entries of 4 bytes
    // add 1078.
    ASSERT_EQ(bmp.size(), 117846u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');
    GreyImage decoded;
    ASSERT_TRUE(DecodeBmp(bmp.data(), bmp.size(), kMaxPicturePixels, &decoded));
    EXPECT_TRUE(same_image(decoded, image));

    ScratchFolder folder;
    engine->SaveBitmap(folder.file("last.bmp"));
    std::vector<uint8_t> file;
    ASSERT_TRUE(read_file(folder.file("last.bmp"), &file));
    // The file and the bytes in memory must be identical, headers included, so a change to one
    // output has to reach the other.
    EXPECT_EQ(file, bmp);
}

TEST_F(engine_image_output_test, the_jpeg_file_holds_the_last_image_in_three_components)
{
    ASSERT_EQ(extract(impression_image(0, 0)), kCaptured);
    ScratchFolder folder;
    engine->SaveJPG(folder.file("last.jpg"));

    std::vector<uint8_t> file;
    ASSERT_TRUE(read_file(folder.file("last.jpg"), &file));
    GreyImage decoded;
    JpegInfo info;
    ASSERT_TRUE(DecodeJpeg(file.data(), file.size(), kMaxPicturePixels, &decoded, &info));
    EXPECT_EQ(info.width, 328);
    EXPECT_EQ(info.height, 356);
    // The picture is grey, yet the file carries three components; a one-component JPEG would
    // decode just as well but fail here.
    EXPECT_EQ(info.components, 3);
}

TEST_F(engine_image_output_test, a_file_that_cannot_be_made_is_an_error)
{
    ASSERT_EQ(extract(impression_image(0, 0)), kCaptured);
    ScratchFolder folder;
    // The folder "missing" is not created, so neither file can be opened for writing although an
    // image is there to save.
    const std::string missingFolder = folder.file("missing") + "/last";
    EXPECT_THROW(engine->SaveBitmap(missingFolder + ".bmp"), EngineError);
    EXPECT_THROW(engine->SaveJPG(missingFolder + ".jpg"), EngineError);
}

TEST_F(engine_image_output_test, a_failed_image_still_replaces_the_last_image)
{
    ASSERT_EQ(extract(impression_image(0, 0)), kCaptured);
    const GreyImage blank = blank_image();
    // The result is ignored here: what counts is that the blank image is kept as the last one even
    // though it yields no template.
    extract(blank);
    GreyImage last;
    ASSERT_TRUE(engine->CopyLastImage(last));
    EXPECT_TRUE(same_image(last, blank));
    // The first capture's template must go too, or it would stand beside an image it was not made
    // from.
    EXPECT_TRUE(engine->GetTemplate().is_null());
}

} // namespace
