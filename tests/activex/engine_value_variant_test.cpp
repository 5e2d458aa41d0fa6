// The engine's values as VARIANTs and back, and an in/out VARIANT handed to
// the engine as a variable.
#include "ax_host.h"
#include "control_host.h"

#include "engine_value_variant.h"
#include "variant_util.h"

namespace
{

using xq::EngineValue;
using xq::Variant;

// Returns a VARIANT that owns its array; the caller has to release it with VariantClear.
VARIANT int32_array(const std::vector<int32_t> &values)
{
    VARIANT v;
    VariantInit(&v);
    xq::int32s_to_variant(values.data(), values.size(), &v);
    return v;
}

// Builds a VARIANT of the given type with a payload for VT_BSTR and VT_I4; VT_EMPTY and VT_NULL
// need none. The text is allocated, so the caller must clear the result.
VARIANT scalar(VARTYPE type)
{
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = type;
    if (type == VT_BSTR)
        V_BSTR(&v) = SysAllocString(L"9ACA");
    else if (type == VT_I4)
        V_I4(&v) = 26;
    return v;
}

TEST(engine_value_variant_test, host_values_in_the_engines_form)
{
    const std::vector<uint8_t> bytes = {0x9a, 0xca, 0x00, 0xff};
    // Not const, because each case owns its VARIANT and the loop clears it after use. A number or
    // a text must come out as the empty value, which is distinct from the null one.
    struct {
        const char *label;
        VARIANT value;
        EngineValue expected;
    } cases[] = {
        {"empty", scalar(VT_EMPTY), EngineValue()},
        {"null", scalar(VT_NULL), EngineValue::null()},
        {"byte array", xqtest::byte_array(bytes), EngineValue::from_bytes(bytes)},
        {"empty byte array", xqtest::byte_array({}), EngineValue::from_bytes(std::vector<uint8_t>())},
        {"integer array", int32_array({255}), EngineValue::from_int32s({255})},
        {"a number is no array", scalar(VT_I4), EngineValue()},
        {"a text is no array", scalar(VT_BSTR), EngineValue()},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_TRUE(xq::variant_to_engine_value(c.value) == c.expected);
        // The same through a reference, as a script passes its variables.
        VARIANT ref;
        V_VT(&ref) = VT_VARIANT | VT_BYREF;
        // Only borrows the case's VARIANT, so `ref` itself is not cleared; clearing `c.value` once
        // releases the data.
        V_VARIANTREF(&ref) = &c.value;
        EXPECT_TRUE(xq::variant_to_engine_value(ref) == c.expected);
        VariantClear(&c.value);
    }
}

TEST(engine_value_variant_test, arrays_by_reference_are_read_where_they_stand)
{
    VARIANT bytes = xqtest::byte_array({1, 2, 3});
    VARIANT ref;
    V_VT(&ref) = VT_ARRAY | VT_UI1 | VT_BYREF;
    V_ARRAYREF(&ref) = &V_ARRAY(&bytes);
    EXPECT_TRUE(xq::variant_to_engine_value(ref) == EngineValue::from_bytes({1, 2, 3}));
    VariantClear(&bytes);

    VARIANT ints = int32_array({-1, 30, 4, 0});
    // The reference still points into the cleared VARIANT here, so both its type and its pointer
    // are set anew before it is read.
    V_VT(&ref) = VT_ARRAY | VT_I4 | VT_BYREF;
    V_ARRAYREF(&ref) = &V_ARRAY(&ints);
    EXPECT_TRUE(xq::variant_to_engine_value(ref) == EngineValue::from_int32s({-1, 30, 4, 0}));
    VariantClear(&ints);
}

TEST(engine_value_variant_test, engine_values_as_automation_values)
{
    Variant v;
    xq::engine_value_to_variant(EngineValue::from_bytes({0x9a, 0xca, 7}), v.put());
    EXPECT_EQ(V_VT(&v.get()), VT_ARRAY | VT_UI1);
    // Starts at -1 so that a lower bound of 0 must come from the array itself.
    LONG lower = -1;
    SafeArrayGetLBound(V_ARRAY(&v.get()), 1, &lower);
    EXPECT_EQ(lower, 0);
    EXPECT_EQ(xqtest::bytes_of(v.get()), (std::vector<uint8_t>{0x9a, 0xca, 7}));

    // The same variable takes four values in turn, so each conversion also replaces what the one
    // before left there.
    xq::engine_value_to_variant(EngineValue::from_int32s({3, 250, 1, 0}), v.put());
    EXPECT_EQ(V_VT(&v.get()), VT_ARRAY | VT_I4);
    EXPECT_EQ(xqtest::int32s_of(v.get()), (std::vector<int32_t>{3, 250, 1, 0}));

    xq::engine_value_to_variant(EngineValue::null(), v.put());
    EXPECT_EQ(V_VT(&v.get()), VT_NULL);
    xq::engine_value_to_variant(EngineValue(), v.put());
    EXPECT_EQ(V_VT(&v.get()), VT_EMPTY);
}

TEST(engine_value_variant_test, an_unchanged_variable_keeps_the_hosts_form)
{
    // What a script's Array(1, 2) gives: the engine reads bytes 1, 2, and an
    // engine that leaves them alone must not turn the host's array into a
    // byte array.
    VARIANT elements[2];
    for (int i = 0; i < 2; ++i) {
        V_VT(&elements[i]) = VT_I2;
        V_I2(&elements[i]) = SHORT(i + 1);
    }
    Variant host;
    SAFEARRAY *array = SafeArrayCreateVector(VT_VARIANT, 0, 2);
    for (LONG i = 0; i < 2; ++i)
        SafeArrayPutElement(array, &i, &elements[i]);
    V_VT(host.ptr()) = VT_ARRAY | VT_VARIANT;
    V_ARRAY(host.ptr()) = array;

    EngineValue before = xq::variant_to_engine_value(host.get());
    // The array of two 16-bit numbers reads as the bytes 1 and 2, which is why writing the
    // engine's form back would change the host's type.
    ASSERT_TRUE(before == EngineValue::from_bytes({1, 2}));
    // The value before and the value after are equal, so nothing may be stored.
    xq::store_engine_value(host.ptr(), before, before);
    EXPECT_EQ(V_VT(&host.get()), VT_ARRAY | VT_VARIANT);
    // Comparing the pointer and not just the contents shows that the array was not even replaced
    // by an equal copy.
    EXPECT_EQ(V_ARRAY(&host.get()), array);
}

// The counterpart of the unchanged case: the bytes 9a ca become 9b ca, and the new array must
// reach the host's own variable however it was passed.
TEST(engine_value_variant_test, a_changed_variable_is_replaced)
{
    const EngineValue changed = EngineValue::from_bytes({0x9b, 0xca});
    struct {
        const char *label;
        VARTYPE referenced; // the host variable's type behind the reference
    } const cases[] = {{"held directly", VT_EMPTY}, {"by variant reference", VT_VARIANT | VT_BYREF}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Variant variable;
        *variable.ptr() = xqtest::byte_array({0x9a, 0xca});
        VARIANT ref;
        V_VT(&ref) = VT_VARIANT | VT_BYREF;
        V_VARIANTREF(&ref) = variable.ptr();
        // VT_EMPTY marks the case in which the variable itself is handed over; otherwise the call
        // gets a reference to it. Both are checked on `variable`, where the host would look.
        VARIANT *passed = c.referenced == VT_EMPTY ? variable.ptr() : &ref;
        xq::store_engine_value(passed, xq::variant_to_engine_value(*passed), changed);
        EXPECT_EQ(V_VT(&variable.get()), VT_ARRAY | VT_UI1);
        EXPECT_EQ(xqtest::bytes_of(variable.get()), (std::vector<uint8_t>{0x9b, 0xca}));
    }

    // A byte array held by reference gets its new array in place.
    Variant bytes;
    *bytes.ptr() = xqtest::byte_array({0x9a, 0xca});
    VARIANT arrayRef;
    V_VT(&arrayRef) = VT_ARRAY | VT_UI1 | VT_BYREF;
    V_ARRAYREF(&arrayRef) = &V_ARRAY(bytes.ptr());
    // The reference keeps its type; the array pointer it refers to is what changes, so the new
    // bytes are read through `bytes` below.
    xq::store_engine_value(&arrayRef, xq::variant_to_engine_value(arrayRef), changed);
    EXPECT_EQ(V_VT(&arrayRef), VT_ARRAY | VT_UI1 | VT_BYREF);
    EXPECT_EQ(xqtest::bytes_of(bytes.get()), (std::vector<uint8_t>{0x9b, 0xca}));

    // An engine that made an integer array out of nothing.
    Variant empty;
    // With an empty value before, there is no array type to keep, and the variable takes on the
    // engine's integer form.
    xq::store_engine_value(empty.ptr(), EngineValue(), EngineValue::from_int32s({7, 12, 3, 0}));
    EXPECT_EQ(xqtest::int32s_of(empty.get()), (std::vector<int32_t>{7, 12, 3, 0}));
}

TEST(engine_value_variant_test, text_handed_over_unconverted_keeps_its_length)
{
    // Five units: A, B, U+00E9, U+20AC and a final zero. The explicit length is needed, as
    // SysAllocString would stop at the zero.
    BSTR text = SysAllocStringLen(L"AB\x00e9\x20ac\0", 5);
    // Each unit gives one byte: U+00E9 fits and becomes e9, U+20AC does not fit and becomes a
    // question mark, and the zero is kept, so the length stays 5.
    EXPECT_EQ(xq::bstr_units_to_string(text), std::string("AB\xe9?\0", 5));
    SysFreeString(text);
    EXPECT_EQ(xq::bstr_units_to_string(nullptr), "");
}

} // namespace
