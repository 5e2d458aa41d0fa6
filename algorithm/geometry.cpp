// Geometry primitives: directions in 240ths of a turn from a lookup table,
// and odd integer lengths by bisection. No floating point: both run in the
// inner loops of extraction and matching.
#include "alg_internal.h"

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

// Thirteen halving steps from 8192 in the table of squares. The bisection
// never lands on an even number, so the result is the integer square root
// of s rounded up to odd; every distance threshold of the library is
// calibrated on these values.
static int odd_root(int32_t s)
{
    if (s >= 8192 * 8192)
        return ALG_DIST_OUT_OF_RANGE;
    int r = 8192, step = 8192;
    for (int i = 0; i < 13; ++i) {
        step /= 2;
        if ((int32_t)r * r > s)
            r -= step;
        else
            r += step;
    }
    return r;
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
