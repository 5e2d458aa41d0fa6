// Conversions between the interface's automation types and the engine's
// plain types.
#include "ax_host.h"

#include "com_error.h"
#include "control_members.h"
#include "variant_util.h"

#include "XQFPEngX.h"

#include <cstring>

namespace
{

using xq::Variant;

// A VT_ARRAY|VT_UI1 VARIANT with the given bounds and bytes.
void byte_array(VARIANT *v, std::vector<uint8_t> bytes, LONG lower = 0)
{
    // The bound takes the element count first and the lower index second, so five bytes with lower
    // 1 are indexed 1 to 5.
    SAFEARRAYBOUND bound = {ULONG(bytes.size()), lower};
    SAFEARRAY *array = SafeArrayCreate(VT_UI1, 1, &bound);
    void *data = nullptr;
    SafeArrayAccessData(array, &data);
    // data() of an empty vector may be null, which memcpy must not be given even for zero bytes.
    // The empty array is still created and tagged below.
    if (!bytes.empty())
        memcpy(data, bytes.data(), bytes.size());
    // This releases the lock taken by SafeArrayAccessData; an array that is still locked cannot be
    // destroyed.
    SafeArrayUnaccessData(array);
    // The fields are overwritten without clearing what v held, so v must come in empty. From here
    // the VARIANT holds the array, and VariantClear on it would destroy the array.
    V_VT(v) = VT_ARRAY | VT_UI1;
    V_ARRAY(v) = array;
}

// A VT_ARRAY|VT_VARIANT VARIANT of the given elements, as a script's
// Array(...) gives.
void variant_array(VARIANT *v, const std::vector<VARIANT> &elements)
{
    SAFEARRAY *array = SafeArrayCreateVector(VT_VARIANT, 0, ULONG(elements.size()));
    // SafeArrayPutElement stores a copy of each VARIANT, strings included, so callers may clear
    // their own elements as soon as this helper returns.
    for (LONG i = 0; i < LONG(elements.size()); ++i)
        SafeArrayPutElement(array, &i, const_cast<VARIANT *>(&elements[size_t(i)]));
    V_VT(v) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(v) = array;
}

// Builds the value as VT_I4 and converts it in place, which VariantChangeType allows:
// number(VT_R8, 255) ends as the double 255.0. The value has to fit the requested type.
VARIANT number(VARTYPE type, LONG value)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_I4;
    V_I4(&v) = value;
    if (type != VT_I4)
        VariantChangeType(&v, &v, 0, type);
    return v;
}

TEST(variant_util_test, bstr_and_system_code_page_text)
{
    xq::Bstr text(L"C:\\templates\\finger 01.tpl");
    EXPECT_EQ(xq::bstr_to_string(text.get()), "C:\\templates\\finger 01.tpl");
    EXPECT_EQ(xq::bstr_to_string(nullptr), "");
    // The hex escape ends at z, which is no hex digit, so the text is a, b, c, character 1 and z:
    // five characters.
    BSTR back = xq::string_to_bstr("abc\x01z");
    EXPECT_EQ(SysStringLen(back), 5u);
    EXPECT_EQ(std::wstring(back), L"abc\x01z");
    SysFreeString(back);
    BSTR empty = xq::string_to_bstr("");
    // SysStringLen gives 0 for a null BSTR too, so the length check alone could not tell an
    // allocated empty string from a null one.
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty), 0u);
    SysFreeString(empty);
}

TEST(variant_util_test, embedded_nul_characters_are_kept)
{
    // SysAllocString would stop at the NUL, so the length is passed explicitly. The expected
    // strings need their length of 3 for the same reason; built from the literal alone they would
    // be just "a".
    BSTR text = SysAllocStringLen(L"a\0b", 3);
    EXPECT_EQ(xq::bstr_to_string(text), std::string("a\0b", 3));
    EXPECT_EQ(xq::bstr_to_wide(text), std::wstring(L"a\0b", 3));
    SysFreeString(text);
}

TEST(variant_util_test, in_out_text_is_replaced)
{
    BSTR text = SysAllocString(L"old");
    // The variable's address is passed, so afterwards it holds the new string, and that is the one
    // freed here. The old pointer must not be used again.
    xq::replace_bstr(&text, "new text");
    EXPECT_EQ(std::wstring(text), L"new text");
    SysFreeString(text);
    BSTR none = nullptr;
    xq::replace_bstr(&none, "x");
    EXPECT_EQ(std::wstring(none), L"x");
    SysFreeString(none);
}

