// The template members of the control as a host calls them through the
// vtable: byte arrays, template text and files, versions, conversions, the
// composites, and the error result a failed engine call gives.
#include "control_host.h"

#include "base64.h"

namespace
{

using xq::Bstr;
using xq::ComPtr;
using xq::Variant;
using xqtest::bytes_of;
using xqtest::narrow;
using xqtest::packed_template;
using xqtest::TempFile;
using xqtest::template_version;
using xqtest::widen;
using Bytes = std::vector<uint8_t>;

// The source text expected in the error information of a failed call.
const char PROG_ID[] = "XQFPEngXControl.XQFPEngX";

using template_members_test = xqtest::ControlTest;

// Checks the forms that return their result against the forms that write to a host variable; both
// must agree for the same template in either direction.
TEST_F(template_members_test, text_and_bytes_convert_both_ways)
{
    const Bytes templ = packed_template(1, 26);
    Variant value;
    *value.ptr() = xqtest::byte_array(templ);

    Bstr text;
    ASSERT_HR(S_OK, control->EncodeTemplate1(value.get(), text.put()));
    // The expected text comes from the library's own encoder, so the control may add neither line
    // breaks nor a terminator to it.
    EXPECT_EQ(narrow(text.get()), xq::base64_encode(templ.data(), templ.size()));

    Variant decoded;
    ASSERT_HR(S_OK, control->DecodeTemplate1(text.get(), decoded.put()));
    // The element type matters as well as the content: hosts expect an array of bytes, not of
    // variants.
    EXPECT_EQ(V_VT(&decoded.get()), VT_ARRAY | VT_UI1);
    EXPECT_EQ(bytes_of(decoded.get()), templ);

    // The Boolean forms: the result, then the host's variable replaced.
    BSTR hostText = SysAllocString(L"old text");
    // 0x1234 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so the check below can only pass
    // if the control really wrote the result. The other tests use the value in the same way.
    VARIANT_BOOL result = 0x1234;
    // The string is an in,out argument and belongs to the caller before and after the call. The
    // control may put another BSTR in its place, so the one freed below is whatever hostText holds
    // by then, not the string allocated above.
    ASSERT_HR(S_OK, control->EncodeTemplate(value.get(), &hostText, &result));
    EXPECT_EQ(result, VARIANT_TRUE);
    EXPECT_EQ(narrow(hostText), narrow(text.get()));
    SysFreeString(hostText);

    Variant dest;
    result = 0x1234;
    ASSERT_HR(S_OK, control->DecodeTemplate(text.get(), dest.ptr(), &result));
    EXPECT_EQ(result, VARIANT_TRUE);
    EXPECT_EQ(bytes_of(dest.get()), templ);
}

TEST_F(template_members_test, uneven_text_is_an_error_result_with_error_information)
{
    // Clears the error object left on this thread, so that the one read below must come from this
    // call.
    SetErrorInfo(0, nullptr);
    // Five characters are one full Base64 group of four and one left over, which cannot be
    // decoded.
    Bstr five(L"abcde");
    Variant value;
    V_VT(value.ptr()) = VT_I4; // poison: the result is emptied first
    HRESULT hr = control->DecodeTemplate1(five.get(), value.ptr());
    EXPECT_TRUE(FAILED(hr));
    EXPECT_HR(E_UNEXPECTED, hr);
    EXPECT_EQ(V_VT(&value.get()), VT_EMPTY);
    // Reading takes the error object away from the thread, so all its fields are kept in info and
    // checked from there.
    xqtest::ErrorInfo info = xqtest::last_error_info();
    ASSERT_TRUE(info.present);
    // The identifier names the interface that raised the error, which lets a host tell it from an
    // error of another object.
    EXPECT_TRUE(IsEqualGUID(info.guid, IID_IXQFPEngX));
    EXPECT_EQ(info.source, PROG_ID);
    EXPECT_EQ(info.description, "Uneven size in DecodeToStream.");
}

// Runs each case through both forms, the byte array and the text. Version 26 marked one-to-one
// becomes 27, 27 unmarked becomes 26, and 29 stays 29 whatever is asked.
TEST_F(template_members_test, one_to_one_versions_are_reported_and_relabelled)
{
    struct {
        const char *label;
        int version;
        VARIANT_BOOL oneToOne; // what IsOneToOneTemplate answers
        VARIANT_BOOL ask;      // AOneToOne handed to ModifyTemplate (1 counts as true)
        int after;
    } const cases[] = {
        {"registration to one-to-one", 26, VARIANT_FALSE, 1, 27},
        {"one-to-one back", 27, VARIANT_TRUE, VARIANT_FALSE, 26},
        {"a capture's version is never changed", 29, VARIANT_FALSE, VARIANT_TRUE, 29},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Variant templ;
        *templ.ptr() = xqtest::byte_array(packed_template(2, c.version));
        VARIANT_BOOL answer = 0x1234;
        ASSERT_HR(S_OK, control->IsOneToOneTemplate(templ.get(), &answer));
        EXPECT_EQ(answer, c.oneToOne);

        // The array's address is kept to tell an untouched template from one rewritten with equal
        // bytes: if nothing had to change, the VARIANT must still hold the very same array.
        SAFEARRAY *passed = V_ARRAY(templ.ptr());
        ASSERT_HR(S_OK, control->ModifyTemplate(templ.ptr(), c.ask));
        EXPECT_EQ(template_version(bytes_of(templ.get())), c.after);
        if (c.after == c.version) {
            EXPECT_EQ(V_ARRAY(templ.ptr()), passed); // untouched, not rewritten
        }

        // A fresh template from the same seed, because the call above may already have changed the
        // version in templ.
        Bstr text = xqtest::template_text(packed_template(2, c.version));
        answer = 0x1234;
        ASSERT_HR(S_OK, control->IsOneToOneTemplateStr(text.get(), &answer));
        EXPECT_EQ(answer, c.oneToOne);
        // Ownership moves from the holder to the plain variable, since ModifyTemplateStr may
        // replace the string behind the pointer. A holder still keeping the old address would free
        // it a second time.
        BSTR hostText = text.detach();
        ASSERT_HR(S_OK, control->ModifyTemplateStr(&hostText, c.ask));
        Bytes modified;
        modified = xqtest::template_bytes(hostText);
        EXPECT_EQ(template_version(modified), c.after);
        SysFreeString(hostText);
    }
}

// The number 26 equals a valid version on purpose: the control must reject the VARIANT for its
// type and not take the value for a template's version.
TEST_F(template_members_test, a_template_that_is_no_array_is_an_error)
{
    Variant number;
    V_VT(number.ptr()) = VT_I4;
    V_I4(number.ptr()) = 26;
    VARIANT_BOOL answer = 0x1234;
    EXPECT_TRUE(FAILED(control->IsOneToOneTemplate(number.get(), &answer)));
    // A failed call still leaves a defined result: the Boolean is set to false although the
    // HRESULT reports an error, so a host that ignores the HRESULT reads "no".
    EXPECT_EQ(answer, VARIANT_FALSE);
    EXPECT_TRUE(xqtest::last_error_info().present);
    Bstr text;
    EXPECT_TRUE(FAILED(control->EncodeTemplate1(number.get(), text.put())));
    // On failure the out string must be nil, as the caller would otherwise own a string nobody
    // told it about.
    EXPECT_EQ(text.get(), nullptr);
}

// ModifyTemplateStr has to decode, change and encode again. Here the decoding already fails, so
// the host's string must come back as it was handed in.
TEST_F(template_members_test, composite_text_is_replaced_only_when_every_step_succeeded)
{
    BSTR hostText = SysAllocString(L"abcde");
    // Comparing the address as well as the text shows that the string was not freed and replaced
    // by an equal copy.
    BSTR passed = hostText;
    HRESULT hr = control->ModifyTemplateStr(&hostText, VARIANT_TRUE);
    EXPECT_HR(E_UNEXPECTED, hr);
    EXPECT_EQ(hostText, passed);
    EXPECT_EQ(narrow(hostText), "abcde");
    EXPECT_EQ(xqtest::last_error_info().description, "Uneven size in DecodeToStream.");
    SysFreeString(hostText);

    VARIANT_BOOL answer = 0x1234;
    Bstr five(L"abcde");
    EXPECT_HR(E_UNEXPECTED, control->IsOneToOneTemplateStr(five.get(), &answer));
    EXPECT_EQ(answer, VARIANT_FALSE);
}

// Follows one file through saving, asking, changing and asking again, each time comparing what is
// on disk. The file holds the template's bytes and nothing else, no header and no text encoding.
TEST_F(template_members_test, files_hold_the_template_bytes)
{
    TempFile file(L"saved.tpl");
    const Bytes templ = packed_template(3, 26);
    Variant value;
    *value.ptr() = xqtest::byte_array(templ);
    Bstr name(file.path().c_str());
    VARIANT_BOOL saved = 0x1234;
    ASSERT_HR(S_OK, control->SaveTemplate(name.get(), value.get(), &saved));
    EXPECT_EQ(saved, VARIANT_TRUE);
    EXPECT_EQ(file.read(), templ);

    VARIANT_BOOL answer = 0x1234;
    ASSERT_HR(S_OK, control->IsOneToOneTemplateFile(name.get(), &answer));
    EXPECT_EQ(answer, VARIANT_FALSE);
    // Any nonzero value counts as true, not just VARIANT_TRUE. The file is rewritten in place,
    // from version 26 to 27, and the next question must see the new version.
    ASSERT_HR(S_OK, control->ModifyTemplateFile(name.get(), 1));
    EXPECT_EQ(template_version(file.read()), 27);
    ASSERT_HR(S_OK, control->IsOneToOneTemplateFile(name.get(), &answer));
    EXPECT_EQ(answer, VARIANT_TRUE);

    TempFile fromText(L"from_text.tpl");
    Bstr textName(fromText.path().c_str());
    // The temporary holder lives until the end of the full expression, so its string stays valid
    // for the whole call.
    ASSERT_HR(S_OK, control->SaveTemplateStr(textName.get(), xqtest::template_text(templ).get()));
    EXPECT_EQ(fromText.read(), templ);

    // A name of spaces only is no error result: the call succeeds and reports false through its
    // result, unlike the missing file further down, which fails.
    Bstr blank(L"   ");
    saved = 0x1234;
    ASSERT_HR(S_OK, control->SaveTemplate(blank.get(), value.get(), &saved));
    EXPECT_EQ(saved, VARIANT_FALSE);
}

TEST_F(template_members_test, modifying_a_read_only_file_succeeds_and_leaves_it)
{
    TempFile file(L"read_only.tpl");
    const Bytes templ = packed_template(4, 26);
    file.write(templ);
    // The attribute lets the file be read but not opened for writing, so just the writing half of
    // ModifyTemplateFile can fail.
    ASSERT_TRUE(SetFileAttributesW(file.path().c_str(), FILE_ATTRIBUTE_READONLY));
    Bstr name(file.path().c_str());
    // The host gets S_OK although nothing was changed, so success of this call is no proof that
    // the version was switched. The bytes compared below still carry version 26.
    EXPECT_HR(S_OK, control->ModifyTemplateFile(name.get(), VARIANT_TRUE));
    EXPECT_EQ(file.read(), templ);
}

TEST_F(template_members_test, a_missing_file_is_an_error)
{
    TempFile file(L"missing.tpl");
    Bstr name(file.path().c_str());
    VARIANT_BOOL answer = 0x1234;
    EXPECT_TRUE(FAILED(control->IsOneToOneTemplateFile(name.get(), &answer)));
    EXPECT_EQ(answer, VARIANT_FALSE);
    EXPECT_TRUE(FAILED(control->ModifyTemplateFile(name.get(), VARIANT_TRUE)));
    // A failed change must not leave a new, empty file behind.
    EXPECT_FALSE(file.exists());
}

// Pins down what each getter gives before any enrolment or capture. The kinds of "nothing" differ
// and hosts can tell them apart: GetTemplate gives Null, GetVerTemplate gives Empty, the text is
// empty and the score is 0.
TEST_F(template_members_test, a_new_control_has_no_results)
{
    Variant templ;
    // The type is preset so that a getter that writes nothing shows up as VT_I4 and not as a
    // plausible empty value.
    V_VT(templ.ptr()) = VT_I4;
    ASSERT_HR(S_OK, control->GetTemplate(templ.ptr()));
    EXPECT_EQ(V_VT(&templ.get()), VT_NULL);
    Bstr text;
    ASSERT_HR(S_OK, control->GetTemplateAsString(text.put()));
    EXPECT_EQ(narrow(text.get()), "");
    Variant verTemplate;
    ASSERT_HR(S_OK, control->GetVerTemplate(verTemplate.put()));
    EXPECT_EQ(V_VT(&verTemplate.get()), VT_EMPTY);
    LONG score = -1;
    ASSERT_HR(S_OK, control->GetVerScore(&score));
    EXPECT_EQ(score, 0);
}

// The same text is tried before and after start(), so the engine's state is the one thing that can
// explain the different outcome.
TEST_F(template_members_test, splitting_needs_a_started_engine)
{
    Bstr text = xqtest::template_text(packed_template(5, 26));
    Variant features;
    EXPECT_TRUE(FAILED(control->CompressTemplate(text.get(), features.put())));
    EXPECT_EQ(V_VT(&features.get()), VT_EMPTY);

    start();
    ASSERT_HR(S_OK, control->CompressTemplate(text.get(), features.put()));
    Bytes block = bytes_of(features.get());
    // Without this check an empty block would pass the comparison below, because it equals a
    // vector of zero bytes.
    ASSERT_FALSE(block.empty());
    EXPECT_EQ(block, Bytes(block.size(), 0)); // an own-only template has no vendor features
}

TEST_F(template_members_test, conversions_give_the_own_part_or_nothing)
{
    start();
    const Bytes own = packed_template(6, 26);
    Bytes withBlock = own;
    // Fifty foreign bytes behind the own part. ConvertToRavlen must find where the own part ends
    // by itself and return exactly the bytes before them.
    withBlock.insert(withBlock.end(), 50, 0x5a);
    Variant in, out;
    *in.ptr() = xqtest::byte_array(withBlock);
    ASSERT_HR(S_OK, control->ConvertToRavlen(in.get(), out.put()));
    EXPECT_EQ(bytes_of(out.get()), own);

    // A bare vendor feature set has no own part: nothing is written.
    *in.put() = xqtest::byte_array(Bytes(40, 0x11));
    // The variable out still held the previous template before this call, so Empty also shows that
    // no old result shines through.
    ASSERT_HR(S_OK, control->ConvertToRavlen(in.get(), out.put()));
    EXPECT_EQ(V_VT(&out.get()), VT_EMPTY);

    // Neither an att template nor version 32: Null.
    ASSERT_HR(S_OK, control->ConvertAttTemplate(in.get(), out.put()));
    EXPECT_EQ(V_VT(&out.get()), VT_NULL);
    // Version 32 is the one input here that ConvertAttTemplate accepts; its result is labelled 26.
    Bytes v32 = packed_template(7, 32);
    *in.put() = xqtest::byte_array(v32);
    ASSERT_HR(S_OK, control->ConvertAttTemplate(in.get(), out.put()));
    EXPECT_EQ(template_version(bytes_of(out.get())), 26);
}

} // namespace
