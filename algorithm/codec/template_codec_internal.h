/*
 * What the compact-template codec files share: the header layout, a
 * bounded byte reader, the centre-out row order and the block-row decoder.
 * Never included outside the library and its tests.
 */
#ifndef ALG_TEMPLATE_CODEC_INTERNAL_H
#define ALG_TEMPLATE_CODEC_INTERNAL_H

#include "alg.h"

#include <stddef.h>
#include <stdint.h>

enum {
    PACKED_MAGIC = 810,          /* top ten bits of the first word */
    PACKED_HEADER_WORD = 0xCA80, /* PACKED_MAGIC << 6; OR the version */
    PACKED_HEADER_SIZE = 7,      /* bytes of the header of both bodies */
    PACKED_MAX_LENGTH = 1023,    /* the total-length field has 10 bits */
    PACKED_MAX_MINUTIAE = 58,    /* the current body's limit; the field holds 63 */
    PACKED_MAX_SINGULAR = 3,
    PACKED_MAX_MAP = 63,         /* map size and row count fields have 6 bits */
    PACKED_MAX_COORD = 511,      /* x and y fields have 9 bits */
    ATT_HEADER_SIZE = 5,         /* "*C", map size, counts, density */
    OVERFLOW_BLOCK_SIZE = 5      /* older body and att form: y-step overflow */
};

/* The fields of a compact template's 7-byte header. */
typedef struct PackedHeader {
    int version;        /* 0..63 */
    int kind;           /* 0..3 */
    int map_size;       /* 0..63 */
    int stored_rows;    /* 0..63 */
    int total_length;   /* 0..1023 */
    int singular_count; /* 0..3 */
    int minutia_count;  /* 0..63 */
    uint8_t density;
} PackedHeader;

/* True when the first two of the `length` bytes carry the magic. */
int packed_has_magic(const uint8_t *data, size_t length);

/* Reads the header when the data is a compact template whose total length
 * lies in 7..length; 0 otherwise (nothing is read then past `length`). */
int read_packed_header(const uint8_t *data, size_t length, PackedHeader *header);

/* Reads forward through data[0..end); a read that would pass `end` yields
 * 0 and clears `ok` for good, so a decoder checks once at the end of a
 * section. */
typedef struct ByteReader {
    const uint8_t *data;
    size_t end;
    size_t pos;
    int ok;
} ByteReader;

static inline ByteReader byte_reader(const uint8_t *data, size_t end, size_t pos)
{
    ByteReader r = {data, end, pos, pos <= end};
    return r;
}

static inline uint8_t read_u8(ByteReader *r)
{
    if (!r->ok || r->end - r->pos < 1) {
        r->ok = 0;
        return 0;
    }
    return r->data[r->pos++];
}

static inline uint32_t read_u16(ByteReader *r)
{
    if (!r->ok || r->end - r->pos < 2) {
        r->ok = 0;
        return 0;
    }
    uint32_t v = (uint32_t)r->data[r->pos] | (uint32_t)r->data[r->pos + 1] << 8;
    r->pos += 2;
    return v;
}

static inline uint32_t read_u32(ByteReader *r)
{
    if (!r->ok || r->end - r->pos < 4) {
        r->ok = 0;
        return 0;
    }
    uint32_t v = (uint32_t)r->data[r->pos] | (uint32_t)r->data[r->pos + 1] << 8 |
                 (uint32_t)r->data[r->pos + 2] << 16 | (uint32_t)r->data[r->pos + 3] << 24;
    r->pos += 4;
    return v;
}

/* The order in which block-map rows are stored for a map of side m
 * (0..63): m div 2 - 1, m div 2, m div 2 - 2, m div 2 + 1, ... skipping
 * indexes outside 0..m-1. Writes m row indexes into order; returns m (0
 * for m outside 1..63). */
int block_row_order(int m, uint8_t order[PACKED_MAX_MAP]);

/* The stored extent of a block-map row of side m: the first and last
 * column holding a block (both 0 for a row of none), as the compact body
 * writes it. */
void block_row_extent(const uint8_t *row, int m, int *first, int *last);

/* Reads `stored` rows of a map of side m in row order into map (rows
 * `stride` bytes apart, preset to 255 by the caller): per row its first and
 * last column, then the bytes of columns first..last. Returns 0 when a row
 * would pass the reader's end, stored exceeds m, or first > last or
 * last >= m. */
int read_block_rows(ByteReader *r, int m, int stored, uint8_t *map, size_t stride);

#endif /* ALG_TEMPLATE_CODEC_INTERNAL_H */
