// Automation type conversions for the interface members.
#include "variant_util.h"

#include "com_error.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace xq
{
namespace
{

[[noreturn]] void out_of_memory()
{
    throw OleError(E_OUTOFMEMORY, "Out of memory");
}

// Access to a SAFEARRAY's elements for the life of the holder.
class ArrayAccess
{
  public:
    explicit ArrayAccess(SAFEARRAY *array) : array_(array)
    {
        // A successful access locks the array, and the destructor must undo exactly that lock. A
        // null data_ marks a failed access, where there is nothing to unlock.
        if (FAILED(SafeArrayAccessData(array_, &data_)))
            data_ = nullptr;
    }
    ArrayAccess(const ArrayAccess &) = delete;
    ArrayAccess &operator=(const ArrayAccess &) = delete;
    ~ArrayAccess()
    {
        if (data_)
            SafeArrayUnaccessData(array_);
    }
    void *data() const { return data_; }

  private:
    SAFEARRAY *array_;
    void *data_ = nullptr;
};

// The element count of a one-dimensional array, or nothing.
std::optional<size_t> vector_length(SAFEARRAY *array)
{
    if (!array || SafeArrayGetDim(array) != 1)
        return std::nullopt;
    LONG lower = 0, upper = 0;
    if (FAILED(SafeArrayGetLBound(array, 1, &lower)) || FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return std::nullopt;
    // An empty array has its upper bound below its lower, such as 0 to -1, and is a valid vector
    // of length 0.
    if (upper < lower)
        return size_t(0);
    // The subtraction is done in 64 bits because widely spaced LONG bounds would overflow 32.
    // Bounds 1 to 3 give 3 - 1 + 1 = 3.
    return size_t(int64_t(upper) - lower + 1);
}

std::optional<std::vector<uint8_t>> bytes_of_byte_array(SAFEARRAY *array)
{
    std::optional<size_t> length = vector_length(array);
    // The copy below reads one byte per element, so the array's own element size is checked rather
    // than relying on the VARIANT's type tag.
    if (!length || SafeArrayGetElemsize(array) != 1)
        return std::nullopt;
    std::vector<uint8_t> bytes(*length);
    // An empty array skips the access and gives an empty vector, which callers can tell from
    // nothing, the answer for a refused value.
    if (*length) {
        ArrayAccess access(array);
        if (!access.data())
            return std::nullopt;
        const uint8_t *data = static_cast<const uint8_t *>(access.data());
        bytes.assign(data, data + *length);
    }
    return bytes;
}

std::optional<std::vector<uint8_t>> bytes_of_variant_array(SAFEARRAY *array)
{
    std::optional<size_t> length = vector_length(array);
    if (!length)
        return std::nullopt;
    std::vector<uint8_t> bytes(*length);
    if (*length) {
        ArrayAccess access(array);
        if (!access.data())
            return std::nullopt;
        const VARIANT *elements = static_cast<const VARIANT *>(access.data());
        for (size_t i = 0; i < *length; ++i) {
            VARIANT byte;
            VariantInit(&byte);
            // Numbers only: text such as "12" is not a byte of a template.
            VARTYPE type = V_VT(&elements[i]) & ~VT_BYREF;
            // VariantChangeType would turn an empty element into 0 and parse text, so these types
            // are refused beforehand. The by-reference flag is masked off above so that a
            // reference to a string is caught as well.
            if (type == VT_BSTR || type == VT_DISPATCH || type == VT_UNKNOWN || type == VT_EMPTY ||
                type == VT_NULL || (V_VT(&elements[i]) & VT_ARRAY))
                return std::nullopt;
            // The conversion also checks the range: 255 passes, while 256 or -1 fails. One bad
            // element refuses the whole array.
            if (FAILED(VariantChangeType(&byte, const_cast<VARIANT *>(&elements[i]), 0, VT_UI1)))
                return std::nullopt;
            bytes[i] = V_UI1(&byte);
        }
    }
    return bytes;
}

SAFEARRAY *make_vector(VARTYPE type, size_t count)
{
    // Keeps the count within what the cast to ULONG and the array's LONG upper bound, count - 1,
    // can hold.
    if (count > ULONG(LONG_MAX))
        out_of_memory();
    SAFEARRAY *array = SafeArrayCreateVector(type, 0, ULONG(count));
    if (!array)
        out_of_memory();
    return array;
}

// Copies bytes, not elements, into an array the caller has just made. On failure it destroys that
// array before throwing, because the caller has not yet stored it anywhere that would free it.
void fill_vector(SAFEARRAY *array, const void *data, size_t bytes)
{
    if (!bytes)
        return;
    ArrayAccess access(array);
    if (!access.data()) {
        SafeArrayDestroy(array);
        out_of_memory();
    }
    memcpy(access.data(), data, bytes);
}

} // namespace

std::wstring acp_to_wide(const std::string &text)
{
    // The conversion call treats a length of 0 as an error, so empty text is answered here.
    if (text.empty())
        return std::wstring();
    if (text.size() > size_t(INT_MAX))
        out_of_memory();
    // The first call only measures and the second converts. With an explicit length no terminator
    // is expected or counted, and embedded NULs pass through.
    int n = MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring wide(size_t(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), int(text.size()), &wide[0], n);
    return wide;
}

std::string wide_to_acp(const wchar_t *text, size_t length)
{
    if (!text || !length)
        return std::string();
    if (length > size_t(INT_MAX))
        out_of_memory();
    int n = WideCharToMultiByte(CP_ACP, 0, text, int(length), nullptr, 0, nullptr, nullptr);
    std::string narrow(size_t(n), '\0');
    WideCharToMultiByte(CP_ACP, 0, text, int(length), &narrow[0], n, nullptr, nullptr);
    return narrow;
}

std::string bstr_to_string(BSTR text)
{
    // SysStringLen gives 0 for a nil BSTR, which wide_to_acp turns into an empty string.
    return wide_to_acp(text, SysStringLen(text));
}

BSTR string_to_bstr(const std::string &text)
{
    std::wstring wide = acp_to_wide(text);
    if (wide.size() > UINT_MAX)
        out_of_memory();
    BSTR result = SysAllocStringLen(wide.data(), UINT(wide.size()));
    if (!result)
        out_of_memory();
    return result;
}

void replace_bstr(BSTR *inOut, const std::string &text)
{
    BSTR replacement = string_to_bstr(text);
    SysFreeString(*inOut);
    *inOut = replacement;
}

std::wstring bstr_to_wide(BSTR text)
{
    return text ? std::wstring(text, SysStringLen(text)) : std::wstring();
}

std::vector<uint8_t> bstr_storage_bytes(BSTR text, long size)
{
    if (!text || size <= 0)
        return {};
    // The limit is in bytes, not characters: a BSTR "AB" holds 4 bytes, so size 3 gives 3 bytes
    // and size 10 gives 4.
    size_t count = std::min<size_t>(size_t(size), SysStringByteLen(text));
    const uint8_t *storage = reinterpret_cast<const uint8_t *>(text);
    return std::vector<uint8_t>(storage, storage + count);
}

std::optional<std::vector<uint8_t>> variant_to_bytes(const VARIANT &value)
{
    const VARIANT *v = &value;
    // A by-reference VARIANT (how a script passes its variables) points
    // at the value itself; it never points at another reference.
    if (V_VT(v) == (VT_BYREF | VT_VARIANT)) {
        v = V_VARIANTREF(v);
        // Just one level of reference is followed; a null target or a second reference is refused.
        if (!v || V_VT(v) == (VT_BYREF | VT_VARIANT))
            return std::nullopt;
    }
    // The whole type tag is compared, flags included, so a scalar VT_UI1 or an array of another
    // element type falls to the default. By-reference arrays hold a pointer to the array pointer,
    // which is tested for null before it is followed.
    switch (V_VT(v)) {
    case VT_ARRAY | VT_UI1:
        return bytes_of_byte_array(V_ARRAY(v));
    case VT_BYREF | VT_ARRAY | VT_UI1:
        return V_ARRAYREF(v) ? bytes_of_byte_array(*V_ARRAYREF(v)) : std::nullopt;
    case VT_ARRAY | VT_VARIANT:
        return bytes_of_variant_array(V_ARRAY(v));
    case VT_BYREF | VT_ARRAY | VT_VARIANT:
        return V_ARRAYREF(v) ? bytes_of_variant_array(*V_ARRAYREF(v)) : std::nullopt;
    default:
        return std::nullopt;
    }
}

// The array is made and filled before result is touched, so an exception leaves result unchanged.
// Afterwards result owns the array, and clearing the VARIANT frees it. Whatever result held before
// is overwritten, not freed.
void bytes_to_variant(const uint8_t *bytes, size_t count, VARIANT *result)
{
    SAFEARRAY *array = make_vector(VT_UI1, count);
    fill_vector(array, bytes, count);
    V_VT(result) = VT_ARRAY | VT_UI1;
    V_ARRAY(result) = array;
}

void int32s_to_variant(const int32_t *values, size_t count, VARIANT *result)
{
    SAFEARRAY *array = make_vector(VT_I4, count);
    // fill_vector wants a size in bytes: 3 values make 12.
    fill_vector(array, values, count * sizeof(int32_t));
    V_VT(result) = VT_ARRAY | VT_I4;
    V_ARRAY(result) = array;
}

} // namespace xq
