// Master prints: the orientation field of the zero-pole model, the ridge
// period field, and the ridge pattern grown by iterated oriented filtering.
// The iteration runs in integers only, so that it is bit-exact everywhere.
#include "fingerprint_internal.h"
#include "support.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace xq::test {

using namespace fpgen;

namespace {

// Growth filter bank: kernels of radius 6 (13 x 13, rows padded to 16 taps)
// for 64 ridge orientations over a half turn and ridge periods of 7 to 11
// pixels in quarter-pixel steps.
constexpr int KERNEL_RADIUS = 6;
constexpr int KERNEL_ROWS = 2 * KERNEL_RADIUS + 1;
constexpr int KERNEL_STRIDE = 16;
constexpr int KERNEL_ORIENTS = 64;
constexpr int PERIOD_MIN_Q = 28; // quarter pixels
constexpr int PERIOD_MAX_Q = 44;
constexpr int KERNEL_PERIODS = PERIOD_MAX_Q - PERIOD_MIN_Q + 1;
constexpr int KERNEL_SIZE = KERNEL_ROWS * KERNEL_STRIDE;
// Fixed point of the kernels: a matched sinusoid comes back with twice its
// amplitude, scaled by 2^KERNEL_SHIFT; the clamp then keeps the ridges at
// +-RIDGE_MAX.
constexpr int KERNEL_SHIFT = 12;
constexpr int RIDGE_MAX = 1024;
// Gaussian envelope of the kernels, in pixels: longer along the ridge than
// across it, which favours continuous ridges.
constexpr double SIGMA_ALONG = 3.6;
constexpr double SIGMA_ACROSS = 2.8;

struct KernelBank {
    std::vector<int16_t> taps; // [orient][period][row][16]

    KernelBank() : taps((size_t)KERNEL_ORIENTS * KERNEL_PERIODS * KERNEL_SIZE, 0)
    {
        for (int o = 0; o < KERNEL_ORIENTS; ++o)
            for (int p = 0; p < KERNEL_PERIODS; ++p)
                build(o, p);
    }

    const int16_t *kernel(int orient, int period) const
    {
        return taps.data() + ((size_t)orient * KERNEL_PERIODS + period) * KERNEL_SIZE;
    }

  private:
    void build(int o, int p)
    {
        double theta = PI * o / KERNEL_ORIENTS;
        double period = (PERIOD_MIN_Q + p) / 4.0;
        double c = std::cos(theta), s = std::sin(theta);
        double g[KERNEL_ROWS][KERNEL_ROWS];
        double wsum = 0, gsum = 0;
        double limit = (KERNEL_RADIUS + 0.5) * (KERNEL_RADIUS + 0.5);
        // The envelope at (dx, dy), 0 outside the kernel's disc, and the
        // offset across the ridge there.
        auto envelope = [&](int dx, int dy, double *across) {
            double along = dx * c + dy * s;
            *across = -dx * s + dy * c;
            return dx * dx + dy * dy <= limit
                       ? std::exp(-along * along / (2 * SIGMA_ALONG * SIGMA_ALONG) -
                                  *across * *across / (2 * SIGMA_ACROSS * SIGMA_ACROSS))
                       : 0.0;
        };
        for (int dy = -KERNEL_RADIUS; dy <= KERNEL_RADIUS; ++dy)
            for (int dx = -KERNEL_RADIUS; dx <= KERNEL_RADIUS; ++dx) {
                double across;
                double w = envelope(dx, dy, &across);
                double v = w * std::cos(2 * PI * across / period);
                g[dy + KERNEL_RADIUS][dx + KERNEL_RADIUS] = v;
                wsum += w;
                gsum += v;
            }
        // No response to a flat field: take the envelope times the mean away.
        double matched = 0;
        for (int dy = -KERNEL_RADIUS; dy <= KERNEL_RADIUS; ++dy)
            for (int dx = -KERNEL_RADIUS; dx <= KERNEL_RADIUS; ++dx) {
                double across;
                double w = envelope(dx, dy, &across);
                double &v = g[dy + KERNEL_RADIUS][dx + KERNEL_RADIUS];
                v -= w * gsum / wsum;
                matched += v * std::cos(2 * PI * across / period);
            }
        int16_t *k = taps.data() + ((size_t)o * KERNEL_PERIODS + p) * KERNEL_SIZE;
        double scale = 2.0 * (1 << KERNEL_SHIFT) / matched;
        for (int r = 0; r < KERNEL_ROWS; ++r)
            for (int x = 0; x < KERNEL_ROWS; ++x)
                k[r * KERNEL_STRIDE + x] = (int16_t)round_int(g[r][x] * scale);
    }
};

const KernelBank &kernel_bank()
{
    static const KernelBank bank; // immutable once built
    return bank;
}

// One 13 x 16 dot product of the field around a pixel with a kernel.
inline int32_t apply_kernel(const int16_t *field, int stride, const int16_t *k)
{
#ifdef __SSE2__
    __m128i acc = _mm_setzero_si128();
    for (int r = 0; r < KERNEL_ROWS; ++r) {
        const int16_t *f = field + (size_t)r * stride;
        const int16_t *kr = k + r * KERNEL_STRIDE;
        __m128i f0 = _mm_loadu_si128((const __m128i *)f);
        __m128i f1 = _mm_loadu_si128((const __m128i *)(f + 8));
        __m128i k0 = _mm_loadu_si128((const __m128i *)kr);
        __m128i k1 = _mm_loadu_si128((const __m128i *)(kr + 8));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(f0, k0));
        acc = _mm_add_epi32(acc, _mm_madd_epi16(f1, k1));
    }
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0x4e));
    acc = _mm_add_epi32(acc, _mm_shuffle_epi32(acc, 0xb1));
    return _mm_cvtsi128_si32(acc);
