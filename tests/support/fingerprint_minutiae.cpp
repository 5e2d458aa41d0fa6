// Ground-truth minutiae of a master print: thinning of its ridges and the
// endings and bifurcations of the skeleton, with their directions traced
// along the skeleton, cleaned of the small defects thinning leaves.
#include "fingerprint_internal.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

namespace xq::test::fpgen {

namespace {

// Neighbour offsets in circular order, starting north, clockwise.
const int NX[8] = {0, 1, 1, 1, 0, -1, -1, -1};
const int NY[8] = {-1, -1, 0, 1, 1, 1, 0, -1};

// Walk length for the directions, pixels.
constexpr int TRACE_STEPS = 14;
// An ending this close along its ridge to a bifurcation is a spur; two
// endings this close along one ridge are an island.
constexpr int SPUR_STEPS = 12;
constexpr int ISLAND_STEPS = 16;
// Two minutiae this close (pixels) are a short bridge, a small lake or a
// broken ridge: both go.
constexpr int CLOSE_PAIR = 7;

struct Skeleton {
    int w, h;
    const std::vector<uint8_t> &px;
    bool on(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h && px[(size_t)y * w + x]; }
    int crossing(int x, int y) const
    {
        int c = 0;
        for (int i = 0; i < 8; ++i)
            c += on(x + NX[i], y + NY[i]) != on(x + NX[(i + 1) & 7], y + NY[(i + 1) & 7]);
        return c / 2;
    }
    int neighbours(int x, int y) const
    {
        int n = 0;
        for (int i = 0; i < 8; ++i)
            n += on(x + NX[i], y + NY[i]);
        return n;
    }
};

struct Walk {
    int x, y;        // where it stopped
    int steps;       // pixels walked
    bool hit_branch; // stopped on a pixel with three or more branches
    bool hit_end;    // stopped on a free end
};

// Follows the skeleton from (x, y) through the first pixel (fx, fy), never
// stepping back onto a pixel it walked (or onto `avoid`), for at most
// `limit` steps.
Walk walk(const Skeleton &s, int x, int y, int fx, int fy, int limit, std::vector<int> &mark, int stamp)
{
    auto markit = [&](int px, int py) { mark[(size_t)py * s.w + px] = stamp; };
    auto marked = [&](int px, int py) { return mark[(size_t)py * s.w + px] == stamp; };
    markit(x, y);
    int cx = fx, cy = fy, steps = 1;
    markit(cx, cy);
    Walk r{cx, cy, steps, false, false};
    while (steps < limit) {
        if (s.crossing(cx, cy) >= 3) {
            r.hit_branch = true;
            break;
        }
        int nx = -1, ny = -1;
        // Four-neighbours first, so the walk does not cut corners past one.
        for (int pass = 0; pass < 2 && nx < 0; ++pass)
            for (int i = pass; i < 8; i += 2) {
                int qx = cx + NX[i], qy = cy + NY[i];
                if (s.on(qx, qy) && !marked(qx, qy)) {
                    nx = qx;
                    ny = qy;
                    break;
                }
            }
        if (nx < 0) {
            r.hit_end = true;
            break;
        }
        // Skip diagonal neighbours that are also 4-neighbours of the next
        // pixel: they belong to the same line.
        for (int i = 0; i < 8; ++i) {
            int qx = cx + NX[i], qy = cy + NY[i];
            if (s.on(qx, qy) && std::abs(qx - nx) <= 1 && std::abs(qy - ny) <= 1)
                markit(qx, qy);
        }
        cx = nx;
        cy = ny;
        markit(cx, cy);
        ++steps;
        r = {cx, cy, steps, false, false};
    }
    r.x = cx;
    r.y = cy;
    r.steps = steps;
    return r;
}

// The first pixel of each branch around (x, y): one per run of skeleton
// pixels in the circular neighbourhood, a 4-neighbour where the run has one.
int branch_starts(const Skeleton &s, int x, int y, int *bx, int *by)
{
    int n = 0;
    for (int i = 0; i < 8; ++i) {
        bool here = s.on(x + NX[i], y + NY[i]);
        bool before = s.on(x + NX[(i + 7) & 7], y + NY[(i + 7) & 7]);
        if (!here || before)
            continue;
        int best = i;
        for (int j = i; j < i + 8 && s.on(x + NX[j & 7], y + NY[j & 7]); ++j)
            if ((j & 1) == 0) {
                best = j & 7;
                break;
            }
        if (n < 4) {
            bx[n] = x + NX[best];
            by[n] = y + NY[best];
        }
        ++n;
    }
    return n;
}

int circular_diff(int a, int b)
{
    int d = std::abs(a - b) % 240;
    return d > 120 ? 240 - d : d;
}

struct Candidate {
    TruthMinutia m;
    bool removed;
    int partner; // minutia reached by the trace, or -1
};

} // namespace

void thin_ridges(int width, int height, std::vector<uint8_t> &image)
{
    // Zhang-Suen thinning with its two sub-iterations; border pixels are
    // cleared first so every pixel looked at has all eight neighbours.
    for (int x = 0; x < width; ++x)
        image[x] = image[(size_t)(height - 1) * width + x] = 0;
    for (int y = 0; y < height; ++y)
        image[(size_t)y * width] = image[(size_t)y * width + width - 1] = 0;
    std::vector<size_t> live, erase;
    for (size_t i = 0; i < image.size(); ++i)
        if (image[i])
            live.push_back(i);
    const std::ptrdiff_t W = width;
    const std::ptrdiff_t off[8] = {-W, -W + 1, 1, W + 1, W, W - 1, -1, -W - 1};
    bool changed = true;
    while (changed) {
        changed = false;
        for (int sub = 0; sub < 2; ++sub) {
            erase.clear();
            for (size_t i : live) {
                if (!image[i])
                    continue;
                int p[8];
                int b = 0;
                for (int k = 0; k < 8; ++k)
                    b += p[k] = image[i + off[k]] ? 1 : 0;
                if (b < 2 || b > 6)
                    continue;
                int a = 0;
                for (int k = 0; k < 8; ++k)
                    a += !p[k] && p[(k + 1) & 7];
                if (a != 1)
                    continue;
                // p[0] north, p[2] east, p[4] south, p[6] west.
                if (sub == 0 ? (p[0] && p[2] && p[4]) || (p[2] && p[4] && p[6])
                             : (p[0] && p[2] && p[6]) || (p[0] && p[4] && p[6]))
                    continue;
                erase.push_back(i);
            }
            for (size_t i : erase)
                image[i] = 0;
            changed = changed || !erase.empty();
        }
        live.erase(std::remove_if(live.begin(), live.end(), [&](size_t i) { return !image[i]; }), live.end());
    }
    // Remove the staircase corners thinning leaves, so that every line is
    // one pixel of 8-connected width and crossing numbers are exact.
    for (size_t i : live) {
        if (!image[i])
            continue;
        bool n = image[i - W], e = image[i + 1], s = image[i + W], w = image[i - 1];
        if ((n && e && !image[i + W - 1]) || (e && s && !image[i - W - 1]) || (s && w && !image[i - W + 1]) ||
            (w && n && !image[i + W + 1])) {
            // Only when the pixel is redundant for connectivity.
            int p[8], a = 0;
            for (int k = 0; k < 8; ++k)
                p[k] = image[i + off[k]] ? 1 : 0;
            for (int k = 0; k < 8; ++k)
                a += !p[k] && p[(k + 1) & 7];
            if (a == 1)
                image[i] = 0;
        }
    }
}

std::vector<TruthMinutia> skeleton_minutiae(int width, int height, const std::vector<uint8_t> &skeleton,
                                            int margin)
{
    Skeleton s{width, height, skeleton};
    std::vector<int> mark((size_t)width * height, 0);
    std::vector<int> index_at((size_t)width * height, -1);
    int stamp = 0;
    std::vector<Candidate> cand;

    // Candidates by crossing number; a bifurcation may show as two adjacent
    // pixels of crossing number 3: the first in scan order stands for both.
    for (int y = 2; y < height - 2; ++y)
        for (int x = 2; x < width - 2; ++x) {
            if (!skeleton[(size_t)y * width + x])
                continue;
            int c = s.crossing(x, y);
            if (c != 1 && c != 3)
                continue;
            if (c == 3) {
                bool near = false;
                for (int i = 0; i < 8 && !near; ++i) {
                    int j = index_at[(size_t)(y + NY[i]) * width + x + NX[i]];
                    near = j >= 0 && cand[j].m.type == 1;
                }
                if (near)
                    continue;
            }
            index_at[(size_t)y * width + x] = (int)cand.size();
            cand.push_back({{x, y, 0, c == 3 ? 1 : 0, 0}, false, -1});
        }

    // Directions, spurs and islands.
    for (Candidate &c : cand) {
        int bx[4], by[4];
        int n = branch_starts(s, c.m.x, c.m.y, bx, by);
        if (c.m.type == 0) {
            if (n != 1) {
                c.removed = true;
                continue;
            }
            Walk wk = walk(s, c.m.x, c.m.y, bx[0], by[0], TRACE_STEPS + 8, mark, ++stamp);
            if (wk.hit_end && wk.steps < ISLAND_STEPS) {
                c.removed = true; // a dot or a short island
                continue;
            }
            if (wk.hit_branch && wk.steps < SPUR_STEPS) {
                c.removed = true; // a spur: the bifurcation goes too
                for (int d = 0; d < 9; ++d) {
                    int qx = wk.x + (d % 3) - 1, qy = wk.y + (d / 3) - 1;
                    if (qx < 0 || qy < 0 || qx >= width || qy >= height)
                        continue;
                    int j = index_at[(size_t)qy * width + qx];
                    if (j >= 0 && cand[j].m.type == 1)
                        cand[j].removed = true;
                }
                continue;
            }
            Walk dir = walk(s, c.m.x, c.m.y, bx[0], by[0], TRACE_STEPS, mark, ++stamp);
            c.m.dir = direction_240(dir.x - c.m.x, dir.y - c.m.y);
        } else {
            if (n != 3) {
                c.removed = true;
                continue;
            }
            int d[3];
            bool ok = true;
            for (int b = 0; b < 3; ++b) {
                Walk wk = walk(s, c.m.x, c.m.y, bx[b], by[b], TRACE_STEPS, mark, ++stamp);
                if (wk.steps < 6)
                    ok = false;
                d[b] = direction_240(wk.x - c.m.x, wk.y - c.m.y);
            }
            if (!ok) {
                c.removed = true;
                continue;
            }
            // The two branches of the fork are the closest pair; the
            // direction lies between them.
            int best = 0, bestd = 999;
            for (int p = 0; p < 3; ++p) {
                int dd = circular_diff(d[p], d[(p + 1) % 3]);
                if (dd < bestd) {
                    bestd = dd;
                    best = p;
                }
            }
            int a = d[best], b = d[(best + 1) % 3];
            if (std::abs(a - b) > 120)
                (a < b ? a : b) += 240;
            c.m.dir = ((a + b) / 2) % 240;
        }
    }

    // Close pairs: both go.
    std::vector<bool> drop(cand.size(), false);
    for (size_t i = 0; i < cand.size(); ++i) {
        if (cand[i].removed)
            continue;
        for (size_t j = i + 1; j < cand.size(); ++j) {
            if (cand[j].removed)
                continue;
            if (cand[j].m.y - cand[i].m.y > CLOSE_PAIR)
                break;
            int dx = cand[j].m.x - cand[i].m.x, dy = cand[j].m.y - cand[i].m.y;
            if (dx * dx + dy * dy <= CLOSE_PAIR * CLOSE_PAIR)
                drop[i] = drop[j] = true;
        }
    }

    std::vector<TruthMinutia> out;
    for (size_t i = 0; i < cand.size(); ++i) {
        const TruthMinutia &m = cand[i].m;
        if (cand[i].removed || drop[i])
            continue;
        if (m.x < margin || m.y < margin || m.x >= width - margin || m.y >= height - margin)
            continue;
        out.push_back(m);
    }
    return out;
}

} // namespace xq::test::fpgen
