// Ridge thinning: reduces the binary ridge image (ridge exactly 0, anything
// else background) in place to skeleton lines one pixel wide. Each pass has
// two parallel sub-passes driven by one deletion table; the second reads the
// table with the neighbourhood turned by half a turn. The outer frame is
// never changed.
#include "extraction/extract_stages.h"

#include <string.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

// Deletable neighbourhood codes (bit k: neighbour k N, NE, E, SE, S, SW, W,
// NW is ridge). CAUTION: must equal what build_thinning_table writes; a
// test regenerates it.
const uint8_t thinning_table[256] = {
    0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 1, 1, /*   0 */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 1, /*  16 */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /*  32 */
    0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, /*  48 */
    0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /*  64 */
    0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, /*  80 */
    0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /*  96 */
    1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, /* 112 */
    0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, /* 128 */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, /* 144 */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* 160 */
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, /* 176 */
    0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* 192 */
    1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, /* 208 */
    1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, /* 224 */
    1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 0, /* 240 */
};

void build_thinning_table(uint8_t *table)
{
    for (int code = 0; code < 256; ++code) {
        int bit[9];
        int n = 0;
        for (int k = 0; k < 8; ++k) {
            bit[k] = (code >> k) & 1;
            n += bit[k];
        }
        if (n < 3 || n == 8)
            continue;
        bit[8] = bit[0];
        int runs = 0; // background-to-ridge steps around the closed ring
        for (int k = 0; k < 8; ++k)
            if (!bit[k] && bit[k + 1])
                ++runs;
        int deletable = 0;
        if (runs == 1)
            deletable = !((bit[0] && bit[2] && bit[6]) || (bit[0] && bit[4] && bit[6]));
        else if (runs == 2)
            deletable = (bit[0] && bit[6] && !bit[2] && !bit[3] && !bit[4]) ||
                        (bit[4] && bit[6] && !bit[0] && !bit[1] && !bit[2]);
        table[code] = (uint8_t)deletable;
    }
}

// Neighbourhood code of column x from copies of the rows above, at and
// below, as they were when the sub-pass began; sub-pass 1 order.
static inline int neighbourhood_code(const uint8_t *above, const uint8_t *here, const uint8_t *below, int x)
{
    return (above[x] == 0) | (above[x + 1] == 0) << 1 | (here[x + 1] == 0) << 2 | (below[x + 1] == 0) << 3 |
           (below[x] == 0) << 4 | (below[x - 1] == 0) << 5 | (here[x - 1] == 0) << 6 |
           (above[x - 1] == 0) << 7;
}

// Sixteen pixels of a row at a time: each neighbour's ridge mask as a
// vector of 0 / 0xff bytes, the deletion rule evaluated on all lanes.
typedef int8_t Lanes __attribute__((vector_size(16)));

static inline Lanes load_lanes(const uint8_t *p)
{
    Lanes v;
    memcpy(&v, p, sizeof v);
    return v;
}

// The deletion rule of build_thinning_table on the neighbour masks b[k]
// (ring order), for ridge pixels: 3 to 7 ridge neighbours, and either one
// background-to-ridge step round the ring without the N-E-W / N-S-W triples,
// or two steps in one of the two corner shapes.
static inline Lanes deletable_lanes(const Lanes b[8])
{
    const Lanes one = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    Lanes n = b[0] & one, runs = (~b[7] & b[0]) & one;
    for (int k = 1; k < 8; ++k) {
        n += b[k] & one;
        runs += (~b[k - 1] & b[k]) & one;
    }
    const Lanes count_ok = (n > 2) & (n != 8);
    const Lanes one_run = (runs == 1) & ~((b[0] & b[2] & b[6]) | (b[0] & b[4] & b[6]));
    const Lanes two_runs =
        (runs == 2) & ((b[0] & b[6] & ~b[2] & ~b[3] & ~b[4]) | (b[4] & b[6] & ~b[0] & ~b[1] & ~b[2]));
    return count_ok & (one_run | two_runs);
}

