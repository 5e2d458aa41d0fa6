// Reader texts, Windows: UTF-16 to the system's ANSI code page.
#include "uru_manager.h"

#include <windows.h>

namespace xq
{

std::string system_code_page_text(const uint16_t *units, size_t maxUnits)
{
    std::string out;
    if (!units)
        return out;
    int length = 0;
    while (static_cast<size_t>(length) < maxUnits && units[length] != 0)
        ++length;
    // The conversion call treats a length of 0 as an error, so empty text returns here.
    if (length == 0)
        return out;
    const auto *wide = reinterpret_cast<const wchar_t *>(units);
    // With no output buffer this call only measures. As the length is explicit, no terminating NUL
    // is counted and the string gets exactly the text's bytes.
    int bytes = WideCharToMultiByte(CP_ACP, 0, wide, length, nullptr, 0, "?", nullptr);
    if (bytes <= 0)
        return out;
    out.resize(static_cast<size_t>(bytes));
    WideCharToMultiByte(CP_ACP, 0, wide, length, &out[0], bytes, "?", nullptr);
    return out;
}

} // namespace xq
