// The image members of the control as a host calls them through the
// vtable: images handed in (a string holding a frame, the host's own
// buffer), enrollment from them, the last image drawn, saved and handed
// out, bitmaps and picture files.
#include "control_host.h"

#include "base64.h"

#include <cstring>

namespace
{

using xq::Bstr;
using xq::Variant;
using xqtest::bytes_of;
using xqtest::sized_image;
using xqtest::TempFile;
using Bytes = std::vector<uint8_t>;

// Each test gets a control whose engine already runs. The helpers use EXPECT_HR and not ASSERT_HR
// because they return a value, which a fatal assertion does not allow.
class image_members_test : public xqtest::ControlTest
{
  protected:
    void SetUp() override
    {
        ControlTest::SetUp();
        start();
    }

    // ExtractImageFromURU with the image packed into a string; the result
    // code, and iResult in *out when given.
    LONG extract(const Bytes &image, VARIANT_BOOL autoIdentify = VARIANT_FALSE, VARIANT *out = nullptr)
    {
        // The frame crosses as raw bytes inside a BSTR, so its length in bytes has to go along as
        // a separate argument.
        Bstr frame;
        *frame.put() = xqtest::packed_bstr(image);
        Variant result;
        // The -1 start value keeps a code the call never wrote from passing for 0 or 2, which the
        // tests expect.
        LONG code = -1;
        EXPECT_HR(S_OK, control->ExtractImageFromURU(frame.get(), LONG(image.size()), autoIdentify,
                                                     out ? out : result.ptr(), &code));
        return code;
    }

