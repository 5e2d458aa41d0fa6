// Images the host hands in: the three forms of ExtractImageFromURU (raw
// reader frames through dewarping, sized grey images, either as base64
// text), its result codes, the inputs it refuses without touching
// anything, and picture files.
#include "engine_test_support.h"
#include "image_test_support.h"

#include "base64.h"
#include "bmp_form.h"
#include "engine_error.h"

#include "image_io.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using namespace xq;
using namespace xq::test;
using xq::GreyImage;

// 26 is 0x1A, and 0x80 + 0x1A makes 0x9A, so a capture's code cannot be mixed up with the 0, 2 and
// 3 that refused images and enrollments give.
constexpr int32_t kCaptured = 0x9A; // a capture answers its template's first byte (version 26)

class engine_external_images_test : public EngineFixture
{
  protected:
    // The size is passed apart from the vector, so a test can claim 0, a negative number or too
    // few bytes while the buffer behind it stays valid.
    int32_t extract_bytes(const std::vector<uint8_t> &bytes, int32_t size, bool autoIdentify = false)
    {
        EngineValue ignored;
        return engine->ExtractImageFromURU(bytes.data(), size, autoIdentify, ignored);
    }

    // Pretends that capture runs, to see whether a call stops it.
    void capture_running() { manager()->UserParam.Stop = 0; }
    // Works as a pair with capture_running(): the flag is set to 0 before the call, so a nonzero
    // value afterwards must come from the call.
    bool capture_stopped() { return manager()->UserParam.Stop != 0; }

    // Uses EXPECT_TRUE because the ASSERT macros need a function that returns void; after a failed
    // copy the test goes on with whatever image is there.
    GreyImage last_image()
    {
        GreyImage image;
        EXPECT_TRUE(engine->CopyLastImage(image));
        return image;
    }
};

TEST_F(engine_external_images_test, a_sized_grey_image_is_captured)
{
    EngineValue result;
    // Set to the opposite of the argument passed next, so the false read afterwards proves that
    // the call stores its argument.
    engine->FAutoIdentify = true;
    EXPECT_EQ(extract(impression_image(0, 0), false, &result), kCaptured);
    EXPECT_FALSE(engine->FAutoIdentify);
    EXPECT_EQ(template_version(result), 26);
    EXPECT_EQ(result, engine->GetTemplate());
    EXPECT_TRUE(same_image(last_image(), impression_image(0, 0)));
}

TEST_F(engine_external_images_test, a_raw_frame_is_dewarped_into_a_292_x_362_image)
{
    const GreyImage picture = textured_image(DP_DEWARPED_WIDTH, DP_DEWARPED_HEIGHT);
    const std::vector<uint8_t> frame = standin::make_raw_frame(picture.data());
    ASSERT_EQ(frame.size(), static_cast<size_t>(DP_RAW_FRAME_SIZE));
    extract_bytes(frame, DP_RAW_FRAME_SIZE);

    // 292 x 362 centred into 328 x 356: 18 white columns either side, the
    // picture's rows 3..358.
    const GreyImage last = last_image();
    for (int y = 0; y < kDisplayHeight; ++y) {
        for (int x = 0; x < kDisplayWidth; ++x) {
            // (328 - 292) / 2 = 18 and (362 - 356) / 2 = 3. Display pixel (18, 0) shows picture
            // pixel (0, 3); x = 310 gives px = 292, one past the picture, and is white. py runs
            // from 3 to 358, always inside the picture, so it needs no check.
            const int px = x - 18, py = y + 3;
            const uint8_t expected = px >= 0 && px < DP_DEWARPED_WIDTH ? picture.at(px, py) : kWhite;
            // ASSERT ends the test at the first wrong pixel; EXPECT could report up to 116,768 of
            // them.
            ASSERT_EQ(last.at(x, y), expected) << x << ", " << y;
        }
    }
}

TEST_F(engine_external_images_test, base64_text_is_decoded_into_a_buffer_of_its_own)
{
    struct Case {
        const char *label;
        std::vector<uint8_t> decoded;
    };
    // 400 x 420 pixels and the four header bytes are 168,004 bytes, about 224,000 characters as
    // base64.
    const GreyImage wide = textured_image(400, 420);
    const Case cases[] = {
        {"a sized grey image", sized_form(wide)},
        {"a raw frame",
         standin::make_raw_frame(textured_image(DP_DEWARPED_WIDTH, DP_DEWARPED_HEIGHT).data())},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        std::string text = base64_encode(c.decoded.data(), c.decoded.size());
        // Guards the setup: both texts have to be longer than a raw frame, or the case would not
        // exercise the text form.
        ASSERT_GT(text.size(), static_cast<size_t>(DP_RAW_FRAME_SIZE));
        // The text ends at a NUL within the size given.
        std::vector<uint8_t> host(text.begin(), text.end());
        // 'A' is a valid base64 character, so decoding past the NUL would add 75 bytes from these
        // 100 characters and the decoded size would fit neither form.
        host.push_back(0);
        host.insert(host.end(), 100, 'A');
        const std::vector<uint8_t> before = host;
        // Each case gets a fresh enrollment. Within one, a processed image that is not accepted
        // answers 3, which sets it apart from the 0 of a refused input.
        engine->CancelEnroll();
        engine->BeginEnroll();
        EXPECT_EQ(extract_bytes(host, static_cast<int32_t>(host.size())), 3);
        EXPECT_EQ(host, before);
        // It was processed: the extractor saw its record.
        EXPECT_FALSE(extractor.last_record().empty());
    }
    // Depends on the order of the cases: the raw frame comes last, and its white side columns
    // cover x = 0, where the 400 pixel wide picture of the first case would reach.
    const GreyImage last = last_image();
    EXPECT_EQ(last.at(0, 0), kWhite); // the raw frame's picture is narrower than the display
}

