// Reader texts, native build: the system's code page is UTF-8 here.
#include "uru_manager.h"

namespace xq
{

namespace
{

// Spreads a code point over one to four bytes, the lead byte taking the top bits and each later
// byte six bits: 0xE9 becomes C3 A9. It doesn't check for surrogates, so the caller must pair or
// replace them first.
void append_utf8(std::string &out, uint32_t c)
{
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool is_high_surrogate(uint32_t u)
{
    return u >= 0xD800 && u < 0xDC00;
}

bool is_low_surrogate(uint32_t u)
{
    return u >= 0xDC00 && u < 0xE000;
}

} // namespace

std::string system_code_page_text(const uint16_t *units, size_t maxUnits)
{
    std::string out;
    if (!units)
        return out;
    size_t length = 0;
    // The limit is tested before the unit is read, so a full block without a NUL is never read
    // past its end.
    while (length < maxUnits && units[length] != 0)
        ++length;
    for (size_t i = 0; i < length; ++i) {
        const uint32_t u = units[i];
        // The bound on i + 1 keeps a high half in last place from pairing with a unit beyond the
        // text.
        if (is_high_surrogate(u) && i + 1 < length && is_low_surrogate(units[i + 1])) {
            // Each half carries ten bits: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (units[i + 1] - 0xDC00u));
            ++i;
        } else if (is_high_surrogate(u) || is_low_surrogate(u)) {
            out.push_back('?'); // half a pair stands for no character
        } else {
            append_utf8(out, u);
        }
    }
    return out;
}

} // namespace xq