#else
    int32_t acc = 0;
    for (int r = 0; r < KERNEL_ROWS; ++r) {
        const int16_t *f = field + (size_t)r * stride;
        const int16_t *kr = k + r * KERNEL_STRIDE;
        for (int x = 0; x < KERNEL_STRIDE; ++x)
            acc += (int32_t)f[x] * kr[x];
    }
    return acc;
#endif
}

struct Singular {
    double x, y;
    int kind;
};

// The zero-pole orientation of a point: half the sum of the angles seen from
// the cores minus those seen from the deltas.
double zero_pole_theta(const std::vector<Singular> &sp, double x, double y)
{
    double t = 0;
    for (const Singular &s : sp)
        t += s.kind * std::atan2(y - s.y, x - s.x);
    return 0.5 * t;
}

// A plain arch: flat ridges that rise over a hump around column cx, less and
// less toward the bottom of the finger.
double arch_theta(double cx, double top, double x, double y)
{
    double u = (x - cx) / 95.0;
    double rise = 1.25 * std::exp(-std::max(0.0, y - top) / 170.0);
    return std::atan(rise * u * std::exp(-0.5 * u * u) * 1.6);
}

int uniform_between(Rng &rng, int lo, int hi)
{
    return rng.uniform(lo, hi);
}

} // namespace