TEST(variant_util_test, variant_bool_in_is_any_non_zero_and_out_is_minus_one_or_zero)
{
    EXPECT_TRUE(xq::from_variant_bool(VARIANT_TRUE));
    EXPECT_TRUE(xq::from_variant_bool(1));
    // The low byte of 0x100 is zero, so a conversion that narrowed the value to eight bits would
    // wrongly give false.
    EXPECT_TRUE(xq::from_variant_bool(VARIANT_BOOL(0x100)));
    EXPECT_FALSE(xq::from_variant_bool(0));
    // VARIANT_TRUE has all 16 bits set. A result of 1 would go wrong in script code, where a
    // bitwise Not turns 1 into -2, which still counts as true.
    EXPECT_EQ(xq::to_variant_bool(true), VARIANT_BOOL(-1));
    EXPECT_EQ(xq::to_variant_bool(false), VARIANT_BOOL(0));
}

TEST(variant_util_test, storage_bytes_of_a_string_stay_within_it)
{
    // Characters are 16 bits wide and stored low byte first, so 0x0201 lies in memory as 1, 2 and
    // the three characters give the bytes 1 to 6.
    const wchar_t frame[] = {0x0201, 0x0403, 0x0605};
    BSTR text = SysAllocStringLen(frame, 3);
    struct {
        const char *label;
        long size;
        std::vector<uint8_t> bytes;
    } const cases[] = {
        {"all", 6, {1, 2, 3, 4, 5, 6}},
        {"odd count", 3, {1, 2, 3}},
        {"none", 0, {}},
        {"negative", -5, {}},
        {"more than the string holds", 1000, {1, 2, 3, 4, 5, 6}},
    };
    // The size counts bytes, not characters: 3 ends in the middle of the second character, and
    // 1000 is cut to the 6 bytes the string has. A negative size must give no bytes rather than
    // turn into a huge unsigned count.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(xq::bstr_storage_bytes(text, c.size), c.bytes);
    }
    EXPECT_TRUE(xq::bstr_storage_bytes(nullptr, 4).empty());
    SysFreeString(text);
}

TEST(variant_util_test, byte_arrays_in_every_form_a_host_passes)
{
    const std::vector<uint8_t> bytes = {0x9a, 0xca, 0, 255, 7};
    Variant direct;
    byte_array(direct.ptr(), bytes);
    EXPECT_EQ(xq::variant_to_bytes(direct.get()), bytes);

    // This VARIANT borrows direct through a pointer and owns nothing, so it is not cleared, and
    // direct has to outlive it.
    VARIANT byRefVariant;
    V_VT(&byRefVariant) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&byRefVariant) = direct.ptr();
    EXPECT_EQ(xq::variant_to_bytes(byRefVariant), bytes);

    VARIANT byRefArray;
    V_VT(&byRefArray) = VT_BYREF | VT_ARRAY | VT_UI1;
    // The reference points at the array pointer field inside direct, not at the array itself, so
    // reading it takes one more step than the direct form.
    V_ARRAYREF(&byRefArray) = &V_ARRAY(direct.ptr());
    EXPECT_EQ(xq::variant_to_bytes(byRefArray), bytes);

    Variant shifted;
    // With lower bound 1 the indices run from 1 to 5, yet the result must still start with the
    // first byte.
    byte_array(shifted.ptr(), bytes, 1);
    EXPECT_EQ(xq::variant_to_bytes(shifted.get()), bytes);

    Variant empty;
    byte_array(empty.ptr(), {});
    // An empty array gives a result that is present and has no bytes. That differs from the absent
    // result which the test of unsuitable values expects.
    EXPECT_EQ(xq::variant_to_bytes(empty.get()), std::vector<uint8_t>());
}

TEST(variant_util_test, script_arrays_of_numbers_are_bytes)
{
    Variant script;
    // The elements differ in type on purpose: each is taken by its numeric value, and 0 and 255
    // are the ends of the byte range.
    variant_array(script.ptr(),
                  {number(VT_I2, 154), number(VT_I4, 202), number(VT_UI1, 0), number(VT_R8, 255)});
    EXPECT_EQ(xq::variant_to_bytes(script.get()), (std::vector<uint8_t>{154, 202, 0, 255}));

    VARIANT byRef;
    V_VT(&byRef) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&byRef) = script.ptr();
    EXPECT_EQ(xq::variant_to_bytes(byRef), (std::vector<uint8_t>{154, 202, 0, 255}));
}