    // Stands at 3 after BeginEnroll while no image has been taken.
    LONG enroll_index()
    {
        LONG index = -1;
        EXPECT_HR(S_OK, control->get_EnrollIndex(&index));
        return index;
    }
};

TEST_F(image_members_test, an_enrollment_from_images_in_strings)
{
    ASSERT_HR(S_OK, control->BeginEnroll());
    // The code is 2 for the first image and again for the second, so it does not count the images
    // left; 0 comes with the third, which completes the enrollment.
    EXPECT_EQ(extract(sized_image(0, 0)), 2);
    EXPECT_EQ(extract(sized_image(0, 1)), 2);
    EXPECT_EQ(extract(sized_image(0, 2)), 0);
    // 0x1234 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so an output left unwritten fails
    // the comparison.
    VARIANT_BOOL enrolling = 0x1234;
    ASSERT_HR(S_OK, control->get_IsRegister(&enrolling));
    EXPECT_EQ(enrolling, VARIANT_FALSE);

    Variant templ;
    // With the enrollment over, the template handed out is the merged registration.
    ASSERT_HR(S_OK, control->GetTemplate(templ.put()));
    ASSERT_EQ(V_VT(&templ.get()), VT_ARRAY | VT_UI1);
    EXPECT_EQ(xqtest::template_version(bytes_of(templ.get())), 26);
    LONG score = -1;
    ASSERT_HR(S_OK, control->GetVerScore(&score));
    EXPECT_EQ(score, 5); // a merge
}

TEST_F(image_members_test, a_capture_gives_the_template_in_i_result)
{
    Variant result;
    LONG code = extract(sized_image(0, 3), VARIANT_FALSE, result.ptr());
    ASSERT_EQ(V_VT(&result.get()), VT_ARRAY | VT_UI1);
    Bytes templ = bytes_of(result.get());
    // Has to be fatal, because templ[0] is read next.
    ASSERT_FALSE(templ.empty());
    EXPECT_EQ(code, templ[0]); // outside an enrollment: the result's first element
    Variant last;
    ASSERT_HR(S_OK, control->GetTemplate(last.put()));
    EXPECT_EQ(bytes_of(last.get()), templ);
}

TEST_F(image_members_test, a_size_the_string_does_not_hold_hands_over_no_image)
{
    const Bytes image = sized_image(0, 0);
    Bstr frame;
    *frame.put() = xqtest::packed_bstr(image);
    ASSERT_HR(S_OK, control->BeginEnroll());
    struct {
        const char *label;
        // The last size is two bytes, one wide character, more than the image.
        LONG size;
    } const cases[] = {{"nothing", 0}, {"negative", -4}, {"beyond the string", LONG(image.size()) + 2}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Variant result;
        // Seeded with a recognisable integer, so that a refused size can be shown to leave iResult
        // alone, both type and value.
        V_VT(result.ptr()) = VT_I4;
        V_I4(result.ptr()) = 77;
        LONG code = -1;
        ASSERT_HR(S_OK,
                  control->ExtractImageFromURU(frame.get(), c.size, VARIANT_FALSE, result.ptr(), &code));
        EXPECT_EQ(code, 0);
        // All cases share one enrollment, so an image taken by an earlier case would show here
        // too.
        EXPECT_EQ(enroll_index(), 3); // nothing taken
        EXPECT_EQ(V_VT(&result.get()), VT_I4);
        EXPECT_EQ(V_I4(&result.get()), 77);
    }
    Variant result;
    LONG code = -1;
    // A null string with a positive size is answered the same way: S_OK and code 0, no failure.
    ASSERT_HR(S_OK, control->ExtractImageFromURU(nullptr, 8, VARIANT_FALSE, result.ptr(), &code));
    EXPECT_EQ(code, 0);
}

TEST_F(image_members_test, the_hosts_buffer_is_read_and_never_written)
{
    // The text form (longer than a raw frame) of a 500 x 500 image, an
    // impression in its middle: the engine decodes it, but into a buffer of
    // its own.
    const int side = 500, width = 328, height = 356, left = (side - width) / 2, top = (side - height) / 2;
    // Four header bytes and 250000 pixels, all white (255) until the impression is copied in.
    Bytes image(4 + side * side, 255);
    const Bytes print = sized_image(1, 0);
    // Width and height are 16-bit, low byte first: 500 is 0x01f4, so the header reads f4 01 f4 01.
    image[0] = image[2] = side & 0xff;
    image[1] = image[3] = side >> 8;
    // Copied row by row because the row lengths differ, 328 against 500. With left 86 and top 72,
    // the first row lands at 4 + 72 * 500 + 86 = 36090.
    for (int y = 0; y < height; ++y)
        std::memcpy(&image[size_t(4 + (top + y) * side + left)], &print[size_t(4 + y * width)],
                    size_t(width));
    std::string text = xq::base64_encode(image.data(), image.size());
    // 250004 bytes make at least 333340 base64 characters.
    ASSERT_GT(text.size(), 222040u);
    std::vector<char> buffer(text.begin(), text.end());
    // Kept to compare after the call, since the method takes a pointer it could write through.
    const std::vector<char> copy = buffer;

    ASSERT_HR(S_OK, control->BeginEnroll());
    Variant result;
    LONG code = -1;
    ASSERT_HR(S_OK, control->ExtractImageFromURU4000(buffer.data(), LONG(buffer.size()), VARIANT_FALSE,
                                                     result.ptr(), &code));
    EXPECT_EQ(code, 2);
    EXPECT_EQ(buffer, copy);

    // The sized form in place.
    Bytes sized = sized_image(1, 1);
    std::vector<char> raw(sized.begin(), sized.end());
    ASSERT_HR(S_OK, control->ExtractImageFromURU4000(raw.data(), LONG(raw.size()), VARIANT_FALSE,
                                                     result.ptr(), &code));
    // Second image of the same enrollment, so one is still missing and the code is 2 again.
    EXPECT_EQ(code, 2);
    EXPECT_EQ(Bytes(raw.begin(), raw.end()), sized);
}

TEST_F(image_members_test, the_last_image_is_handed_out_saved_and_drawn)
{
    extract(sized_image(0, 0));
    Variant image;
    VARIANT_BOOL got = 0x1234;
    ASSERT_HR(S_OK, control->GetFingerImage(image.ptr(), &got));
    EXPECT_EQ(got, VARIANT_TRUE);
    Bytes bmp = bytes_of(image.get());
    // 54 bytes of file and info headers, then 256 colour entries of 4 bytes; anything beyond that
    // is pixels.
    ASSERT_GT(bmp.size(), 54u + 1024u);
    EXPECT_EQ(bmp[0], 'B');
    EXPECT_EQ(bmp[1], 'M');

    TempFile bitmap(L"last.bmp"), jpeg(L"last.jpg");
    Bstr bitmapName(bitmap.path().c_str()), jpegName(jpeg.path().c_str());
    ASSERT_HR(S_OK, control->SaveBitmap(bitmapName.get()));
    EXPECT_EQ(bitmap.read(), bmp);
    ASSERT_HR(S_OK, control->SaveJPG(jpegName.get()));
    Bytes jpg = jpeg.read();
    ASSERT_GT(jpg.size(), 2u);
    // A JPEG stream starts with the marker ff d8.
    EXPECT_EQ(jpg[0], 0xff);
    EXPECT_EQ(jpg[1], 0xd8);

    // Drawn at its own size: the pixels of the BMP form (rows bottom-up
    // behind a 256-entry grey table).
    const int width = 328, height = 356;
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    // Made from the screen DC, because a new memory DC holds a monochrome bitmap and would lose
    // the greys. The extra 20 pixels leave a margin of 10 on each side.
    HBITMAP target = CreateCompatibleBitmap(screen, width + 20, height + 20);
    HGDIOBJ old = SelectObject(dc, target);
    ASSERT_HR(S_OK, control->PrintImageAt(OLE_HANDLE(uintptr_t(dc)), 10, 10, width, height));
    const size_t pixels = 54 + 1024;
    int differing = 0;
    // A sample of 51 rows by 66 columns stands for the whole image.
    for (int y = 0; y < height; y += 7)
        for (int x = 0; x < width; x += 5) {
            // Screen row 0 is the last row stored: y = 0 reads from 1078 + 355 * 328. A width of
            // 328 is a multiple of 4, so BMP rows have no padding to skip.
            uint8_t grey = bmp[pixels + size_t(height - 1 - y) * width + size_t(x)];
            differing += GetPixel(dc, 10 + x, 10 + y) != RGB(grey, grey, grey);
        }
    EXPECT_EQ(differing, 0);

    // Inside an ellipse on a background colour: the corners take the colour.
    const COLORREF background = RGB(0, 0, 255);
    ASSERT_HR(S_OK, control->PrintImageEllipseAt(OLE_HANDLE(uintptr_t(dc)), 10, 10, 100, 120, background));
    EXPECT_EQ(GetPixel(dc, 10, 10), background);
    // The colour also covers the pixel just outside the given origin.
    EXPECT_EQ(GetPixel(dc, 9, 9), background);
    // A bitmap cannot be deleted while selected into a DC, so the old one goes back first. The
    // screen DC was borrowed and is released, not deleted.
    SelectObject(dc, old);
    DeleteObject(target);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

// A control never started and given no image has no last image.
TEST_F(image_members_test, without_a_last_image_nothing_is_handed_out_drawn_or_saved)
{
    // A host of its own, since SetUp has already started the fixture's control.
    xqtest::ControlHost fresh;
    ASSERT_HR(S_OK, fresh.result());
    Variant image;
    V_VT(image.ptr()) = VT_I4;
    V_I4(image.ptr()) = 5;
    VARIANT_BOOL got = 0x1234;
    ASSERT_HR(S_OK, fresh->GetFingerImage(image.ptr(), &got));
    EXPECT_EQ(got, VARIANT_FALSE);
    EXPECT_EQ(V_VT(&image.get()), VT_I4); // not written

    TempFile bitmap(L"none.bmp");
    Bstr name(bitmap.path().c_str());
    // Saving and drawing report the missing image as a failed HRESULT, whereas GetFingerImage
    // succeeds and answers false.
    EXPECT_TRUE(FAILED(fresh->SaveBitmap(name.get())));
    EXPECT_FALSE(bitmap.exists());
    // A valid DC, so that a bad handle cannot be the reason for the failure.
    HDC dc = CreateCompatibleDC(nullptr);
    EXPECT_TRUE(FAILED(fresh->PrintImageAt(OLE_HANDLE(uintptr_t(dc)), 0, 0, 10, 10)));
    DeleteDC(dc);
}

TEST_F(image_members_test, bitmaps_and_picture_files_are_read_but_not_processed)
{
    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 64, 64);
    ReleaseDC(nullptr, screen);
    struct {
        const char *label;
        LONG x1, y1, x2, y2;
    } const regions[] = {{"a region", 4, 4, 40, 40},
                         {"an empty one (whole bitmap)", 8, 8, 8, 30},
                         {"a negative one (whole bitmap)", -1, 0, 30, 30}};
    for (const auto &r : regions) {
        SCOPED_TRACE(r.label);
        VARIANT_BOOL result = 0x1234;
        ASSERT_HR(S_OK,
                  control->AddBitmap(OLE_HANDLE(uintptr_t(bitmap)), r.x1, r.y1, r.x2, r.y2, 500, &result));
        EXPECT_EQ(result, VARIANT_FALSE);
    }
    // GetObjectW returns 0 for a deleted handle, so a nonzero result shows the control did not
    // delete the bitmap it was lent.
    BITMAP info;
    EXPECT_NE(GetObjectW(bitmap, sizeof info, &info), 0); // still the host's
    DeleteObject(bitmap);

    TempFile missing(L"missing.bmp");
    Bstr name(missing.path().c_str());
    VARIANT_BOOL result = 0x1234;
    // A file that is not there gives S_OK and false, like the bitmaps above.
    ASSERT_HR(S_OK, control->AddImageFile(name.get(), 500, &result));
    EXPECT_EQ(result, VARIANT_FALSE);
}

} // namespace
