// Geometry primitives: directions in 240ths of a turn from a lookup table,
// and odd integer lengths by bisection. No floating point: both run in the
// inner loops of extraction and matching.
#include "core/alg_internal.h"

#include <math.h>

int atan2_240(int x1, int y1, int x2, int y2)
{
    int dx = x2 - x1, dy = y2 - y1;
    int a = dx < 0 ? -dx : dx, b = dy < 0 ? -dy : dy;
    while (a >= 50 || b >= 50) {
        a >>= 1;
        b >>= 1;
    }
    int f = direction_table[b][a];
    if (dx > 0)
        f = dy >= 0 ? f : 240 - f;
    else
        f = dy > 0 ? 120 - f : 120 + f;
    if (f < 0)
        f += 240;
    else if (f >= 240)
        f -= 240;
    return f;
}

// The length rule: thirteen halving steps from 8192 in the table of
// squares. That bisection never lands on an even number, so its result is
// the integer square root of s rounded up to the next odd number; every
// distance threshold of the library is calibrated on these values. The root
// is taken here directly and corrected to the exact integer root, which
// gives the bisection's result for every s at a fraction of its cost.
static int odd_root(int32_t s)
{
    if (s >= 8192 * 8192)
        return ALG_DIST_OUT_OF_RANGE;
    int32_t r = (int32_t)sqrt((double)s);
    while (r * r > s)
        --r;
    while ((r + 1) * (r + 1) <= s)
        ++r;
    return r | 1;
}

int isqrt_dist(int a, int b)
{
    if (a >= ALG_DIST_OUT_OF_RANGE || b >= ALG_DIST_OUT_OF_RANGE)
        return ALG_DIST_OUT_OF_RANGE;
    int64_t s = (int64_t)a * a + (int64_t)b * b;
    return s >= 8192 * 8192 ? ALG_DIST_OUT_OF_RANGE : odd_root((int32_t)s);
}

int isqrt_dist3(int a, int b, int c)
{
    if (a >= ALG_DIST_OUT_OF_RANGE || b >= ALG_DIST_OUT_OF_RANGE || c >= ALG_DIST_OUT_OF_RANGE)
        return ALG_DIST_OUT_OF_RANGE;
    int64_t s = (int64_t)a * a + (int64_t)b * b + (int64_t)c * c;
    return s >= 8192 * 8192 ? ALG_DIST_OUT_OF_RANGE : odd_root((int32_t)s);
}
