// The image pipeline through the engine: the geometry as the vendor's
// extractor receives it (the stand-in keeps the last record it was
// given) and as the last image keeps it, the quality codes and the
// messages of one image, the vendor extraction's repeat after a raise, the
// own extraction's window, and reader images that are dropped.
#include "engine_test_support.h"
#include "image_test_support.h"

#include "extract.h"
#include "image_normalise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

namespace
{

using namespace xq;
using namespace xq::test;

// The header comes before 384 * 290 = 111360 pixel bytes, so a whole record is 440 + 111360 =
// 111800 bytes.
constexpr size_t kSh1Header = 440;

// The 384 x 290 vendor image of a record behind the "SH1" header.
GreyImage vendor_image_of(const std::vector<uint8_t> &record)
{
    GreyImage image(kVendorImageWidth, kVendorImageHeight);
    // A record of another length is not copied, which keeps memcpy from reading past the end of a
    // short or empty one.
    if (record.size() == kSh1Header + kVendorImageBytes)
        std::memcpy(image.data(), record.data() + kSh1Header, kVendorImageBytes);
    return image;
}

GreyImage expected_vendor_image(const GreyImage &display)
{
    // The pixels are passed without a size, so display must be kDisplayWidth x kDisplayHeight (328
    // x 356).
    const std::vector<uint8_t> bytes = standin::make_vendor_image(display.data());
    GreyImage image(kVendorImageWidth, kVendorImageHeight);
    std::memcpy(image.data(), bytes.data(), bytes.size());
    return image;
}

// Reads a little-endian value: B8 B4 01 00 gives 111800. The top byte is widened before its shift,
// because a byte of 0x80 or more, promoted to int, would reach the sign bit. The caller makes sure
// that four bytes exist at that offset, as operator[] does not check.
uint32_t u32_at(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
}
uint32_t u16_at(const std::vector<uint8_t> &b, size_t at)
{
    return b[at] | b[at + 1] << 8;
}

// The window of image from (left, top), width x height.
GreyImage crop(const GreyImage &image, int left, int top, int width, int height)
{
    // Nothing is clipped here, so the window has to lie inside the image.
    return patterned_image(width, height, [&](int x, int y) { return image.at(left + x, top + y); });
}

class engine_pipeline_test : public EngineFixture
{
  protected:
    GreyImage last_image()
    {
        GreyImage image;
        // A failed copy is recorded but does not stop the test, so the caller still gets an image
        // to compare.
        EXPECT_TRUE(engine->CopyLastImage(image));
        return image;
    }