TEST_F(engine_external_images_test, base64_text_of_uneven_length_is_an_error_that_changes_nothing)
{
    // Filled with a valid base64 character, so the length is what makes decoding fail.
    std::vector<uint8_t> host(DP_RAW_FRAME_SIZE + 3, 'A');
    capture_running();
    // Passes true for auto-identify: the flag still being false afterwards shows that decoding
    // fails before the argument is stored.
    EXPECT_THROW(extract_bytes(host, static_cast<int32_t>(host.size()), true), EngineError);
    EXPECT_FALSE(engine->FAutoIdentify);
    EXPECT_FALSE(capture_stopped());
}

TEST_F(engine_external_images_test, unusable_inputs_give_0_before_anything_changes)
{
    struct Case {
        const char *label;
        std::vector<uint8_t> bytes;
        int32_t size;
    };
    // Reads as the header of a 1 x 1 image without its pixel. Sizes 1 and 3 end inside that
    // header.
    const std::vector<uint8_t> four = {1, 0, 1, 0};
    // 65535 x 65535 + 4 is 4,294,836,229, which wraps to -131067 in 32 bits. Header and size would
    // then seem to agree, so the sign has to be checked and not just the match.
    const Case cases[] = {
        {"empty", four, 0},
        {"negative", four, -1},
        {"65535 x 65535 and a size that wraps", {0xFF, 0xFF, 0xFF, 0xFF}, -131067},
        {"one byte", four, 1},
        {"three bytes", four, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        capture_running();
        engine->FAutoIdentify = false;
        EXPECT_EQ(extract_bytes(c.bytes, c.size, true), 0);
        EXPECT_FALSE(engine->FAutoIdentify);
        EXPECT_FALSE(capture_stopped());
    }
    EXPECT_EQ(extractor.call_count("FX_extractFeatures"), 0);
}

TEST_F(engine_external_images_test, a_raw_frame_without_the_dewarp_library_gives_0)
{
    // The size is right for a raw frame, which leaves the missing library as the reason for the
    // refusal.
    const std::vector<uint8_t> frame(DP_RAW_FRAME_SIZE, 128);
    manager()->Dewarp.DewarpModule = 0;
    capture_running();
    EXPECT_EQ(extract_bytes(frame, DP_RAW_FRAME_SIZE, true), 0);
    EXPECT_FALSE(engine->FAutoIdentify);
    EXPECT_FALSE(capture_stopped());
    EXPECT_EQ(extractor.call_count("FX_extractFeatures"), 0);
}

TEST_F(engine_external_images_test, a_size_header_that_does_not_match_gives_0_after_stopping_capture)
{
    struct Case {
        const char *label;
        int width, height, extraBytes;
    };
    const Case cases[] = {
        {"300 x 300 with 4 bytes too few", 300, 300, -4},
        {"300 x 300 with one byte too many", 300, 300, 1},
        {"width 0", 0, 300, 0},
        {"height 0", 300, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The four spare bytes keep the buffer longer than the size claimed. For 300 x 300 with -4
        // it holds 90,004 bytes and the call is told 90,000.
        std::vector<uint8_t> bytes(4 + static_cast<size_t>(c.width * c.height + c.extraBytes + 4), 100);
        // Width and height are stored low byte first: 300 is 0x012C, so 0x2C and then 0x01.
        bytes[0] = static_cast<uint8_t>(c.width);
        bytes[1] = static_cast<uint8_t>(c.width >> 8);
        bytes[2] = static_cast<uint8_t>(c.height);
        bytes[3] = static_cast<uint8_t>(c.height >> 8);
        capture_running();
        engine->FAutoIdentify = false;
        // With a width or height of 0 the claimed size is 4, which matches the header exactly, so
        // the zero side itself must be refused.
        EXPECT_EQ(extract_bytes(bytes, c.width * c.height + 4 + c.extraBytes, true), 0);
        // Unlike the inputs refused at once, these get past the point where the argument is stored
        // and capture is stopped; the header is compared after that.
        EXPECT_TRUE(engine->FAutoIdentify);
        EXPECT_TRUE(capture_stopped());
    }
    EXPECT_EQ(extractor.call_count("FX_extractFeatures"), 0);
}

TEST_F(engine_external_images_test, buffers_too_small_for_dewarping_give_0)
{
    const std::vector<uint8_t> frame(DP_RAW_FRAME_SIZE, 128);
    const std::shared_ptr<TURUManager> m = manager();
    const std::vector<uint8_t> work = m->WorkBuffer;
    m->WorkBuffer.resize(1000);
    EXPECT_EQ(extract_bytes(frame, DP_RAW_FRAME_SIZE), 0);
    // Restored before the other buffer shrinks, so that the second refusal is due to ImageBuffer
    // alone.
    m->WorkBuffer = work;
    m->ImageBuffer.resize(1000);
    EXPECT_EQ(extract_bytes(frame, DP_RAW_FRAME_SIZE), 0);
    EXPECT_EQ(extractor.call_count("FX_extractFeatures"), 0);
}

TEST_F(engine_external_images_test, without_a_reader_manager_nothing_is_processed)
{
    const std::vector<uint8_t> lastBefore = last_image_bytes();
    engine->EndEngine();
    EXPECT_EQ(extract(impression_image(0, 0)), 0);
    EXPECT_EQ(last_image_bytes(), lastBefore);

    // The other way to have no manager: an engine that was never initialized, where the first half
    // used one that was ended.
    const std::shared_ptr<TXQFPEng> fresh = std::make_shared<TXQFPEng>();
    const std::vector<uint8_t> bytes = sized_form(impression_image(0, 0));
    EngineValue result;
    EXPECT_EQ(fresh->ExtractImageFromURU(bytes.data(), static_cast<int32_t>(bytes.size()), false, result), 0);
    EXPECT_TRUE(result.is_empty());
    fresh->Close();
}

TEST_F(engine_external_images_test, the_reader_resolution_is_left_as_it_was)
{
    // The value is compared after the call, so a change during extraction is allowed as long as it
    // is undone.
    manager()->SensorKind = 700;
    extract(impression_image(0, 0));
    EXPECT_EQ(manager()->SensorKind, 700);
}

TEST_F(engine_external_images_test, a_cancelled_capture_takes_no_host_image_into_an_enrollment)
{
    engine->BeginEnroll();
    // The enrollment stays open but capture is cancelled. The code is the same 3 a bad image
    // gives; the extractor's count of 0 shows that the image was turned away earlier.
    engine->CancelCapture();
    EXPECT_EQ(extract(impression_image(0, 0)), 3);
    EXPECT_EQ(extractor.call_count("FX_extractFeatures"), 0);
}

TEST_F(engine_external_images_test, auto_identify_without_a_cache_answers_no_id)
{
    EngineValue result;
    EXPECT_EQ(extract(impression_image(0, 0), true, &result), 0);
    // The code 0 is also what refused inputs give. The result tells them apart: here it is an
    // array of numbers beginning with the ID -1.
    EXPECT_EQ(result, EngineValue::from_int32s({-1, 10, 0, 0}));
    EXPECT_TRUE(engine->FAutoIdentify);
    // No vendor extraction for an identification without candidates.
    EXPECT_EQ(extractor.call_count("FX_extractFeatures"), 0);
}

// ---- picture files ----

TEST_F(engine_external_images_test, picture_files_are_loaded_but_never_taken)
{
    ScratchFolder folder;
    const GreyImage image = impression_image(0, 0);
    const std::string bmp = folder.file("print.bmp");
    ASSERT_TRUE(SaveBmpFile(bmp, image));
    // Has the BMP signature but ends after five bytes, well inside the file header.
    ASSERT_TRUE(write_file(folder.file("damaged.bmp"), {'B', 'M', 1, 2, 3}));
    ASSERT_TRUE(write_file(folder.file("print.xyz"), {1, 2, 3}));
    const std::vector<uint8_t> lastBefore = last_image_bytes();

    // A good picture and a missing file both give false; a file that exists but cannot be read as
    // a picture raises instead.
    EXPECT_FALSE(engine->AddImageFile(bmp));
    EXPECT_FALSE(engine->AddImageFile(folder.file("missing.bmp")));
    EXPECT_THROW(engine->AddImageFile(folder.file("damaged.bmp")), EngineError);
    EXPECT_THROW(engine->AddImageFile(folder.file("print.xyz")), EngineError);
    // Nothing was processed.
    EXPECT_EQ(last_image_bytes(), lastBefore);
    EXPECT_EQ(extractor.call_count("FX_extractFeatures"), 0);

    engine->EndEngine();
    // The same file raised above. Without a manager the call gives false before the file's content
    // matters.
    EXPECT_FALSE(engine->AddImageFile(folder.file("damaged.bmp")));
}

} // namespace
