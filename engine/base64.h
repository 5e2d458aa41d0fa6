// The template text: base64 with the standard alphabet (A-Z, a-z, 0-9, "+",
// "/"), completed with "=" to a multiple of four characters, no line breaks
// and nothing before or after.
#ifndef XQ_ENGINE_BASE64_H
#define XQ_ENGINE_BASE64_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace xq
{

// The text of size bytes; "" for none.
std::string base64_encode(const uint8_t *data, size_t size);

// Decodes text into out (replacing its contents) and returns true; false
// (out emptied) when the length is not a multiple of four. Each group of
// four characters gives three bytes, one when its third character is "=",
// two when only its fourth is; a padded group may stand anywhere. Nothing
// else is refused: characters outside the alphabet (and "=" in the first
// two places of a group) decode to meaningless bits.
bool base64_decode(std::string_view text, std::vector<uint8_t> &out);

} // namespace xq

#endif
