// The compact template: its header routines, the centre-out row order, and
// the current body (versions above 25) written by PackTemplate and read by
// UnpackTemplate. Little-endian throughout; at most 1023 bytes.
//
// Compact templates come from hosts and files, so every reader is bounded
// by the smaller of the bytes at hand and the header's total length, and
// refuses what no writer produces where it would harm the matcher.
#include "codec/template_codec_internal.h"

#include "core/alg_internal.h"

#include <string.h>

namespace
{

void put_u16(uint8_t *p, uint32_t v)
{
    p[0] = (uint8_t)(v & 0xFF);
    p[1] = (uint8_t)(v >> 8 & 0xFF);
}

void put_u32(uint8_t *p, uint32_t v)
{
    put_u16(p, v & 0xFFFF);
    put_u16(p + 2, v >> 16);
}

uint32_t get_u16(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8;
}

// The empty feature set with a map of side m: what a refused decode leaves.
void clear_template(AlgTemplate *out, int m)
{
    memset(out, 0, sizeof *out);
    memset(out->block_map, ALG_BLOCK_NONE, sizeof out->block_map);
    out->map_width = out->map_height = m;
}

// The five bytes of a minutia: x (9 bits) and the top seven bits of y in
// one word, the low two bits of y with type + 1 (6 bits), deviation,
// direction. Every field is clamped or masked to its width so that nothing
// spills into its neighbour.
void pack_minutia(const AlgTemplate *t, int i, uint8_t *p)
{
    uint32_t x = (uint32_t)clamp(t->minutia_x[i], 0, PACKED_MAX_COORD);
    uint32_t y = (uint32_t)clamp(t->minutia_y[i], 0, PACKED_MAX_COORD);
    put_u16(p, x << 7 | y >> 2);
    p[2] = (uint8_t)((y & 3) << 6 | (((uint32_t)t->minutia_type[i] + 1u) & 0x3F));
    p[3] = (uint8_t)t->minutia_dev[i];
    // Any int as a direction 0..239, so that PackTemplate never writes a
    // template that UnpackTemplate refuses.
    p[4] = (uint8_t)wrap_direction(t->minutia_dir[i]);
}

// One 32-bit word: x (11 bits, 0..511 used), y (9 bits), kind + 1 (3 bits:
// kinds -1..6, lower kinds stored as -1), direction (9 bits, at most 359).
void pack_singular(const AlgTemplate *t, int i, uint8_t *p)
{
    uint32_t x = (uint32_t)clamp(t->singular_x[i], 0, PACKED_MAX_COORD);
    uint32_t y = (uint32_t)clamp(t->singular_y[i], 0, PACKED_MAX_COORD);
    uint32_t kind = (uint32_t)(clamp(t->singular_kind[i], -1, 6) + 1);
    uint32_t dir = (uint32_t)clamp(t->singular_dir[i], 0, 359);
    put_u32(p, x << 21 | y << 12 | kind << 9 | dir);
}

} // namespace

int packed_has_magic(const uint8_t *data, size_t length)
{
    return data && length >= 2 && (get_u16(data) >> 6) == PACKED_MAGIC;
}

int read_packed_header(const uint8_t *data, size_t length, PackedHeader *header)
{
    if (!packed_has_magic(data, length) || length < PACKED_HEADER_SIZE)
        return 0;
    uint32_t rows_and_length = get_u16(data + 3);
    int total = (int)(rows_and_length >> 6);
    if (total < PACKED_HEADER_SIZE || (size_t)total > length)
        return 0;
    header->version = data[0] & 0x3F;
    header->kind = data[2] & 3;
    header->map_size = data[2] >> 2;
    header->stored_rows = (int)(rows_and_length & 0x3F);
    header->total_length = total;
    header->singular_count = data[5] & 3;
    header->minutia_count = data[5] >> 2;
    header->density = data[6];
    return 1;
}

void block_row_extent(const uint8_t *row, int m, int *first, int *last)
{
    *first = *last = 0;
    for (int c = m - 1; c >= 0; --c)
        if (row[c] != ALG_BLOCK_NONE) {
            *last = c;
            break;
        }
    for (int c = 0; c <= *last; ++c)
        if (row[c] != ALG_BLOCK_NONE) {
            *first = c;
            break;
        }
}

int block_row_order(int m, uint8_t order[PACKED_MAX_MAP])
{
    if (m < 1 || m > PACKED_MAX_MAP)
        return 0;
    int c = m / 2, k = 0;
    for (int j = 0; k < m; ++j) {
        int below = c - 1 - j, above = c + j;
        if (below >= 0)
            order[k++] = (uint8_t)below;
        if (above < m && k < m)
            order[k++] = (uint8_t)above;
    }
    return m;
}

int read_block_rows(ByteReader *r, int m, int stored, uint8_t *map, size_t stride)
{
    if (stored > m)
        return 0;
    if (stored == 0)
        return r->ok;
    uint8_t order[PACKED_MAX_MAP];
    block_row_order(m, order);
    for (int k = 0; k < stored; ++k) {
        int first = read_u8(r), last = read_u8(r);
        if (!r->ok || first > last || last >= m)
            return 0;
        size_t count = (size_t)(last - first + 1);
        if (r->end - r->pos < count) {
            r->ok = 0;
            return 0;
        }
        memcpy(map + order[k] * stride + first, r->data + r->pos, count);
        r->pos += count;
    }
    return 1;
}

