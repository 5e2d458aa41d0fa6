/*
 * Both encoders write their own header, then share encode_older_features for the overflow block,
 * minutiae and singular points, and encode_rows for the block map. Bytes are appended to one
 * vector, low byte first within a word, so the order of calls fixes the layout. If a y step cannot
 * be stored, the feature stage reports false and the encoder returns an empty vector.
 */
#include "template_fixtures.h"

#include "codec/template_codec_internal.h"

#include <cstring>

namespace xq::test {

namespace {

void put_u16(std::vector<uint8_t> &out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>(v >> 8 & 0xFF));
}

void put_u32(std::vector<uint8_t> &out, uint32_t v)
{
    put_u16(out, v & 0xFFFF);
    put_u16(out, v >> 16);
}

// Overflow block, minutiae and singular points of the older body and the
// att form; false when the y steps cannot be written.
bool encode_older_features(std::vector<uint8_t> &out, const TFPData &fp, const TFPSingular &sg)
{
    uint8_t entry[4] = {0, 0, 0, 0}, high = 0;
    int used = 0, y = 0;
    // Minutia words wait here because the overflow block goes out first but is known only after
    // every step has been seen; a failure thus leaves out untouched.
    std::vector<uint32_t> words;
    for (int i = 0; i < fp.Count; ++i) {
        int step = fp.Y[i] - y;
        y = fp.Y[i];
        if (step < 0 || step > 511)
            return false;
        if (step > 127) {
            if (used == 4)
                return false;
            // A step of 300 keeps 44 in its minutia word and puts 300 >> 7 = 2 in the two bits of
            // this slot. The index is stored from 1, so 0 marks an unused slot.
            entry[used] = static_cast<uint8_t>(i + 1);
            high |= static_cast<uint8_t>((step >> 7) << (2 * used));
            ++used;
        }
        words.push_back(static_cast<uint32_t>(fp.X[i]) << 7 | static_cast<uint32_t>(step & 0x7F));
        words.push_back(static_cast<uint32_t>(fp.Angle[i]) << 7 | static_cast<uint32_t>(fp.Deviation[i] & 0x7F));
    }
    for (uint8_t e : entry)
        out.push_back(e);
    out.push_back(high);
    for (uint32_t w : words)
        put_u16(out, w);
    for (int i = 0; i < sg.Count; ++i)
        put_u32(out, static_cast<uint32_t>(sg.X[i]) << 21 | static_cast<uint32_t>(sg.Y[i]) << 12 |
                         static_cast<uint32_t>(sg.Kind[i] + 1) << 9 | static_cast<uint32_t>(sg.Angle[i]));
    return true;
}

} // namespace

void encode_rows(std::vector<uint8_t> &out, const uint8_t *map, int stride, int m, int rows)
{
    uint8_t order[PACKED_MAX_MAP];
    block_row_order(m, order);
    for (int k = 0; k < rows; ++k) {
        const uint8_t *row = map + order[k] * stride;
        int first, last;
        // With first 3 and last 5, the row takes five bytes: 3, 5 and columns 3 to 5.
        block_row_extent(row, m, &first, &last);
        out.push_back(static_cast<uint8_t>(first));
        out.push_back(static_cast<uint8_t>(last));
        for (int c = first; c <= last; ++c)
            out.push_back(row[c]);
    }
}

std::vector<uint8_t> encode_older_body(const TFPData &fp, const TFPSingular &sg, int kind, int version)
{
    std::vector<uint8_t> out;
    put_u16(out, PACKED_HEADER_WORD | static_cast<uint32_t>(version & 0x3F));
    out.push_back(static_cast<uint8_t>(fp.MapSize << 2 | (kind & 3)));
    put_u16(out, 0);
    out.push_back(static_cast<uint8_t>(fp.Count << 2 | sg.Count));
    out.push_back(sg.Density);
    if (!encode_older_features(out, fp, sg))
        return {};
    encode_rows(out, &fp.Map[0][0], FP_MAP_SIDE, fp.MapSize, fp.MapSize);
    // Bytes 3 and 4 were reserved above because the length is known only now: map size 20 and 300
    // bytes give 19220, written as 0x14, 0x4B.
    uint32_t field = static_cast<uint32_t>(fp.MapSize) | static_cast<uint32_t>(out.size()) << 6;
    out[3] = static_cast<uint8_t>(field & 0xFF);
    out[4] = static_cast<uint8_t>(field >> 8);
    return out;
}

std::vector<uint8_t> encode_att(const TFPData &fp, const TFPSingular &sg)
{
    std::vector<uint8_t> out = {'*', 'C'};
    out.push_back(static_cast<uint8_t>(fp.MapSize << 2));
    out.push_back(static_cast<uint8_t>(fp.Count << 2 | sg.Count));
    out.push_back(sg.Density);
    if (!encode_older_features(out, fp, sg))
        return {};
    if (fp.MapSize > 0) {
        out.push_back(static_cast<uint8_t>(fp.MapSize));
        encode_rows(out, &fp.Map[0][0], FP_MAP_SIDE, fp.MapSize, fp.MapSize);
    }
    return out;
}

} // namespace xq::test