TEST(variant_util_test, values_that_are_not_byte_arrays_give_nothing)
{
    Variant emptyValue;
    EXPECT_FALSE(xq::variant_to_bytes(emptyValue.get()));
    Variant nullValue;
    V_VT(nullValue.ptr()) = VT_NULL;
    EXPECT_FALSE(xq::variant_to_bytes(nullValue.get()));
    Variant text;
    V_VT(text.ptr()) = VT_BSTR;
    V_BSTR(text.ptr()) = SysAllocString(L"9ACA");
    EXPECT_FALSE(xq::variant_to_bytes(text.get()));
    Variant integer;
    V_VT(integer.ptr()) = VT_I4;
    EXPECT_FALSE(xq::variant_to_bytes(integer.get()));

    Variant tooLarge;
    // 256 is one more than a byte can hold. The valid 1 before it must not come back as a partial
    // result.
    variant_array(tooLarge.ptr(), {number(VT_I4, 1), number(VT_I4, 256)});
    EXPECT_FALSE(xq::variant_to_bytes(tooLarge.get()));
    Variant negative;
    variant_array(negative.ptr(), {number(VT_I4, -1)});
    EXPECT_FALSE(xq::variant_to_bytes(negative.get()));
    Variant withText;
    VARIANT element;
    V_VT(&element) = VT_BSTR;
    V_BSTR(&element) = SysAllocString(L"12");
    // The array gets its own copy of the string, so the element can be cleared straight after. Its
    // text would convert to the number 12, but a text element still makes the whole array
    // unsuitable.
    variant_array(withText.ptr(), {element});
    VariantClear(&element);
    EXPECT_FALSE(xq::variant_to_bytes(withText.get()));

    SAFEARRAYBOUND bounds[2] = {{2, 0}, {2, 0}};
    Variant twoDimensions;
    // The type tag is the same as for a plain byte array, so just the array's dimension count
    // tells this case apart.
    V_VT(twoDimensions.ptr()) = VT_ARRAY | VT_UI1;
    V_ARRAY(twoDimensions.ptr()) = SafeArrayCreate(VT_UI1, 2, bounds);
    EXPECT_FALSE(xq::variant_to_bytes(twoDimensions.get()));

    Variant integers;
    // With no elements there is no value to reject, so the refusal has to come from the VT_I4
    // element type.
    xq::int32s_to_variant(nullptr, 0, integers.ptr());
    EXPECT_FALSE(xq::variant_to_bytes(integers.get()));

    VARIANT dangling;
    V_VT(&dangling) = VT_BYREF | VT_VARIANT;
    V_VARIANTREF(&dangling) = nullptr;
    EXPECT_FALSE(xq::variant_to_bytes(dangling));
}

TEST(variant_util_test, bytes_out_are_a_zero_based_byte_array)
{
    const uint8_t bytes[] = {1, 2, 3};
    Variant out;
    xq::bytes_to_variant(bytes, 3, out.ptr());
    ASSERT_EQ(V_VT(out.ptr()), VT_ARRAY | VT_UI1);
    // Starting at -1 keeps a failed call from passing as bound 0. The upper bound is inclusive, so
    // three bytes end at index 2.
    LONG lower = -1, upper = -1;
    SafeArrayGetLBound(V_ARRAY(out.ptr()), 1, &lower);
    SafeArrayGetUBound(V_ARRAY(out.ptr()), 1, &upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 2);
    EXPECT_EQ(xq::variant_to_bytes(out.get()), (std::vector<uint8_t>{1, 2, 3}));

    Variant none;
    // A null pointer with count 0 must still give a tagged byte array, not an empty VARIANT.
    xq::bytes_to_variant(nullptr, 0, none.ptr());
    ASSERT_EQ(V_VT(none.ptr()), VT_ARRAY | VT_UI1);
    EXPECT_EQ(xq::variant_to_bytes(none.get()), std::vector<uint8_t>());
}

TEST(variant_util_test, integers_out_are_a_zero_based_i4_array)
{
    const int32_t values[] = {17, 12, 3, 0};
    Variant out;
    xq::int32s_to_variant(values, 4, out.ptr());
    ASSERT_EQ(V_VT(out.ptr()), VT_ARRAY | VT_I4);
    SAFEARRAY *array = V_ARRAY(out.ptr());
    EXPECT_EQ(SafeArrayGetDim(array), 1u);
    LONG lower = -1, upper = -1;
    SafeArrayGetLBound(array, 1, &lower);
    SafeArrayGetUBound(array, 1, &upper);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(upper, 3);
    for (LONG i = 0; i < 4; ++i) {
        LONG value = -1;
        SafeArrayGetElement(array, &i, &value);
        EXPECT_EQ(value, values[i]);
    }
}

TEST(variant_util_test, result_variants_are_emptied_first)
{
    VARIANT result;
    // The result starts with a leftover value, because a freshly initialised VARIANT is VT_EMPTY
    // already and would prove nothing.
    V_VT(&result) = VT_I4;
    V_I4(&result) = 99;
    xq::empty_result(&result);
    EXPECT_EQ(V_VT(&result), VT_EMPTY);
}