int PackedTemplateHasBlockRows(const uint8_t *data, size_t length)
{
    if (!data || length < 5)
        return 0;
    return (get_u16(data + 3) & 0x3F) != 0;
}

int PackedTemplateLength(const uint8_t *data, size_t length)
{
    if (!data || length < 5)
        return 0;
    return (int)(get_u16(data + 3) >> 6);
}

int PackedTemplateVersion(const uint8_t *data, size_t length)
{
    if (!data || length < 2)
        return -1;
    return data[0] & 0x3F;
}

int SetPackedTemplateHeader(uint8_t *data, size_t length, int version)
{
    if (!data || length < 2 || version < 0 || version > 63)
        return 0;
    put_u16(data, PACKED_HEADER_WORD | (uint32_t)version);
    return 1;
}

int PackTemplate(int kind, int withBlocks, const AlgTemplate *t, uint8_t *out, int version)
{
    if (!t || !out)
        return 0;
    // 1. Header word, map size and kind; maps above 63 blocks keep their
    //    top-left 63 x 63 corner.
    int m = clamp(t->map_width > t->map_height ? t->map_width : t->map_height, 0, PACKED_MAX_MAP);
    put_u16(out, PACKED_HEADER_WORD | ((uint32_t)version & 0x3F));
    out[2] = (uint8_t)(m << 2 | (kind & 3));
    put_u16(out + 3, 0);

    // 2. Counts and density. Of a longer list the middle 58 are kept.
    int total = clamp(t->minutia_count, 0, ALG_MAX_MINUTIAE);
    int n = total > PACKED_MAX_MINUTIAE ? PACKED_MAX_MINUTIAE : total;
    int start = total > PACKED_MAX_MINUTIAE ? (total - PACKED_MAX_MINUTIAE) / 2 : 0;
    int s = clamp(t->singular_count, 0, PACKED_MAX_SINGULAR);
    out[5] = (uint8_t)(n << 2 | s);
    out[6] = t->density;
    int len = PACKED_HEADER_SIZE;

    // 3., 4. Minutiae and singular points.
    for (int i = start; i < start + n; ++i, len += 5)
        pack_minutia(t, i, out + len);
    for (int i = 0; i < s; ++i, len += 4)
        pack_singular(t, i, out + len);

    // 5. Block rows, centre-out, while the byte budget lasts. Once a row
    //    cannot start no later one can, so the stored rows are always a
    //    prefix of the row order (the reader relies on it). A row cut short
    //    says so in its last column.
    int rows = 0;
    if (withBlocks && m > 0) {
        uint8_t order[PACKED_MAX_MAP];
        block_row_order(m, order);
        for (int k = 0; k < m && len + 3 <= PACKED_MAX_LENGTH; ++k) {
            const uint8_t *row = t->block_map[order[k]];
            int first, last;
            block_row_extent(row, m, &first, &last);
            int at = len;
            len += 2;
            int c = first;
            for (; c <= last && len + 1 <= PACKED_MAX_LENGTH; ++c)
                out[len++] = row[c];
            out[at] = (uint8_t)first;
            out[at + 1] = (uint8_t)(c - 1);
            ++rows;
        }
    }

    // 6. Stored rows and total length.
    put_u16(out + 3, (uint32_t)rows | (uint32_t)len << 6);
    return len;
}

int UnpackTemplate(const uint8_t *data, size_t length, AlgTemplate *out, int expectedKind)
{
    PackedHeader h;
    if (!out || !read_packed_header(data, length, &h))
        return 0;
    int m = h.map_size;
    clear_template(out, m);
    if (expectedKind != 2 && expectedKind != h.kind)
        return 0;

    ByteReader r = byte_reader(data, (size_t)h.total_length, PACKED_HEADER_SIZE);
    out->density = h.density;
    for (int i = 0; i < h.minutia_count; ++i) {
        uint32_t word = read_u16(&r);
        uint8_t low = read_u8(&r), dev = read_u8(&r), dir = read_u8(&r);
        // A direction of 240 or more would take the matcher's single
        // +-240 correction outside its tables.
        if (!r.ok || dir >= 240) {
            clear_template(out, m);
            return 0;
        }
        out->minutia_x[i] = (int32_t)(word >> 7);
        out->minutia_y[i] = (int32_t)((word & 0x7F) << 2 | (uint32_t)(low >> 6));
        out->minutia_type[i] = (low & 0x3F) - 1;
        out->minutia_dev[i] = dev;
        out->minutia_dir[i] = dir;
    }
    for (int i = 0; i < h.singular_count; ++i) {
        uint32_t v = read_u32(&r);
        out->singular_x[i] = (int32_t)(v >> 21);
        out->singular_y[i] = (int32_t)(v >> 12 & 0x1FF);
        out->singular_kind[i] = (int32_t)(v >> 9 & 7) - 1;
        out->singular_dir[i] = (int32_t)(v & 0x1FF);
    }
    if (!r.ok || !read_block_rows(&r, m, h.stored_rows, &out->block_map[0][0], ALG_MAX_MAP)) {
        clear_template(out, m);
        return 0;
    }
    out->minutia_count = h.minutia_count;
    out->singular_count = h.singular_count;
    return 1;
}
