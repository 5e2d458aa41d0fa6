// Skeleton walks shared by gap bridging, skeleton repair and minutiae
// detection: the neighbour ring and its transitions, the crossing number,
// the ridge walk that erases what it has walked (so it never turns back),
// the free-path test between two pixels, and the circular difference of two
// directions.
#include "extraction/extract_stages.h"
#include "extraction/line_stepper.h"

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace
{

// Ring order N, NE, E, SE, S, SW, W, NW (bit k of a ring mask: place k).
const int8_t RING_DX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
const int8_t RING_DY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// The step preference: the side neighbours N, E, S, W, then the corners NE,
// SE, SW, NW. first_preferred[mask] is the first ring place of that order
// whose bit is set in mask, or -1 for none.
struct PreferenceTable {
    int8_t first_preferred[256];

    constexpr PreferenceTable() : first_preferred()
    {
        constexpr int8_t order[8] = {0, 2, 4, 6, 1, 3, 5, 7};
        for (int mask = 0; mask < 256; ++mask) {
            first_preferred[mask] = -1;
            for (int i = 0; i < 8; ++i)
                if (mask >> order[i] & 1) {
                    first_preferred[mask] = order[i];
                    break;
                }
        }
    }
};
constexpr PreferenceTable PREFERENCE;

// Number of set bits of an 8-bit mask.
inline int bit_count8(unsigned v)
{
    v = v - ((v >> 1) & 0x55u);
    v = (v & 0x33u) + ((v >> 2) & 0x33u);
    return (int)((v + (v >> 4)) & 0x0fu);
}

} // namespace

int ridge_ring_step(AlgImage rows, int x, int y, int *next_x, int *next_y)
{
    const uint8_t *above = rows[y - 1], *here = rows[y], *below = rows[y + 1];
    // Which places are ridge (0) and which background (exactly 255); this
    // runs for every skeleton pixel the stages look at, hence the masks,
    // formed straight from the loads.
    unsigned ridge = 0, background = 0;
    auto place = [&](int k, uint8_t v) {
        ridge |= (unsigned)(v == 0) << k;
        background |= (unsigned)(v == 255) << k;
    };
    place(0, above[x]);
    place(1, above[x + 1]);
    place(2, here[x + 1]);
    place(3, below[x + 1]);
    place(4, below[x]);
    place(5, below[x - 1]);
    place(6, here[x - 1]);
    place(7, above[x - 1]);
    // A transition: background at place k, ridge at the next place round
    // the closed ring (after NW comes N).
    const unsigned ridge_next = (ridge >> 1) | ((ridge & 1u) << 7);
    const int transitions = bit_count8(background & ridge_next);

    const int k = PREFERENCE.first_preferred[ridge];
    *next_x = k < 0 ? x : x + RING_DX[k];
    *next_y = k < 0 ? y : y + RING_DY[k];
    return transitions;
}

int crossing_number(AlgImage rows, int y, int x)
{
    if (rows[y][x] != 0)
        return -1;
    int nx, ny;
    return ridge_ring_step(rows, x, y, &nx, &ny);
}

int next_ring_candidate(AlgImage skeleton, AlgImage direction, int width, int y, int x, int end,
                        unsigned wanted)
{
    const uint8_t *here = skeleton[y];
    const uint8_t *dir = direction ? direction[y] : nullptr;
#ifdef __SSE2__
    const uint8_t *above = skeleton[y - 1], *below = skeleton[y + 1];
    // Sixteen pixels at a time: the transitions of every ring side by side
    // (each a 0 / -1 byte summed), most pixels being background or plain
    // ridge. A last group reaching past end (but not past the image) keeps
    // only the columns before end.
    auto at = [](const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); };
    const __m128i zero = _mm_setzero_si128(), white = _mm_set1_epi8((char)-1);
    for (; x < end && x + 17 <= width; x += 16) {
        __m128i open = _mm_cmpeq_epi8(at(here + x), zero);
        if (dir)
            open = _mm_and_si128(
                open,
                _mm_cmpeq_epi8(_mm_and_si128(at(dir + x), _mm_set1_epi8((char)ORIENTATION_OUTSIDE)), zero));
        const int columns = end - x < 16 ? (1 << (end - x)) - 1 : 0xFFFF;
        if ((_mm_movemask_epi8(open) & columns) == 0)
            continue;
        const __m128i ring[8] = {at(above + x), at(above + x + 1), at(here + x + 1), at(below + x + 1),
                                 at(below + x), at(below + x - 1), at(here + x - 1), at(above + x - 1)};
        __m128i count = zero;
        for (int k = 0; k < 8; ++k) {
            const __m128i step =
                _mm_and_si128(_mm_cmpeq_epi8(ring[k], white), _mm_cmpeq_epi8(ring[(k + 1) & 7], zero));
            count = _mm_sub_epi8(count, step);
        }
        __m128i match = zero;
        for (int c = 0; c <= 4; ++c)
            if (wanted >> c & 1u)
                match = _mm_or_si128(match, _mm_cmpeq_epi8(count, _mm_set1_epi8((char)c)));
        const int bits = _mm_movemask_epi8(_mm_and_si128(open, match)) & columns;
        if (bits != 0)
            return x + __builtin_ctz((unsigned)bits);
    }
#endif
    for (; x < end; ++x) {
        if (here[x] != 0 || (dir && (dir[x] & ORIENTATION_OUTSIDE)))
            continue;
        const int c = crossing_number(skeleton, y, x);
        if (c >= 0 && c < 32 && (wanted >> c & 1u))
            return x;
    }
    return end;
}

int segment_meets_ridge(int x0, int y0, int x1, int y1, AlgImage rows)
{
    if (x0 == x1 && y0 == y1)
        return 1;
    LineStepper line;
    line_begin(&line, x0, y0, x1, y1);
    // The start pixel is never tested; the far end is never reached.
    for (; line_more(&line); line_advance(&line))
        if ((line.x != x0 || line.y != y0) && rows[line.y][line.x] == 0)
            return 1;
    return 0;
}

int walk_ridge(AlgImage skeleton, int width, int height, int x, int y, int limit, SkeletonPoint *trace,
               int *stop_x, int *stop_y)
{
    int steps = 0;
    while (steps < limit) {
        if (x < 1 || y < 1 || x >= width - 1 || y >= height - 1)
            break;
        int nx, ny;
        if (ridge_ring_step(skeleton, x, y, &nx, &ny) != 1)
            break;
        skeleton[y][x] = 255;
        trace[steps].x = x;
        trace[steps].y = y;
        ++steps;
        x = nx;
        y = ny;
    }
    *stop_x = x;
    *stop_y = y;
    return steps;
}

void redraw_points(AlgImage skeleton, const SkeletonPoint *points, int count)
{
    for (int i = 0; i < count; ++i)
        skeleton[points[i].y][points[i].x] = 0;
}