TEST(variant_util_test, bitmap_region_only_for_a_proper_rectangle)
{
    struct {
        const char *label;
        LONG x1, y1, x2, y2;
        bool region;
    } const cases[] = {
        {"proper", 0, 0, 10, 20, true},        {"offset", 5, 6, 7, 8, true},
        {"zero width", 4, 0, 4, 20, false},    {"zero height", 0, 3, 10, 3, false},
        {"reversed", 10, 0, 0, 20, false},     {"negative x1", -1, 0, 10, 20, false},
        {"negative y1", 0, -1, 10, 20, false}, {"negative x2", 0, 0, -10, 20, false},
        {"negative y2", 0, 0, 10, -20, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        std::optional<RECT> region = xq::valid_bitmap_region(c.x1, c.y1, c.x2, c.y2);
        ASSERT_EQ(region.has_value(), c.region);
        if (region) {
            EXPECT_EQ(region->left, c.x1);
            EXPECT_EQ(region->top, c.y1);
            EXPECT_EQ(region->right, c.x2);
            EXPECT_EQ(region->bottom, c.y2);
        }
    }
}

// The error information a failed member leaves for its caller.
struct ErrorInfoRecord {
    GUID guid = GUID_NULL;
    std::wstring source, description;
    DWORD helpContext = 0;
};

// Takes the thread's pending error object, which GetErrorInfo also removes, so a second call finds
// none. With nothing pending the record keeps its defaults, and its null GUID then fails the
// caller's interface check.
ErrorInfoRecord take_error_info()
{
    ErrorInfoRecord record;
    xq::ComPtr<IErrorInfo> info;
    if (GetErrorInfo(0, info.put()) != S_OK)
        return record;
    BSTR text = nullptr;
    info->GetGUID(&record.guid);
    info->GetSource(&text);
    record.source = xq::bstr_to_wide(text);
    SysFreeString(text);
    // The getter allocates a new string into text, so the source string has to be freed before the
    // variable is reused.
    info->GetDescription(&text);
    record.description = xq::bstr_to_wide(text);
    SysFreeString(text);
    info->GetHelpContext(&record.helpContext);
    return record;
}

TEST(com_error_test, exceptions_become_error_results_with_error_information)
{
    xqtest::ComApartment apartment;
    struct {
        const char *label;
        std::function<HRESULT()> body;
        HRESULT code;
        const wchar_t *description;
        DWORD helpContext;
    } const cases[] = {
        {"plain exception",
         [] {
             // The return after the throw is never reached, but it gives the lambda its HRESULT
             // return type; without it the type would be void and the lambda would not fit the
             // body field.
             throw std::runtime_error("Uneven size in DecodeToStream.");
             return S_OK;
         },
         E_UNEXPECTED, L"Uneven size in DecodeToStream.", 0},
        {"OLE error",
         [] {
             throw xq::OleError(E_INVALIDARG, "bad handle", 7);
             return S_OK;
         },
         E_INVALIDARG, L"bad handle", 7},
        {"OLE error with a success code",
         [] {
             // S_FALSE counts as success, so passing it on would hide the failure from the caller.
             // The code becomes E_UNEXPECTED while the text is kept.
             throw xq::OleError(S_FALSE, "odd");
             return S_OK;
         },
         E_UNEXPECTED, L"odd", 0},
        {"not an exception class",
         [] {
             throw 42;
             return S_OK;
         },
         E_UNEXPECTED, L"", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Error information is kept per thread, so it is cleared first; otherwise a record left by
        // an earlier case could be mistaken for this one's.
        SetErrorInfo(0, nullptr);
        EXPECT_HR(c.code, xq::guarded(c.body));
        ErrorInfoRecord info = take_error_info();
        EXPECT_TRUE(IsEqualGUID(info.guid, IID_IXQFPEngX));
        EXPECT_EQ(info.source, L"XQFPEngXControl.XQFPEngX");
        EXPECT_EQ(info.description, c.description);
        EXPECT_EQ(info.helpContext, c.helpContext);
    }
}

TEST(com_error_test, a_body_that_returns_passes_its_result_and_sets_no_error)
{
    xqtest::ComApartment apartment;
    SetErrorInfo(0, nullptr);
    EXPECT_HR(S_OK, xq::guarded([] { return S_OK; }));
    // A failure code that is returned rather than thrown passes through unchanged and leaves no
    // error object, which the S_FALSE from GetErrorInfo below confirms.
    EXPECT_HR(E_NOTIMPL, xq::guarded([] { return E_NOTIMPL; }));
    xq::ComPtr<IErrorInfo> info;
    EXPECT_HR(S_FALSE, GetErrorInfo(0, info.put()));
}

} // namespace