namespace fpgen {

static uint64_t mix64(uint64_t z)
{
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

double value_noise(uint64_t seed, double x, double y)
{
    double fx = std::floor(x), fy = std::floor(y);
    int64_t ix = (int64_t)fx, iy = (int64_t)fy;
    double tx = x - fx, ty = y - fy;
    auto lattice = [seed](int64_t a, int64_t b) {
        uint64_t h = mix64(seed ^ mix64((uint64_t)a * 0x9E3779B97F4A7C15ull + (uint64_t)b));
        return (double)(h >> 11) * (2.0 / 9007199254740992.0) - 1.0;
    };
    auto fade = [](double t) { return t * t * t * (t * (t * 6 - 15) + 10); };
    double u = fade(tx), v = fade(ty);
    double a = lattice(ix, iy), b = lattice(ix + 1, iy);
    double c = lattice(ix, iy + 1), d = lattice(ix + 1, iy + 1);
    return (a + (b - a) * u) * (1 - v) + (c + (d - c) * u) * v;
}

int direction_240(double dx, double dy)
{
    double a = std::atan2(dy, dx) * 120.0 / PI;
    int d = round_int(a);
    d %= 240;
    if (d < 0)
        d += 240;
    return d;
}

} // namespace fpgen

const char *pattern_class_name(PatternClass c)
{
    static const char *const names[] = {"arch", "tented_arch", "left_loop", "right_loop", "whorl"};
    return names[(int)c];
}

const char *skin_name(Skin s)
{
    static const char *const names[] = {"normal", "dry", "wet"};
    return names[(int)s];
}

uint64_t finger_seed(uint64_t seed, int finger)
{
    return fpgen::mix64(seed * 0x9E3779B97F4A7C15ull + 0x1000 + (uint64_t)finger);
}

uint64_t impression_seed(uint64_t seed, int finger, int impression)
{
    return fpgen::mix64(finger_seed(seed, finger) + 0x51ED27ull * (uint64_t)(impression + 1));
}

uint64_t fnv1a64(const uint8_t *data, size_t size, uint64_t h)
{
    for (size_t i = 0; i < size; ++i) {
        h ^= data[i];
        h *= 0x100000001b3ull;
    }
    return h;
}

MasterPrint generate_master(uint64_t seed)
{
    Rng rng(seed);
    MasterPrint m;
    const int W = m.width, H = m.height;

    // Pattern class with roughly natural frequencies.
    int pick = rng.uniform(0, 99);
    m.pattern = pick < 5    ? PatternClass::arch
                : pick < 12 ? PatternClass::tented_arch
                : pick < 45 ? PatternClass::left_loop
                : pick < 75 ? PatternClass::right_loop
                            : PatternClass::whorl;

    double cx = W / 2 + uniform_between(rng, -12, 12);
    double cy = 205 + uniform_between(rng, -15, 15);
    std::vector<Singular> sp;
    switch (m.pattern) {
    case PatternClass::arch:
        break;
    case PatternClass::tented_arch:
        sp.push_back({cx, cy, 1});
        sp.push_back({cx + uniform_between(rng, -6, 6), cy + uniform_between(rng, 45, 65), -1});
        break;
    case PatternClass::left_loop:
    case PatternClass::right_loop: {
        int side = m.pattern == PatternClass::left_loop ? 1 : -1;
        sp.push_back({cx - side * 15, cy, 1});
        sp.push_back({cx + side * uniform_between(rng, 55, 85), cy + uniform_between(rng, 95, 125), -1});
        break;
    }
    case PatternClass::whorl: {
        int d = uniform_between(rng, 6, 14);
        int tilt = uniform_between(rng, -8, 8);
        sp.push_back({cx - d, cy - tilt, 1});
        sp.push_back({cx + d, cy + tilt, 1});
        sp.push_back({cx - uniform_between(rng, 95, 120), cy + uniform_between(rng, 105, 130), -1});
        sp.push_back({cx + uniform_between(rng, 95, 120), cy + uniform_between(rng, 105, 130), -1});
        break;
    }
    }
    for (const Singular &s : sp)
        m.singular.push_back({round_int(s.x), round_int(s.y), s.kind > 0 ? 60 : 180, s.kind});

    // Orientation and period fields. Each value is rounded to a coarse step
    // at once, so that the last bits of the maths library do not matter.
    uint64_t orient_seed = rng.next(), period_seed = rng.next();
    double bend = 0.05 + 0.07 * rng.unit();
    double period_mean = 8.6 + 0.8 * rng.unit();
    m.orient.resize((size_t)W * H);
    m.period_q.resize((size_t)W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double theta =
                m.pattern == PatternClass::arch ? arch_theta(cx, cy - 40, x, y) : zero_pole_theta(sp, x, y);
            theta += bend * value_noise(orient_seed, x / 110.0, y / 110.0) * PI;
            int o = round_int(theta / PI * ORIENT_STEPS) % ORIENT_STEPS;
            if (o < 0)
                o += ORIENT_STEPS;
            m.orient[(size_t)y * W + x] = (uint16_t)o;
            // Ridges are a little closer toward the tip and the sides.
            double ex = (x - cx) / 220.0, ey = (y - cy) / 260.0;
            double period = period_mean * (1.0 - 0.06 * (ex * ex + ey * ey)) +
                            0.55 * value_noise(period_seed, x / 140.0, y / 140.0);
            int q = std::clamp(round_int(period * 4), PERIOD_MIN_Q, PERIOD_MAX_Q);
            m.period_q[(size_t)y * W + x] = (uint8_t)q;
        }

    // Kernel index per pixel.
    const KernelBank &bank = kernel_bank();
    std::vector<const int16_t *> kernel_of((size_t)W * H);
    for (size_t i = 0; i < kernel_of.size(); ++i) {
        int ko = (m.orient[i] * KERNEL_ORIENTS + ORIENT_STEPS / 2) / ORIENT_STEPS % KERNEL_ORIENTS;
        kernel_of[i] = bank.kernel(ko, m.period_q[i] - PERIOD_MIN_Q);
    }

    // Growth from sparse impulses. The field lives in a zero-padded buffer
    // so that every kernel window can be read without bounds tests.
    const int R = KERNEL_RADIUS;
    const int PW = W + 2 * R + KERNEL_STRIDE, PH = H + 2 * R;
    std::vector<int16_t> cur((size_t)PW * PH, 0), next((size_t)PW * PH, 0);
    auto at = [&](std::vector<int16_t> &f, int x, int y) -> int16_t & {
        return f[(size_t)(y + R) * PW + x + R];
    };
    // Arches have no singular points to seed defects: more impulses give
    // them as many minutiae as the other classes.
    bool archlike = m.pattern == PatternClass::arch || m.pattern == PatternClass::tented_arch;
    int seeds = W * H / (archlike ? 400 : 1000);
    for (int i = 0; i < seeds; ++i) {
        int x = rng.uniform(0, W - 1), y = rng.uniform(0, H - 1);
        at(cur, x, y) = (int16_t)(rng.uniform(0, 1) ? RIDGE_MAX : -RIDGE_MAX);
    }
    const int max_iterations = 30;
    const long stable_changes = (long)W * H / 200;
    int it = 0;
    for (; it < max_iterations; ++it) {
        long changes = 0;
        for (int y = 0; y < H; ++y) {
            const int16_t *const *krow = kernel_of.data() + (size_t)y * W;
            for (int x = 0; x < W; ++x) {
                int32_t v = apply_kernel(&cur[(size_t)y * PW + x], PW, krow[x]) >> KERNEL_SHIFT;
                v = std::clamp(v, -RIDGE_MAX, RIDGE_MAX);
                int16_t old = at(cur, x, y);
                changes += (old > 0) != (v > 0);
                at(next, x, y) = (int16_t)v;
            }
        }
        cur.swap(next);
        if (it >= 12 && changes <= stable_changes)
            break;
    }
    m.growth_iterations = it + 1;

    // A last pass at unit gain rounds the saturated ridges off.
    m.ridge.resize((size_t)W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int32_t v = apply_kernel(&cur[(size_t)y * PW + x], PW, kernel_of[(size_t)y * W + x]) >>
                        (KERNEL_SHIFT + 1);
            m.ridge[(size_t)y * W + x] = (int16_t)std::clamp(v, -RIDGE_MAX, RIDGE_MAX);
        }

    // Ground-truth minutiae from the skeleton of the ridges.
    std::vector<uint8_t> binary((size_t)W * H);
    for (size_t i = 0; i < binary.size(); ++i)
        binary[i] = m.ridge[i] > 0;
    thin_ridges(W, H, binary);
    m.minutiae = skeleton_minutiae(W, H, binary, 16);
    for (TruthMinutia &t : m.minutiae) {
        auto level = [&](int x, int y) { return m.orient[(size_t)y * W + x] * 120 / ORIENT_STEPS; };
        int o = level(t.x, t.y), sum = 0, count = 0;
        for (int y = std::max(0, t.y - 10); y <= std::min(H - 1, t.y + 10); ++y)
            for (int x = std::max(0, t.x - 10); x <= std::min(W - 1, t.x + 10); ++x) {
                int e = std::abs(o - level(x, y));
                sum += e > 60 ? 120 - e : e;
                ++count;
            }
        t.dev = sum * 255 / (count * 60);
    }
    return m;
}

} // namespace xq::test
