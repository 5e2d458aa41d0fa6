// Every member of the control called by name through IDispatch, as an
// automation client calls it: the arguments as such a client passes them
// (values, and its variables by reference), the result's type and value,
// Booleans out as -1 and 0, a true of 1 taken as true, the read-only
// writers, and an engine failure as an exception record.
#include "control_host.h"
#include "expected_interface.h"

#include <functional>
#include <set>

namespace
{

using xq::Bstr;
using xq::Variant;
using xqtest::Args;
using xqtest::Invoked;
using Bytes = std::vector<uint8_t>;

// A property read and a method call travel with different invoke flags; the bookkeeping at the end
// of the long test folds CALL into GET, so a member counts as either written or not written.
const WORD GET = DISPATCH_PROPERTYGET, PUT = DISPATCH_PROPERTYPUT, CALL = DISPATCH_METHOD;

// Takes its template by value, so the caller's bytes stay as they were, and returns them with 40
// extra bytes at the end. Those extra bytes are what the one-to-one cases below depend on:
// IsOneToOneTemplate answers true for a template built here and false for the plain one.
Bytes with_vendor_block(Bytes templ)
{
    templ.insert(templ.end(), 40, 0x3c);
    return templ;
}

// Gives each test a started control with a captured image, an open cache and a template file on
// disk, so that a call by name can succeed without preparation of its own. The paths, the cache
// handle and the templates are shared by the cases through the fixture.
class dispatch_members_test : public xqtest::ControlTest
{
  protected:
    // The base SetUp has to run first, because the lines after it already use the control. A
    // failed ASSERT here is fatal, and GoogleTest then skips the test body instead of running it
    // on a half-prepared control.
    void SetUp() override
    {
        ControlTest::SetUp();
        start();
        // A last image, so that the image members have one to work on.
        ASSERT_FALSE(xqtest::capture_from_image(control.get(), 0, 0).empty());
        // The handle is obtained through the vtable here and then passed as a plain number to the
        // cache members that are called by name.
        ASSERT_HR(S_OK, control->CreateFPCacheDB(&cache));
        // The file must exist before the long test begins: VerRegFingerFile reads it well before
        // SaveTemplate writes it again with the same bytes.
        templateFile.write(registration);
    }

    // Hands the call to the helper with the fixture's control. The outcome comes back in `out`, as
    // the HRESULT, the result and the exception record, so a test can expect a failure as well as
    // a success.
    void invoke(const wchar_t *name, WORD flags, Args &args, Invoked &out)
    {
        xqtest::invoke_by_name(control.get(), name, flags, args, out);
    }

