// The engine's values as VARIANTs and back.
#include "engine_value_variant.h"

#include "com_error.h"
#include "variant_util.h"

#include <climits>
#include <optional>
#include <vector>

namespace xq
{
namespace
{

// The integers of a one-dimensional VT_I4 array, or nothing.
std::optional<std::vector<int32_t>> int32s_of_array(SAFEARRAY *array)
{
    VARTYPE type = VT_EMPTY;
    if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetVartype(array, &type)) || type != VT_I4)
        return std::nullopt;
    LONG lower = 0, upper = 0;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return std::nullopt;
    std::vector<int32_t> values;
    // Bounds of 0 and -1 describe an array with no elements. That gives an empty vector, not
    // nullopt, so the caller still builds an integer value from it instead of falling back to
    // Empty.
    if (upper < lower)
        return values;
    // Bounds 1 and 3 give 3 elements. The subtraction is done in 64 bits because a negative lower
    // bound could overflow LONG. Sizing before the data is locked means the assign below needs no
    // allocation and cannot throw between access and unaccess.
    values.resize(size_t(int64_t(upper) - lower + 1));
    void *data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data)))
        return std::nullopt;
    const int32_t *elements = static_cast<const int32_t *>(data);
    values.assign(elements, elements + values.size());
    SafeArrayUnaccessData(array);
    return values;
}

// The array a VARIANT refers to by reference, if it is one of the two
// kinds the engine returns: the slot to replace in place.
SAFEARRAY **array_slot(VARIANT *target, const EngineValue &value)
{
    // The kind of the reference must match the kind of the new value, since the host's variable is
    // declared with one element type. On a mismatch the caller replaces the VARIANT itself.
    if (V_VT(target) == (VT_BYREF | VT_ARRAY | VT_UI1) && value.is_bytes())
        return V_ARRAYREF(target);
    if (V_VT(target) == (VT_BYREF | VT_ARRAY | VT_I4) && value.is_int32s())
        return V_ARRAYREF(target);
    return nullptr;
}

} // namespace

EngineValue variant_to_engine_value(const VARIANT &value)
{
    const VARIANT *v = &value;
    if (V_VT(v) == (VT_BYREF | VT_VARIANT)) {
        // Only one level is followed. From here on v is read in place of the argument, so a
        // variable holding an array takes the same cases as an array passed directly.
        v = V_VARIANTREF(v);
        if (!v)
            return EngineValue();
    }
    switch (V_VT(v)) {
    case VT_EMPTY:
        return EngineValue();
    case VT_NULL:
        return EngineValue::null();
    case VT_ARRAY | VT_I4:
        if (auto values = int32s_of_array(V_ARRAY(v)))
            return EngineValue::from_int32s(std::move(*values));
        return EngineValue();
    case VT_BYREF | VT_ARRAY | VT_I4:
        if (V_ARRAYREF(v))
            if (auto values = int32s_of_array(*V_ARRAYREF(v)))
                return EngineValue::from_int32s(std::move(*values));
        return EngineValue();
    default:
        if (auto bytes = variant_to_bytes(*v))
            return EngineValue::from_bytes(std::move(*bytes));
        return EngineValue();
    }
}

void engine_value_to_variant(const EngineValue &value, VARIANT *result)
{
    // Set first because a value that is neither Null, bytes nor integers matches no branch below
    // and leaves the result as VT_EMPTY.
    VariantInit(result);
    if (value.is_null()) {
        V_VT(result) = VT_NULL;
    } else if (const std::vector<uint8_t> *bytes = value.bytes()) {
        bytes_to_variant(bytes->data(), bytes->size(), result);
    } else if (const std::vector<int32_t> *values = value.int32s()) {
        int32s_to_variant(values->data(), values->size(), result);
    }
}

void store_engine_value(VARIANT *inOut, const EngineValue &before, const EngineValue &after)
{
    if (after == before)
        return;
    VARIANT *target = inOut;
    if (V_VT(inOut) == (VT_BYREF | VT_VARIANT) && V_VARIANTREF(inOut))
        target = V_VARIANTREF(inOut);
    VARIANT fresh;
    engine_value_to_variant(after, &fresh);
    // The new array moves into the host's slot and target keeps its by-reference type. The slot
    // then owns the array, so fresh must not be cleared.
    if (SAFEARRAY **slot = array_slot(target, after)) {
        SafeArrayDestroy(*slot);
        *slot = V_ARRAY(&fresh);
        return;
    }
    VariantClear(target);
    *target = fresh;
}

std::string bstr_units_to_string(BSTR text)
{
    UINT length = SysStringLen(text);
    std::string units(length, '?');
    // Units 0x41, 0xE9, 0x102 become the bytes 0x41, 0xE9 and "?". Embedded zero units are kept,
    // because the length comes from the BSTR and not from a terminator.
    for (UINT i = 0; i < length; ++i)
        if (text[i] < 256)
            units[i] = char(text[i]);
    return units;
}

} // namespace xq
