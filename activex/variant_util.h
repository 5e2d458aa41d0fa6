// Conversions between the automation types of the interface and the
// engine's plain types: BSTR and 8-bit text in the system code page,
// VARIANT_BOOL and bool, VARIANT byte arrays and byte vectors, integer
// arrays. Failures to allocate throw OleError(E_OUTOFMEMORY).
#ifndef XQ_ACTIVEX_VARIANT_UTIL_H
#define XQ_ACTIVEX_VARIANT_UTIL_H

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace xq
{

// 8-bit text in the system code page (ANSI) and UTF-16. Characters the
// code page lacks become its default character.
std::wstring acp_to_wide(const std::string &text);
std::string wide_to_acp(const wchar_t *text, size_t length);

// A BSTR as the engine's 8-bit text; a nil BSTR is empty. The string's
// own length counts, so embedded NULs are kept.
std::string bstr_to_string(BSTR text);
// A new BSTR holding text. The caller owns it.
BSTR string_to_bstr(const std::string &text);
// An in/out BSTR replaced by text: the new string is made first, so on
// failure the host's string is kept; then the old one is freed.
void replace_bstr(BSTR *inOut, const std::string &text);
// A BSTR's UTF-16 text as it stands, unconverted.
std::wstring bstr_to_wide(BSTR text);
// The first `size` bytes of a BSTR's storage, never more than the string
// holds (SysStringByteLen); a negative size or a nil string gives none.
std::vector<uint8_t> bstr_storage_bytes(BSTR text, long size);

// VARIANT_BOOL in: any non-zero value is true. Out: -1 or 0.
inline bool from_variant_bool(VARIANT_BOOL value)
{
    return value != 0;
}
inline VARIANT_BOOL to_variant_bool(bool value)
{
    return value ? VARIANT_TRUE : VARIANT_FALSE;
}

// The bytes of a VARIANT that holds a one-dimensional array: VT_ARRAY|VT_UI1
// (also through VT_BYREF|VT_VARIANT or VT_BYREF|VT_ARRAY|VT_UI1), or a
// VT_ARRAY|VT_VARIANT whose elements are numbers 0..255 (what a script's
// Array(...) gives). Nothing for any other value: empty, null, a scalar,
// an array of more dimensions or of other elements.
std::optional<std::vector<uint8_t>> variant_to_bytes(const VARIANT &value);

// A result VARIANT emptied first (the incoming content is not the
// callee's to free).
inline void empty_result(VARIANT *result)
{
    VariantInit(result);
}
// *result := VT_ARRAY|VT_UI1, one dimension, lower bound 0. result must be
// empty (VT_EMPTY) or owned by the caller's caller to clear first.
void bytes_to_variant(const uint8_t *bytes, size_t count, VARIANT *result);
// *result := VT_ARRAY|VT_I4, one dimension, lower bound 0.
void int32s_to_variant(const int32_t *values, size_t count, VARIANT *result);

} // namespace xq

#endif