// Columns x .. x + 15 of a row (x + 16 < width): deletes the deletable ridge
// pixels of the row and returns their lanes (all ones). TURNED reads the rule with
// opposite neighbours, as the turned table does; as a template argument it
// only renames the masks (at run time the swap went through the stack).
template <bool TURNED>
static inline Lanes thin_lanes(const uint8_t *above, const uint8_t *here, const uint8_t *below, uint8_t *row,
                               int x)
{
    const Lanes zero = {};
    Lanes b[8] = {load_lanes(above + x) == zero,    load_lanes(above + x + 1) == zero,
                  load_lanes(here + x + 1) == zero, load_lanes(below + x + 1) == zero,
                  load_lanes(below + x) == zero,    load_lanes(below + x - 1) == zero,
                  load_lanes(here + x - 1) == zero, load_lanes(above + x - 1) == zero};
    if (TURNED)
        for (int k = 0; k < 4; ++k) {
            const Lanes t = b[k];
            b[k] = b[k + 4];
            b[k + 4] = t;
        }
    const Lanes ridge = load_lanes(here + x) == zero;
    const Lanes deleted = ridge & deletable_lanes(b);
    Lanes pixels = load_lanes(row + x) | deleted; // deleted ridge pixels become 255
    memcpy(row + x, &pixels, sizeof pixels);
    return deleted;
}

// Whether any lane is set.
static inline bool any_lane(Lanes v)
{
#ifdef __SSE2__
    return _mm_movemask_epi8((__m128i)v) != 0;
#else
    for (int i = 0; i < 16; ++i)
        if (v[i])
            return true;
    return false;
#endif
}

// One sub-pass with its deletion table. Decisions read the rows as they
// were when the sub-pass began: the row above comes from the copy taken
// before it changed, the row itself from a copy taken now, and the row
// below has not changed yet. A row that a visit leaves untouched is flagged
// and never visited again by this sub-pass. Returns whether any pixel was
// deleted. Ridge and background alternate every few pixels, so a test per
// pixel mispredicts often: the row goes sixteen pixels at a time through
// the rule itself, and the table takes the last columns; the deleted lanes
// are or-ed over the row and tested once.
template <bool TURNED>
static bool thinning_sub_pass(int width, int height, AlgImage image, const uint8_t *table, uint8_t *flags,
                              uint8_t *buffer_a, uint8_t *buffer_b)
{
    uint8_t *above = buffer_a, *here = buffer_b;
    bool deletions = false;
    memcpy(above, image[0], (size_t)width);
    for (int y = 1; y <= height - 2; ++y) {
        memcpy(here, image[y], (size_t)width);
        if (!flags[y]) {
            const uint8_t *below = image[y + 1];
            uint8_t *row = image[y];
            Lanes deleted = {};
            int x = 1;
            for (; x + 16 < width; x += 16)
                deleted |= thin_lanes<TURNED>(above, here, below, row, x);
            bool row_deletions = any_lane(deleted);
            for (; x <= width - 2; ++x) {
                if (here[x] != 0)
                    continue;
                if (table[neighbourhood_code(above, here, below, x)]) {
                    row[x] = 255;
                    row_deletions = true;
                }
            }
            flags[y] = !row_deletions;
            deletions = deletions || row_deletions;
        }
        uint8_t *t = above;
        above = here;
        here = t;
    }
    return deletions;
}

int thin_ridges(int width, int height, AlgImage image, int max_passes)
{
    // Two row copies and one flag array per sub-pass, in one block.
    uint8_t *block = static_cast<uint8_t *>(alg_alloc((size_t)2 * width + (size_t)2 * height));
    if (!block)
        return ALG_ERR_NO_MEMORY;
    uint8_t *buffer_a = block, *buffer_b = block + width;
    uint8_t *flags_1 = block + 2 * (size_t)width, *flags_2 = flags_1 + height;

    // The second sub-pass reads the table with opposite neighbours: the
    // ring turned by four places, looked up once per code here.
    uint8_t turned[256];
    for (int code = 0; code < 256; ++code)
        turned[code] = thinning_table[((code >> 4) | (code << 4)) & 0xFF];
    for (int pass = 0; pass < max_passes; ++pass) {
        // Both sub-passes run in every pass.
        const bool first =
            thinning_sub_pass<false>(width, height, image, thinning_table, flags_1, buffer_a, buffer_b);
        const bool second =
            thinning_sub_pass<true>(width, height, image, turned, flags_2, buffer_a, buffer_b);
        if (!first && !second)
            break;
    }
    alg_free(block);
    return ALG_OK;
}