    // Stays 0 until SetUp has created the cache. The case lambdas reach it through the fixture
    // when they run, so they pass the handle as it is then.
    LONG cache = 0;
    // The plain template, without a vendor block. It is also what the decoding cases must give
    // back byte for byte, and ModifyTemplate must turn a copy of it into one whose
    // template_version is 27.
    const Bytes registration = xqtest::packed_template(11, 26);
    // One-to-one, and counted so in a cache, as it carries a vendor block.
    const Bytes oneToOne = with_vendor_block(xqtest::packed_template(12, 27));
    xqtest::TempFile templateFile{L"dispatch.tpl"};
    xqtest::TempFile imageFile{L"dispatch.bmp"};
    xqtest::TempFile jpegFile{L"dispatch.jpg"};
};

// One call: the member, how it is invoked, its arguments (made fresh by
// `args`, which may point at the case's own variables), the type of the
// result, and a check of the result and the variables afterwards.
struct Call {
    // Used both for the lookup by name and, together with the flags, as the key that is compared
    // with the expected interface at the end.
    const wchar_t *name;
    WORD flags;
    // Runs immediately before the call, not when the table is built, so it sees what earlier calls
    // left in the shared variables.
    std::function<void(Args &)> args;
    // The exact VARTYPE wanted of a read or a method call; VT_EMPTY stands for a member without a
    // result. A property write is not compared with it.
    VARTYPE result;
    // After a read or a method call this runs once the type has matched, so it may read the
    // VARIANT's union member directly.
    std::function<void(const VARIANT &)> check;
};

// Reads the VT_I4 member without looking at the type, so it may be used only where the case's
// result type is VT_I4.
void is_long(const VARIANT &v, LONG expected)
{
    EXPECT_EQ(V_I4(&v), expected);
}

// Compares the stored number and not its truth: VARIANT_TRUE is -1, so a result of 1 fails here
// although C++ would treat it as true.
void is_bool(const VARIANT &v, VARIANT_BOOL expected)
{
    EXPECT_EQ(V_BOOL(&v), expected);
}

// Runs one long sequence against a single control, and the order of the cases is part of the test.
// Templates are added to the cache before they are counted and identified, SaveBitmap comes before
// the cases that take the bitmap's path, and FreeFPCacheDB and EndEngine stand at the end because
// the cases before them need the cache and the engine. A new case has to be placed where the state
// it needs exists.
TEST_F(dispatch_members_test, every_member_is_called_by_name)
{
    const std::wstring file = templateFile.path(), bitmap = imageFile.path(), jpeg = jpegFile.path();
    // The text goes to narrow characters and back so that it has the same form as the results it
    // is compared with, which take the same way in the EncodeTemplate cases.
    const std::wstring text = xqtest::widen(xqtest::narrow(xqtest::template_text(registration).get()));
    Variant reg, image, dest, modified, iResult;
    // Starts as true so that the false which VerFinger must write through the reference can be
    // told from a flag that was left alone.
    VARIANT_BOOL changed = VARIANT_TRUE;
    // They start as null so that the SysFreeString before an allocation, and the ones at the end,
    // are harmless for a string that was not set: SysFreeString accepts null.
    BSTR regText = nullptr, encoded = nullptr, modifiedText = nullptr, kept = nullptr;
    // The counts start at 9, a value that neither expected result has (1 and 4), so a member that
    // wrote nothing would be noticed. `processed` starts at 0 for the same reason, as at least 1
    // is expected.
    LONG oneToOneCount = 9, totalCount = 9, score = 10, processed = 0;
    // The print members need a device context to draw on. A memory context with a 32 by 32 bitmap
    // selected into it serves, without a window or a printer.
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmapHandle = CreateBitmap(32, 32, 1, 32, nullptr);
    SelectObject(dc, bitmapHandle);
    // The members take handles as 32-bit integers. Windows keeps the significant part of GDI
    // handles within 32 bits, so the narrowing loses nothing in a 64-bit process either.
    const LONG hdc = LONG(uintptr_t(dc)), hbitmap = LONG(uintptr_t(bitmapHandle));
    auto none = [](Args &) {};
    // Accepts whatever the call gave. The case still requires S_OK and, unless it is a property
    // write, the stated result type.
    auto any = [](const VARIANT &) {};
    // Gives `reg` a new byte array, because VerFinger receives that variable by reference and may
    // replace what it holds.
    auto reset_reg = [&] { *reg.put() = xqtest::byte_array(registration); };

    // The lambdas capture the locals above by reference, so those must outlive the table. Writes
    // are followed by reads that show what became of the value: OneToOneThreshold keeps its 20,
    // EnrollCount written as 7 reads 4, Threshold written as 101 reads 10, and ImageWidth written
    // as 123 still reads 328. The write itself must return S_OK in each of these cases, even when
    // the value does not stay.
    const Call calls[] = {
        {L"EnrollCount", PUT, [](Args &a) { a.i4(7); }, VT_EMPTY, any},
        {L"EnrollCount", GET, none, VT_I4, [](const VARIANT &v) { is_long(v, 4); }},
        {L"VerFinger", CALL,
         [&](Args &a) {
             reset_reg();
             a.ref_variant(reg.ptr()).bytes(registration).boolean(VARIANT_FALSE).ref_bool(&changed);
         },
         VT_BOOL,
         [&](const VARIANT &v) {
             // Whether the finger matches is left open. What counts is the form of the answer: -1
             // or 0, so that a 1 fails.
             EXPECT_TRUE(V_BOOL(&v) == VARIANT_TRUE || V_BOOL(&v) == VARIANT_FALSE);
             EXPECT_EQ(changed, VARIANT_FALSE);
         }},
        {L"VerRegFingerFile", CALL,
         [&](Args &a) { a.text(file).bytes(registration).boolean(1).ref_bool(&changed); }, VT_BOOL, any},
        {L"PrintImageAt", CALL, [&](Args &a) { a.i4(hdc).i4(0).i4(0).i4(32).i4(32); }, VT_EMPTY, any},
        {L"PrintImageEllipseAt", CALL, [&](Args &a) { a.i4(hdc).i4(0).i4(0).i4(32).i4(32).i4(0xffffff); },
         VT_EMPTY, any},
        {L"BeginEnroll", CALL, none, VT_EMPTY, any},
        {L"IsRegister", GET, none, VT_BOOL, [](const VARIANT &v) { is_bool(v, VARIANT_TRUE); }},
        {L"IsRegister", PUT, [](Args &a) { a.boolean(VARIANT_FALSE); }, VT_EMPTY, any},
        {L"IsRegister", GET, none, VT_BOOL, [](const VARIANT &v) { is_bool(v, VARIANT_TRUE); }},
        {L"EnrollIndex", PUT, [](Args &a) { a.i4(0); }, VT_EMPTY, any},
        {L"EnrollIndex", GET, none, VT_I4, [](const VARIANT &v) { EXPECT_GT(V_I4(&v), 0); }},
        {L"CancelEnroll", CALL, none, VT_EMPTY, any},
        {L"SaveTemplate", CALL, [&](Args &a) { a.text(file).bytes(registration); }, VT_BOOL,
         [](const VARIANT &v) { is_bool(v, VARIANT_TRUE); }},
        {L"SaveBitmap", CALL, [&](Args &a) { a.text(bitmap); }, VT_EMPTY, any},
        {L"SaveJPG", CALL, [&](Args &a) { a.text(jpeg); }, VT_EMPTY, any},
        {L"InitEngine", CALL, none, VT_I4, [](const VARIANT &v) { is_long(v, 0); }},
        {L"SensorIndex", PUT, [](Args &a) { a.i4(0); }, VT_EMPTY, any},
        {L"SensorIndex", GET, none, VT_I4, [](const VARIANT &v) { is_long(v, 0); }},
        {L"CreateFPCacheDB", CALL, none, VT_I4, [](const VARIANT &v) { EXPECT_NE(V_I4(&v), 0); }},
        {L"AddRegTemplateToFPCacheDB", CALL, [&](Args &a) { a.i4(cache).i4(1).bytes(registration); }, VT_I4,
         [](const VARIANT &v) { is_long(v, 1); }},
        {L"AddRegTemplateFileToFPCacheDB", CALL, [&](Args &a) { a.i4(cache).i4(2).text(file); }, VT_I4,
         [](const VARIANT &v) { is_long(v, 1); }},
        {L"AddRegTemplateStrToFPCacheDB", CALL, [&](Args &a) { a.i4(cache).i4(3).text(text); }, VT_I4,
         [](const VARIANT &v) { is_long(v, 1); }},
        {L"AddRegTemplateToFPCacheDB", CALL, [&](Args &a) { a.i4(cache).i4(4).bytes(oneToOne); }, VT_I4,
         [](const VARIANT &v) { is_long(v, 1); }},
        {L"GetTemplateCount", CALL, [&](Args &a) { a.i4(cache).ref_i4(&oneToOneCount).ref_i4(&totalCount); },
         VT_EMPTY,
         [&](const VARIANT &) {
             // Four templates were added, under the ids 1 to 4, and only number 4 carries the
             // vendor block, hence one one-to-one template out of four. The count must be taken
             // before the next case removes number 3.
             EXPECT_EQ(oneToOneCount, 1);
             EXPECT_EQ(totalCount, 4);
         }},
        {L"RemoveRegTemplateFromFPCacheDB", CALL, [&](Args &a) { a.i4(cache).i4(3); }, VT_I4,
         [](const VARIANT &v) { is_long(v, 1); }},
        {L"Threshold", PUT, [](Args &a) { a.i4(101); }, VT_EMPTY, any},
        {L"Threshold", GET, none, VT_I4, [](const VARIANT &v) { is_long(v, 10); }},
        {L"VerFingerFromFile", CALL, [&](Args &a) { a.text(file).text(file).boolean(0).ref_bool(&changed); },
         VT_BOOL, [](const VARIANT &v) { is_bool(v, VARIANT_TRUE); }},
        {L"VerTplFileName", PUT, [](Args &a) { a.text(L"ver.tpl"); }, VT_EMPTY, any},
        {L"VerTplFileName", GET, none, VT_BSTR,
         [](const VARIANT &v) { EXPECT_EQ(xqtest::narrow(V_BSTR(&v)), "ver.tpl"); }},
        {L"RegTplFileName", PUT, [](Args &a) { a.text(L""); }, VT_EMPTY, any},
        {L"RegTplFileName", GET, none, VT_BSTR,
         [](const VARIANT &v) { EXPECT_EQ(SysStringLen(V_BSTR(&v)), 0u); }},
        {L"GetTemplate", CALL, none, VT_ARRAY | VT_UI1, any},
        {L"GetFingerImage", CALL, [&](Args &a) { a.ref_variant(image.ptr()); }, VT_BOOL,
         [&](const VARIANT &v) {
             // Can succeed because SetUp captured an image; the array arrives in the variable and
             // the result tells only whether there was one.
             is_bool(v, VARIANT_TRUE);
             EXPECT_EQ(V_VT(&image.get()), VT_ARRAY | VT_UI1);
         }},
        {L"OneToOneThreshold", PUT, [](Args &a) { a.i4(20); }, VT_EMPTY, any},
        {L"OneToOneThreshold", GET, none, VT_I4, [](const VARIANT &v) { is_long(v, 20); }},
        {L"IsOneToOneTemplate", CALL, [&](Args &a) { a.bytes(oneToOne); }, VT_BOOL,
         [](const VARIANT &v) { is_bool(v, VARIANT_TRUE); }},
        {L"ModifyTemplate", CALL,
         [&](Args &a) {
             *modified.put() = xqtest::byte_array(registration);
             // Passes true as 1 and not as -1. The relabelled version 27 below shows that the
             // control took it as true.
             a.ref_variant(modified.ptr()).boolean(1);
         },
         VT_EMPTY,
         [&](const VARIANT &) { EXPECT_EQ(xqtest::template_version(xqtest::bytes_of(modified.get())), 27); }},
        {L"FlushFPImages", CALL, none, VT_EMPTY, any},
        {L"Active", PUT, [](Args &a) { a.boolean(VARIANT_FALSE); }, VT_EMPTY, any},
        {L"Active", GET, none, VT_BOOL, [](const VARIANT &v) { is_bool(v, VARIANT_TRUE); }},
        {L"SensorSN", PUT, [](Args &a) { a.text(L"junk"); }, VT_EMPTY, any},
        {L"SensorSN", GET, none, VT_BSTR,
         [](const VARIANT &v) { EXPECT_EQ(xqtest::narrow(V_BSTR(&v)), "SIM-1"); }},
        {L"FPEngineVersion", PUT, [](Args &a) { a.text(L"junk"); }, VT_EMPTY, any},
        {L"FPEngineVersion", GET, none, VT_BSTR,
         [](const VARIANT &v) { EXPECT_EQ(xqtest::narrow(V_BSTR(&v)), "Ravlen 4.0"); }},
        {L"ImageWidth", PUT, [](Args &a) { a.i4(123); }, VT_EMPTY, any},
        {L"ImageWidth", GET, none, VT_I4, [](const VARIANT &v) { is_long(v, 328); }},
        {L"ImageHeight", PUT, [](Args &a) { a.i4(123); }, VT_EMPTY, any},
        {L"ImageHeight", GET, none, VT_I4, [](const VARIANT &v) { is_long(v, 356); }},
        {L"SensorCount", PUT, [](Args &a) { a.i4(5); }, VT_EMPTY, any},
        {L"SensorCount", GET, none, VT_I4, [](const VARIANT &v) { is_long(v, 1); }},
        {L"TemplateLen", PUT, [](Args &a) { a.i4(5); }, VT_EMPTY, any},
        {L"TemplateLen", GET, none, VT_I4, [](const VARIANT &v) { is_long(v, 1152); }},
        {L"EngineValid", PUT, [](Args &a) { a.boolean(VARIANT_FALSE); }, VT_EMPTY, any},
        {L"EngineValid", GET, none, VT_BOOL, [](const VARIANT &v) { is_bool(v, VARIANT_TRUE); }},
        {L"DecodeTemplate", CALL, [&](Args &a) { a.text(text).ref_variant(dest.ptr()); }, VT_BOOL,
         [&](const VARIANT &v) {
             is_bool(v, VARIANT_TRUE);
             // `dest` went in as an empty variable passed by reference; the decoded bytes must be
             // those from which the text was made.
             EXPECT_EQ(xqtest::bytes_of(dest.get()), registration);
         }},
        {L"EncodeTemplate", CALL, [&](Args &a) { a.bytes(registration).ref_text(&encoded); }, VT_BOOL,
         [&](const VARIANT &v) {
             is_bool(v, VARIANT_TRUE);
             // The member allocated this string through the reference, and the test frees it after
             // the loop.
             EXPECT_EQ(xqtest::widen(xqtest::narrow(encoded)), text);
         }},
        {L"CancelCapture", CALL, none, VT_EMPTY, any},
        {L"BeginCapture", CALL, none, VT_EMPTY, any},
        {L"DecodeTemplate1", CALL, [&](Args &a) { a.text(text); }, VT_ARRAY | VT_UI1,
         [&](const VARIANT &v) { EXPECT_EQ(xqtest::bytes_of(v), registration); }},
        {L"EncodeTemplate1", CALL, [&](Args &a) { a.bytes(registration); }, VT_BSTR,
         [&](const VARIANT &v) { EXPECT_EQ(xqtest::widen(xqtest::narrow(V_BSTR(&v))), text); }},
        {L"VerFingerFromStr", CALL,
         [&](Args &a) {
             // The argument is a BSTR by reference, which the member may free and replace, so it
             // needs a string of its own from SysAllocString and not a pointer into `text`.
             // Whatever it holds afterwards belongs to the test.
             SysFreeString(regText);
             regText = SysAllocString(text.c_str());
             a.ref_text(&regText).text(text).boolean(VARIANT_FALSE).ref_bool(&changed);
         },
         VT_BOOL, [](const VARIANT &v) { is_bool(v, VARIANT_TRUE); }},
        {L"GetTemplateAsString", CALL, none, VT_BSTR,
         [](const VARIANT &v) { EXPECT_GT(SysStringLen(V_BSTR(&v)), 0u); }},
        {L"IsOneToOneTemplateStr", CALL, [&](Args &a) { a.text(text); }, VT_BOOL,
         [](const VARIANT &v) { is_bool(v, VARIANT_FALSE); }},
        {L"ModifyTemplateStr", CALL,
         [&](Args &a) {
             // Same ownership as in VerFingerFromStr: the member may swap the string behind the
             // reference, and the final string is freed at the end.
             SysFreeString(modifiedText);
             modifiedText = SysAllocString(text.c_str());
             a.ref_text(&modifiedText).boolean(VARIANT_TRUE);
         },
         VT_EMPTY,
         [&](const VARIANT &) {
             EXPECT_EQ(xqtest::template_version(xqtest::template_bytes(modifiedText)), 27);
         }},
        {L"SaveTemplateStr", CALL, [&](Args &a) { a.text(file).text(text); }, VT_EMPTY, any},
        {L"IdentificationInFPCacheDB", CALL,
         [&](Args &a) { a.i4(cache).bytes(registration).ref_i4(&score).ref_i4(&processed); }, VT_I4,
         [&](const VARIANT &v) {
             // The same template is stored under 1 and 2, so either id is a correct answer. The
             // third copy, under 3, was removed earlier, and number 4 is the template with the
             // vendor block.
             EXPECT_TRUE(V_I4(&v) == 1 || V_I4(&v) == 2);
             EXPECT_GE(processed, 1);
         }},
        {L"IdentificationFromFileInFPCacheDB", CALL,
         [&](Args &a) { a.i4(cache).text(file).ref_i4(&score).ref_i4(&processed); }, VT_I4,
         [](const VARIANT &v) { EXPECT_TRUE(V_I4(&v) == 1 || V_I4(&v) == 2); }},
        {L"IdentificationFromStrInFPCacheDB", CALL,
         [&](Args &a) { a.i4(cache).text(text).ref_i4(&score).ref_i4(&processed); }, VT_I4,
         [](const VARIANT &v) { EXPECT_TRUE(V_I4(&v) == 1 || V_I4(&v) == 2); }},
        {L"SetAutoIdentifyPara", CALL, [&](Args &a) { a.boolean(VARIANT_FALSE).i4(cache).i4(10); }, VT_EMPTY,
         any},
        {L"SetImageDirection", CALL, [](Args &a) { a.boolean(VARIANT_FALSE); }, VT_EMPTY, any},
        {L"IsOneToOneTemplateFile", CALL, [&](Args &a) { a.text(file); }, VT_BOOL,
         [](const VARIANT &v) { is_bool(v, VARIANT_FALSE); }},
        {L"ModifyTemplateFile", CALL, [&](Args &a) { a.text(file).boolean(VARIANT_FALSE); }, VT_EMPTY, any},
        {L"GetVerTemplate", CALL, none, VT_EMPTY, any},
        {L"GetVerScore", CALL, none, VT_I4, any},
        {L"AddImageFile", CALL, [&](Args &a) { a.text(bitmap).i4(500); }, VT_BOOL,
         [](const VARIANT &v) { is_bool(v, VARIANT_FALSE); }},
        {L"SetOneToOnePara", CALL, [](Args &a) { a.i4(0).i4(1); }, VT_EMPTY, any},
        {L"CompressTemplate", CALL, [&](Args &a) { a.text(text); }, VT_ARRAY | VT_UI1, any},
        {L"ConvertAttTemplate", CALL, [&](Args &a) { a.bytes({1, 2, 3}); }, VT_NULL, any},
        {L"ForceSecondMatch", PUT, [](Args &a) { a.boolean(1); }, VT_EMPTY, any},
        {L"ForceSecondMatch", GET, none, VT_BOOL, [](const VARIANT &v) { is_bool(v, VARIANT_TRUE); }},
        {L"AddBitmap", CALL, [&](Args &a) { a.i4(hbitmap).i4(0).i4(0).i4(16).i4(16).i4(500); }, VT_BOOL,
         [](const VARIANT &v) { is_bool(v, VARIANT_FALSE); }},
        {L"UsingXTFTemplate", CALL, [](Args &a) { a.boolean(VARIANT_TRUE); }, VT_EMPTY, any},
        {L"ConvertToRavlen", CALL, [&](Args &a) { a.bytes(registration); }, VT_ARRAY | VT_UI1,
         [&](const VARIANT &v) { EXPECT_EQ(xqtest::bytes_of(v), registration); }},
        {L"GenRegTemplateAsStringFromFile", CALL,
         [&](Args &a) {
             SysFreeString(kept);
             // A known text goes in, so that the check can show that a call answering false leaves
             // the caller's string as it was.
             kept = SysAllocString(L"kept");
             a.text(bitmap).i4(500).ref_text(&kept);
         },
         VT_BOOL,
         [&](const VARIANT &v) {
             is_bool(v, VARIANT_FALSE);
             EXPECT_EQ(xqtest::narrow(kept), "kept");
         }},
        {L"GenVerTemplateAsStringFromFile", CALL, [&](Args &a) { a.text(bitmap).i4(500).ref_text(&kept); },
         VT_BOOL, [](const VARIANT &v) { is_bool(v, VARIANT_FALSE); }},
        {L"ExtractImageFromURU", CALL,
         [&](Args &a) {
             Bytes sized = xqtest::sized_image(0, 1);
             // The image travels as a BSTR holding raw bytes, so its size in bytes is passed
             // separately instead of being taken from the text.
             a.owned_text(xqtest::packed_bstr(sized)).i4(LONG(sized.size())).boolean(VARIANT_FALSE);
             a.ref_variant(iResult.ptr());
         },
         VT_I4,
         [&](const VARIANT &v) {
             EXPECT_GT(V_I4(&v), 0);
             // The variable was empty before the call, so its array type shows that the image was
             // written through the reference.
             EXPECT_EQ(V_VT(&iResult.get()), VT_ARRAY | VT_UI1);
         }},
        {L"Vendor", GET, none, VT_BSTR,
         [](const VARIANT &v) { EXPECT_EQ(xqtest::narrow(V_BSTR(&v)), "Stand-in Vendor"); }},
        {L"ProduceName", GET, none, VT_BSTR,
         [](const VARIANT &v) { EXPECT_EQ(xqtest::narrow(V_BSTR(&v)), "Stand-in Fingerprint Reader"); }},
        {L"FreeFPCacheDB", CALL, [&](Args &a) { a.i4(cache); }, VT_EMPTY, any},
        {L"EndEngine", CALL, none, VT_EMPTY, any},
        {L"EngineValid", GET, none, VT_BOOL, [](const VARIANT &v) { is_bool(v, VARIANT_FALSE); }},
    };

    // Collects what was called, as name and kind. Being a set, it keeps one entry for a member
    // called several times, such as IsRegister, which is read twice.
    std::set<std::pair<std::wstring, WORD>> called;
    for (const Call &c : calls) {
        // Puts the member's name, and whether it is a write, into each failure message; the
        // assertions below are shared by the whole table and would not tell the cases apart.
        SCOPED_TRACE(xqtest::narrow(xq::Bstr(c.name).get()) + (c.flags == PUT ? " (write)" : ""));
        // Fresh for each call, and declared outside the call expression so that the arguments are
        // still alive while the member runs and while its result is checked.
        Args args;
        c.args(args);
        Invoked out;
        invoke(c.name, c.flags, args, out);
        // Stops the test at the first refused call, because later cases build on the state that
        // earlier ones leave.
        ASSERT_HR(S_OK, out.hr);
        if (c.flags != PUT) {
            EXPECT_EQ(V_VT(&out.result.get()), c.result);
            // With another type the check would read the wrong member of the VARIANT's union and
            // add a misleading second failure.
            if (V_VT(&out.result.get()) == c.result)
                c.check(out.result.get());
        } else {
            // A property write gives no result, so no type is compared before the check.
            c.check(out.result.get());
        }
        // The interface list is searched for reads and writes only, so a method is recorded under
        // GET, just as the lookup below asks for it.
        called.insert({c.name, c.flags == CALL ? WORD(GET) : c.flags});
    }
    SysFreeString(regText);
    SysFreeString(encoded);
    SysFreeString(modifiedText);
    SysFreeString(kept);
    // The context goes first: GDI does not delete a bitmap while it is selected into a device
    // context.
    DeleteDC(dc);
    DeleteObject(bitmapHandle);

    // Every member of the interface was among them, except the one a
    // dispatch client cannot reach (its frame is a bare pointer).
    for (const xqtest::ExpectedMember &member : xqtest::expected_interface_members()) {
        std::wstring name = member.name;
        if (name == L"ExtractImageFromURU4000")
            continue;
        // Everything that is not a property write is looked up as GET, matching how the loop
        // recorded it. A readable and writable property therefore needs two cases, one for each
        // direction.
        WORD flags = member.kind == INVOKE_PROPERTYPUT ? PUT : WORD(GET);
        // The set holds a key once at most, so a count of 0 means that the member has no case in
        // the table.
        EXPECT_EQ(called.count({name, flags}), 1u) << xqtest::narrow(xq::Bstr(member.name).get());
    }
}

// LPSTR is no automation type: a dispatch client's text cannot become the
// bare pointer, so the call is refused before it reaches the member (which
// vtable callers reach).
TEST_F(dispatch_members_test, the_member_taking_a_bare_buffer_is_refused_by_name)
{
    Variant iResult;
    Args args;
    args.text(L"abcd").i4(4).boolean(VARIANT_FALSE).ref_variant(iResult.ptr());
    Invoked out;
    invoke(L"ExtractImageFromURU4000", CALL, args, out);
    // Accepts any failure code, since the refusal comes from the conversion of the arguments and
    // the test does not depend on which code reports it.
    EXPECT_TRUE(FAILED(out.hr));
    // The variable is still empty, which shows that no image was written through the reference.
    EXPECT_EQ(V_VT(&iResult.get()), VT_EMPTY);
}

TEST_F(dispatch_members_test, an_engine_failure_is_an_exception_record)
{
    Args args;
    // Five characters: an odd length is what the decoder rejects, as the description expected
    // below says.
    args.text(L"abcde");
    Invoked out;
    invoke(L"DecodeTemplate1", CALL, args, out);
    // IDispatch reports a member's own failure as DISP_E_EXCEPTION. The actual error,
    // E_UNEXPECTED, then stands in the record's scode, beside the source and the description.
    EXPECT_HR(DISP_E_EXCEPTION, out.hr);
    EXPECT_EQ(xqtest::narrow(out.exception.bstrSource), "XQFPEngXControl.XQFPEngX");
    EXPECT_EQ(xqtest::narrow(out.exception.bstrDescription), "Uneven size in DecodeToStream.");
    EXPECT_HR(E_UNEXPECTED, out.exception.scode);
}

TEST_F(dispatch_members_test, a_scripts_variables_and_arrays_are_taken)
{
    // A script passes its variables as references to VARIANTs and makes
    // arrays of VARIANTs: ModifyTemplate relabels the variable's template.
    const Bytes templ = xqtest::packed_template(13, 26);
    SAFEARRAY *array = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(templ.size()));
    for (LONG i = 0; i < LONG(templ.size()); ++i) {
        VARIANT element;
        // A 16-bit signed element holds the full byte range 0 to 255 without a change of sign.
        V_VT(&element) = VT_I2;
        V_I2(&element) = templ[size_t(i)];
        // SafeArrayPutElement copies the element into the array, so the local VARIANT can be
        // reused on the next pass.
        SafeArrayPutElement(array, &i, &element);
    }
    Variant variable;
    // From here the array belongs to the variable, and the test does not destroy it separately.
    V_VT(variable.ptr()) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(variable.ptr()) = array;
    Args args;
    args.ref_variant(variable.ptr()).boolean(VARIANT_TRUE);
    Invoked out;
    invoke(L"ModifyTemplate", CALL, args, out);
    ASSERT_HR(S_OK, out.hr);
    // Reads the variable itself and not a result, because ModifyTemplate answers by changing what
    // the reference points to.
    EXPECT_EQ(xqtest::template_version(xqtest::bytes_of(variable.get())), 27);

    // A byte array by reference.
    Variant bytes;
    *bytes.ptr() = xqtest::byte_array(templ);
    VARIANTARG ref;
    V_VT(&ref) = VT_ARRAY | VT_UI1 | VT_BYREF;
    // Points at the array field inside `bytes`, so this VARIANT owns nothing and must not be
    // cleared; `bytes` has to outlive the call.
    V_ARRAYREF(&ref) = &V_ARRAY(bytes.ptr());
    Args byRef;
    byRef.variant(ref);
    Invoked answer;
    invoke(L"IsOneToOneTemplate", CALL, byRef, answer);
    ASSERT_HR(S_OK, answer.hr);
    // False is the right answer for this template, as it has no vendor block; S_OK above shows
    // that the referenced array was accepted.
    EXPECT_EQ(V_BOOL(&answer.result.get()), VARIANT_FALSE);
}

} // namespace