    // A reader image as the manager would deliver it.
    void reader_image(const GreyImage &image, int kind)
    {
        // The engine is handed a bare pixel pointer, so the size and the sensor kind must be on
        // the manager before the call. The kind acts as the resolution: 500 is taken as it is, 700
        // is scaled, and 0, 600 and 1000 are dropped.
        const std::shared_ptr<TURUManager> m = manager();
        m->RawWidth = image.width();
        m->RawHeight = image.height();
        m->SensorKind = kind;
        TXQFPEngTestAccess::reader_image(*engine, image.data());
    }
};

TEST_F(engine_pipeline_test, an_image_of_the_display_size_is_kept_and_rectified_for_the_vendor)
{
    const GreyImage image = textured_image(kDisplayWidth, kDisplayHeight);
    extract(image);

    EXPECT_TRUE(same_image(last_image(), image));
    const std::vector<uint8_t> record = extractor.last_record();
    ASSERT_EQ(record.size(), kSh1Header + kVendorImageBytes);
    EXPECT_EQ(u32_at(record, 0), 111800u);
    // The header stores the width and height as 16-bit values: 384 is the bytes 80 01, and 290 is
    // 22 01.
    EXPECT_EQ(u16_at(record, 378), 384u);
    EXPECT_EQ(u16_at(record, 380), 290u);
    const GreyImage vendor = vendor_image_of(record);
    EXPECT_TRUE(same_image(vendor, expected_vendor_image(image)));
    // Vendor row 0 is source row 355 read from right to left; what the
    // rectification does not reach is white.
    EXPECT_EQ(vendor.at(11, 0), image.at(326, 355));
    // Vendor columns 11 to 377 run over source columns 326 down to 0, so one vendor column
    // advances on average 326 / 366, about 0.89, of a source pixel.
    EXPECT_EQ(vendor.at(377, 0), image.at(0, 355));
    for (int x = 0; x < kVendorImageWidth; ++x)
        ASSERT_EQ(vendor.at(x, 289), kWhite) << x;
    // The white margins are columns 0 to 10 and 378 to 383. ASSERT ends the test at the first
    // wrong pixel instead of reporting thousands.
    for (int y = 0; y < kVendorImageHeight; ++y) {
        for (int x = 0; x < 11; ++x)
            ASSERT_EQ(vendor.at(x, y), kWhite) << x << ", " << y;
        for (int x = 378; x < kVendorImageWidth; ++x)
            ASSERT_EQ(vendor.at(x, y), kWhite) << x << ", " << y;
    }
}

TEST_F(engine_pipeline_test, a_smaller_image_is_centred_on_white)
{
    const GreyImage image = textured_image(300, 300);
    extract(image);

    const GreyImage last = last_image();
    // The margins are (328 - 300) / 2 = 14 columns and (356 - 300) / 2 = 28 rows on each side.
    EXPECT_TRUE(same_image(crop(last, 14, 28, 300, 300), image));
    for (int y = 0; y < kDisplayHeight; ++y) {
        for (int x = 0; x < kDisplayWidth; ++x) {
            // The image ends before column 14 + 300 = 314 and row 28 + 300 = 328, so those two are
            // already margin.
            if (x < 14 || x >= 314 || y < 28 || y >= 328) {
                ASSERT_EQ(last.at(x, y), kWhite) << x << ", " << y;
            }
        }
    }
    // The vendor image is made from the padded display image, not from the 300 x 300 source.
    EXPECT_TRUE(same_image(vendor_image_of(extractor.last_record()), expected_vendor_image(last)));
}

TEST_F(engine_pipeline_test, a_larger_image_loses_its_last_column_and_row_when_one_pixel_wider)
{
    const GreyImage image = textured_image(kDisplayWidth + 1, kDisplayHeight + 1);
    extract(image);
    // The surplus is one pixel each way, and half of it rounds down to 0, so the kept window
    // starts at (0, 0) and the whole loss falls on the right and bottom edges.
    EXPECT_TRUE(same_image(last_image(), crop(image, 0, 0, kDisplayWidth, kDisplayHeight)));
}

TEST_F(engine_pipeline_test, a_700_dpi_reader_image_is_scaled_then_its_centre_kept)
{
    const GreyImage image = textured_image(700, 700);
    reader_image(image, 700);

    GreyImage scaled;
    // The expected image uses the library's own scaling, so this test checks the order of scaling
    // and cropping rather than the interpolation. The new side is 700 * 500 / 700 = 500.
    ASSERT_TRUE(ScaleTo500Dpi(image, 700, &scaled));
    ASSERT_EQ(scaled.width(), 500);
    ASSERT_EQ(scaled.height(), 500);
    // The centre starts at (500 - 328) / 2 = 86 and (500 - 356) / 2 = 72. Cropping before scaling
    // would keep a different part of the finger.
    const GreyImage expected = crop(scaled, 86, 72, kDisplayWidth, kDisplayHeight);
    EXPECT_TRUE(same_image(last_image(), expected));
    EXPECT_TRUE(same_image(vendor_image_of(extractor.last_record()), expected_vendor_image(expected)));
}

TEST_F(engine_pipeline_test, image_change_turns_a_reader_image_and_then_its_last_image_rows)
{
    const GreyImage image = textured_image(kDisplayWidth, kDisplayHeight);
    engine->FIsImageChange = true;
    reader_image(image, 500);

    // Turned by 180 degrees for the vendor, then the kept rows swapped
    // back: the last image is the source mirrored left to right.
    GreyImage turned = image;
    TurnImageHalf(turned);
    EXPECT_TRUE(same_image(vendor_image_of(extractor.last_record()), expected_vendor_image(turned)));
    // For example, source pixel (0, 0) is turned to (327, 355), and the row swap then brings it to
    // (327, 0). The vendor image above shows the turn without the swap.
    EXPECT_TRUE(same_image(last_image(), patterned_image(kDisplayWidth, kDisplayHeight, [&](int x, int y) {
                               return image.at(kDisplayWidth - 1 - x, y);
                           })));
}

TEST_F(engine_pipeline_test, image_change_swaps_only_the_last_image_rows_of_a_host_image)
{
    const GreyImage image = textured_image(kDisplayWidth, kDisplayHeight);
    engine->FIsImageChange = true;
    extract(image);

    // A host image gets no half turn, so the vendor's image is the same as without FIsImageChange.
    EXPECT_TRUE(same_image(vendor_image_of(extractor.last_record()), expected_vendor_image(image)));
    EXPECT_TRUE(same_image(last_image(), patterned_image(kDisplayWidth, kDisplayHeight, [&](int x, int y) {
                               return image.at(x, kDisplayHeight - 1 - y);
                           })));
}

TEST_F(engine_pipeline_test, the_own_extraction_takes_the_centred_512_window)
{
    // A print placed inside a 600 x 400 white area.
    const GreyImage print = impression_image(0, 0);
    // The offsets 136 and 22 centre a 328 x 356 print: (600 - 328) / 2 and (400 - 356) / 2. It
    // then covers columns 136 to 463, well inside the window that the extraction keeps.
    GreyImage wide(600, 400, kWhite);
    for (int y = 0; y < print.height() && 22 + y < 400; ++y)
        std::memcpy(wide.row(22 + y) + 136, print.row(y), static_cast<size_t>(print.width()));

    TImagePoints rows;
    ASSERT_TRUE(BitmapToRows(wide, rows));
    uint8_t actual[1024] = {};
    const int32_t length = TXQFPEngTestAccess::extract_template(*engine, rows, 600, 400, actual);
    ASSERT_GT(length, 0);

    // The same extraction of columns 44..555, all 400 rows, at 500 dpi.
    TImagePoints window;
    // The window's left edge is (600 - 512) / 2 = 44. The height of 400 is below 512, so no row is
    // cut.
    ASSERT_TRUE(BitmapToRows(crop(wide, 44, 0, 512, 400), window));
    AlgContext *ctx = alg_context_create();
    AlgTemplate extracted{};
    const int r = ExtractAlgTemplate(512, 400, window, 500, &extracted, ctx);
    alg_context_free(ctx);
    // A rejected image is accepted here too, since the test needs equal templates from both sides,
    // not a good print.
    ASSERT_TRUE(r == ALG_OK || r == ALG_ERR_IMAGE_REJECTED) << r;
    uint8_t expected[1024] = {};
    // The arguments ask for kind 0 with rows in version 29. This is the direct result of the own
    // extraction; the finished capture that GetTemplate returns has version 26.
    ASSERT_EQ(PackTemplate(0, 1, &extracted, expected, 29), length);
    EXPECT_EQ(0, std::memcmp(actual, expected, static_cast<size_t>(length)));
    EXPECT_EQ(PackedTemplateVersion(actual, static_cast<size_t>(length)), 29);
}

TEST_F(engine_pipeline_test, the_own_extraction_reports_size_and_resolution_errors)
{
    TImagePoints rows;
    ASSERT_TRUE(rows.Resize(8, 8));
    uint8_t templ[1024] = {};
    // The error code comes back in place of the template length, so a caller has to check the
    // result before using it as a size.
    EXPECT_EQ(TXQFPEngTestAccess::extract_template(*engine, rows, 8, 8, templ), ALG_ERR_BAD_SIZE);
}

// ---- quality codes and messages ----

TEST_F(engine_pipeline_test, a_good_image_is_reported_good_and_becomes_a_capture)
{
    RecordingWindow window;
    TXQFPEngTestAccess::process_image(*engine, impression_image(0, 0), 500, window.handle());

    EXPECT_EQ(window.count(WM_XQ_IMAGE_RECEIVED), 1);
    // Comparing the whole list also proves that the quality was reported exactly once.
    EXPECT_EQ(window.params(WM_XQ_FEATURE_INFO), std::vector<uintptr_t>{FEATURE_QUALITY_GOOD});
    EXPECT_EQ(window.count(WM_XQ_EXTRACT_ERROR), 0);
    // Host images raise no capture message.
    EXPECT_EQ(window.count(WM_XQ_CAPTURE_DONE), 0);
    EXPECT_EQ(extractor.purposes(), std::vector<int>{DP_PURPOSE_VERIFICATION});
    EXPECT_EQ(template_version(engine->GetTemplate()), 26);
}

TEST_F(engine_pipeline_test, quality_codes_of_the_vendor_and_own_extractions)
{
    struct Case {
        const char *label;
        int forcedImageQuality, forcedFeaturesQuality, forcedCreated;
        bool tinyLastImage;
        uintptr_t quality;
    };
    // Each vendor failure row has a single bad value: a nonzero image quality, a nonzero features
    // quality, or a created flag of 0 with both qualities at 0. The last row lets the vendor part
    // succeed, so the own extraction alone decides.
    const Case cases[] = {
        {"good", -1, -1, -1, false, FEATURE_QUALITY_GOOD},
        {"vendor image quality", 1, 0, 1, false, FEATURE_QUALITY_VENDOR_FAILED},
        {"vendor features quality", 0, 1, 1, false, FEATURE_QUALITY_VENDOR_FAILED},
        {"vendor features not created", 0, 0, 0, false, FEATURE_QUALITY_VENDOR_FAILED},
        {"own extraction refused", -1, -1, -1, true, FEATURE_QUALITY_OWN_FAILED},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The extractor is shared by all the cases, so every case sets all three values again to
        // replace those of the case before.
        extractor.force(c.forcedImageQuality, c.forcedFeaturesQuality, c.forcedCreated);
        RecordingWindow window;
        const GreyImage image = impression_image(0, 0);
        // The vendor record is always made from the full print. Only lastImage shrinks to 8 x 8, a
        // size the own extraction refuses.
        const std::vector<uint8_t> record = standin::make_vendor_record(image.data(), true);
        const GreyImage lastImage = c.tinyLastImage ? GreyImage(8, 8, 0) : image;
        TXQFPEngTestAccess::process_image_data(*engine, record, lastImage, window.handle());
        EXPECT_EQ(window.params(WM_XQ_FEATURE_INFO), std::vector<uintptr_t>{c.quality});
        // Only a good image gives a result; the others leave it Null.
        EXPECT_EQ(engine->GetTemplate().is_null(), c.quality != FEATURE_QUALITY_GOOD);
    }
}

// (The stand-in counts only the calls that return.)
TEST_F(engine_pipeline_test, a_vendor_extraction_raising_twice_posts_one_error_and_stops_the_image)
{
    // Two raises use up the first attempt and its one repeat. A third attempt would have succeeded
    // and been counted.
    extractor.raise_next(2);
    RecordingWindow window;
    TXQFPEngTestAccess::process_image(*engine, impression_image(0, 0), 500, window.handle());

    EXPECT_EQ(window.count(WM_XQ_EXTRACT_ERROR), 1);
    EXPECT_EQ(window.params(WM_XQ_FEATURE_INFO), std::vector<uintptr_t>{FEATURE_QUALITY_VENDOR_FAILED});
    EXPECT_EQ(extractor.call_count("FX_extractFeatures"), 0);
    EXPECT_TRUE(engine->GetTemplate().is_null());

    // Both raises went to that image: the next one is extracted at once.
    RecordingWindow next;
    TXQFPEngTestAccess::process_image(*engine, impression_image(0, 0), 500, next.handle());
    EXPECT_EQ(next.count(WM_XQ_EXTRACT_ERROR), 0);
    EXPECT_EQ(next.params(WM_XQ_FEATURE_INFO), std::vector<uintptr_t>{FEATURE_QUALITY_GOOD});
    EXPECT_EQ(extractor.call_count("FX_extractFeatures"), 1);
}

TEST_F(engine_pipeline_test, a_vendor_extraction_raising_once_is_repeated)
{
    extractor.raise_next(1);
    RecordingWindow window;
    TXQFPEngTestAccess::process_image(*engine, impression_image(0, 0), 500, window.handle());

    EXPECT_EQ(window.count(WM_XQ_EXTRACT_ERROR), 0);
    EXPECT_EQ(window.params(WM_XQ_FEATURE_INFO), std::vector<uintptr_t>{FEATURE_QUALITY_GOOD});
    // The one counted call is the repeat, as the call that raised never returned.
    EXPECT_EQ(extractor.call_count("FX_extractFeatures"), 1);
    EXPECT_EQ(template_version(engine->GetTemplate()), 26);
}

TEST_F(engine_pipeline_test, the_vendor_purposes_follow_what_the_image_is_for)
{
    struct Case {
        const char *label;
        bool enrolling, autoIdentify;
        std::vector<int> purposes;
    };
    const Case cases[] = {
        {"enrollment: pre-registration, then verification",
         true,
         false,
         {DP_PURPOSE_PRE_REGISTRATION, DP_PURPOSE_VERIFICATION}},
        {"capture: verification", false, false, {DP_PURPOSE_VERIFICATION}},
        {"auto-identify without a cache: none", false, true, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one engine, so the enrollment begun by the first must be cancelled
        // before the next.
        if (c.enrolling) {
            engine->BeginEnroll();
        } else {
            engine->CancelEnroll();
        }
        engine->FAutoIdentify = c.autoIdentify;
        // The extractor's list of purposes grows over all the cases, so each compares just the
        // part added after this point.
        const size_t before = extractor.purposes().size();
        RecordingWindow window;
        TXQFPEngTestAccess::process_image(*engine, impression_image(0, 0), 500, window.handle());
        // The quality is good even in the case where the vendor extractor is not called at all.
        EXPECT_EQ(window.params(WM_XQ_FEATURE_INFO), std::vector<uintptr_t>{FEATURE_QUALITY_GOOD});
        const std::vector<int> purposes = extractor.purposes();
        EXPECT_EQ(std::vector<int>(purposes.begin() + static_cast<long>(before), purposes.end()), c.purposes);
    }
}

TEST_F(engine_pipeline_test, reader_images_of_other_resolutions_and_cancelled_capture_are_dropped)
{
    int received = 0, qualities = 0;
    engine->FOnImageReceived = [&](TXQFPEng *, bool &) { ++received; };
    engine->FOnFeatureInfo = [&](TXQFPEng *, int32_t) { ++qualities; };
    const GreyImage image = textured_image(kDisplayWidth, kDisplayHeight);
    const std::vector<uint8_t> lastBefore = last_image_bytes();

    for (const int kind : {0, 600, 1000}) {
        SCOPED_TRACE(kind);
        reader_image(image, kind);
    }
    // A kind of 500 is otherwise accepted, so the cancelled capture alone is what drops this
    // image.
    engine->CancelCapture();
    reader_image(image, 500);
    // Messages still queued are delivered before the zeros are checked; otherwise a late callback
    // could go unnoticed.
    pump_messages();
    EXPECT_EQ(received, 0);
    EXPECT_EQ(qualities, 0);
    EXPECT_EQ(last_image_bytes(), lastBefore);
    EXPECT_EQ(extractor.call_count("FX_extractFeatures"), 0);

    // The same image gets through once capture begins again, which shows that the earlier silence
    // did not come from the image or the callbacks.
    engine->BeginCapture();
    reader_image(image, 500);
    pump_messages();
    EXPECT_EQ(received, 1);
    EXPECT_EQ(qualities, 1);
}

TEST_F(engine_pipeline_test, a_reader_image_after_capture_stopped_raises_no_result)
{
    // Capture stopped on the manager: an image still under way is
    // reported, then abandoned before any result.
    int qualities = 0;
    engine->FOnFeatureInfo = [&](TXQFPEng *, int32_t) { ++qualities; };
    // The stop is set on the manager, not through the engine's CancelCapture, which would drop the
    // image before its quality is reported.
    manager()->RequestStop();
    reader_image(impression_image(0, 0), 500);
    EXPECT_EQ(qualities, 1);
    EXPECT_TRUE(engine->GetTemplate().is_null());
}

TEST_F(engine_pipeline_test, copies_of_the_last_image_are_whole_while_another_thread_replaces_it)
{
    // Each image has a single grey value, so a copy taken halfway through a replacement would hold
    // both 10 and 240 and match neither.
    const GreyImage first(kDisplayWidth, kDisplayHeight, 10), second(kDisplayWidth, kDisplayHeight, 240);
    const std::vector<uint8_t> initial = last_image_bytes();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 20; ++i)
            TXQFPEngTestAccess::process_image(*engine, i % 2 ? first : second, 500, 0);
        // Set after the last replacement, this ends the copying loop, which therefore runs
        // alongside the writes.
        done = true;
    });
    int copies = 0, mixed = 0;
    while (!done) {
        GreyImage copy;
        if (!engine->CopyLastImage(copy))
            continue;
        ++copies;
        // A copy may be taken before the first replacement, so the initial image counts as whole.
        // An empty initial image would compare equal to anything, hence the extra check.
        const bool initialImage = std::equal(initial.begin(), initial.end(), copy.data()) && !initial.empty();
        mixed += !(initialImage || same_image(copy, first) || same_image(copy, second));
    }
    writer.join();
    // Without at least one copy, the zero count of mixed images would prove nothing.
    EXPECT_GT(copies, 0);
    EXPECT_EQ(mixed, 0);
}

} // namespace
