// Base64 of the template text: table-driven, one pass each way.
#include "base64.h"

#include <array>

namespace xq
{

namespace
{

// A character's index is its six-bit value. Both directions read this one string, so they cannot
// disagree.
constexpr char ALPHABET[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Six bits for every byte value: the alphabet's own, 0 for anything else.
constexpr std::array<uint8_t, 256> make_decode_table()
{
    std::array<uint8_t, 256> table{};
    // Stops at 64 because the array also holds the terminating NUL. 'B' maps to 1, 'a' to 26, '/'
    // to 63.
    for (int i = 0; i < 64; ++i)
        table[static_cast<uint8_t>(ALPHABET[i])] = static_cast<uint8_t>(i);
    return table;
}

constexpr std::array<uint8_t, 256> DECODE = make_decode_table();

} // namespace

std::string base64_encode(const uint8_t *data, size_t size)
{
    // Rounds up to whole groups: 4 bytes give (4 + 2) / 3 * 4 = 8 characters. Filling with '=' up
    // front means the tail code writes only the real characters.
    std::string text((size + 2) / 3 * 4, '=');
    char *out = text.data();
    size_t i = 0;
    for (; i + 3 <= size; i += 3, out += 4) {
        // Three bytes make 24 bits, so v >> 18 needs no mask. 4D 61 6E gives 19, 22, 5, 46, or
        // "TWFu".
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
        out[0] = ALPHABET[v >> 18];
        out[1] = ALPHABET[v >> 12 & 63];
        out[2] = ALPHABET[v >> 6 & 63];
        out[3] = ALPHABET[v & 63];
    }
    // One byte left fills two characters, the second ending in four zero bits: 4D becomes "TQ==".
    // Two bytes left fill three: 4D 61 becomes "TWE=".
    if (size - i == 1) {
        uint32_t v = uint32_t(data[i]) << 16;
        out[0] = ALPHABET[v >> 18];
        out[1] = ALPHABET[v >> 12 & 63];
    } else if (size - i == 2) {
        uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
        out[0] = ALPHABET[v >> 18];
        out[1] = ALPHABET[v >> 12 & 63];
        out[2] = ALPHABET[v >> 6 & 63];
    }
    return text;
}

bool base64_decode(std::string_view text, std::vector<uint8_t> &out)
{
    out.clear();
    if (text.size() % 4 != 0)
        return false;
    // Room for the unpadded case; the final resize drops what padded groups did not write, so
    // "TQ==" goes from 3 bytes to 1.
    out.resize(text.size() / 4 * 3);
    uint8_t *dst = out.data();
    for (size_t i = 0; i < text.size(); i += 4) {
        // Read as unsigned bytes, since a negative char would index before the table.
        const auto *c = reinterpret_cast<const uint8_t *>(text.data() + i);
        uint32_t v = uint32_t(DECODE[c[0]]) << 18 | uint32_t(DECODE[c[1]]) << 12 |
                     uint32_t(DECODE[c[2]]) << 6 | DECODE[c[3]];
        *dst++ = static_cast<uint8_t>(v >> 16);
        if (c[2] == '=')
            continue;
        *dst++ = static_cast<uint8_t>(v >> 8);
        if (c[3] == '=')
            continue;
        *dst++ = static_cast<uint8_t>(v);
    }
    out.resize(static_cast<size_t>(dst - out.data()));
    return true;
}

} // namespace xq
