/*
 * Builds made-up fingers as lists of minutiae and derives templates from them without drawing an
 * image. A finger is an ellipse, a smooth orientation field and minutiae that follow the field; an
 * impression rotates and shifts them, jitters them, drops some, adds others and fills a template.
 * Finger points reach the frame through the forward mapping, while added minutiae and the block
 * map go back through the inverse to ask the finger about its area and field. Random choices are
 * drawn from the caller's Rng, so adding or reordering a draw changes the ones after it.
 */
#include "minutiae_sets.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>

namespace xq::test {

namespace {

const double PI = 3.14159265358979323846;
// A full turn has 240 units of 1.5 degrees. Directions use the whole range, while orientations,
// which have no head or tail, repeat after 120.
const double UNIT = 2 * PI / 240; // radians per direction unit
const double CENTRE_X = MINUTIAE_FRAME_WIDTH / 2.0, CENTRE_Y = MINUTIAE_FRAME_HEIGHT / 2.0;
const int BORDER = 10;      // extraction keeps minutiae this far inside the image
const double SPACING = 12;  // least distance between minutiae

// The remainder keeps the sign of d, so -5 stays -5 and is lifted to 235.
int wrap240(int d)
{
    d %= 240;
    return d < 0 ? d + 240 : d;
}

// The lower edges belong to the frame and the upper ones do not, matching the ranges from which
// random positions are drawn.
bool inside_frame(double x, double y)
{
    return x >= BORDER && x < MINUTIAE_FRAME_WIDTH - BORDER && y >= BORDER &&
           y < MINUTIAE_FRAME_HEIGHT - BORDER;
}

// Inverse of map_finger_point.
void unmap_point(const MinutiaeTransform &t, double x, double y, double *out_x, double *out_y)
{
    // The shift is taken off first and the rotation undone second, the reverse of the forward
    // order; swapping the two would miss the original point.
    double a = -t.rotation * UNIT;
    double dx = x - t.shift_x - CENTRE_X, dy = y - t.shift_y - CENTRE_Y;
    *out_x = CENTRE_X + dx * std::cos(a) - dy * std::sin(a);
    *out_y = CENTRE_Y + dx * std::sin(a) + dy * std::cos(a);
}

// source is the index of the minutia in the finger's list, or -1 for one that does not come from
// it.
struct Placed {
    int x, y, direction, deviation, source;
};

// Compares squared distances, so no root is needed; points exactly SPACING apart are accepted.
bool far_enough(const std::vector<Placed> &placed, int x, int y)
{
    for (const Placed &p : placed)
        if ((p.x - x) * (p.x - x) + (p.y - y) * (p.y - y) < SPACING * SPACING)
            return false;
    return true;
}

} // namespace

// The halved angle turns the field by half a turn on a full round of the core. The jump of atan2
// from pi to -pi thus becomes 120 units, which the remainder below removes, so the field has no
// seam there.
int MinutiaeFinger::orientation(double x, double y) const
{
    // A loop-like field: half the angle around the core plus two slow waves.
    double theta = 0.5 * std::atan2(y - core_y, x - core_x) + wave_a * std::sin(x / 60 + phase_a) +
                   wave_b * std::cos(y / 70 + phase_b);
    int o = (int)std::lround(theta / UNIT);
    o %= 120;
    return o < 0 ? o + 120 : o;
}

bool MinutiaeFinger::in_area(double x, double y) const
{
    double u = (x - area_x) / area_rx, v = (y - area_y) / area_ry;
    return u * u + v * v <= 1;
}

// Rotates about the frame centre and then shifts. With a rotation of 60 units, a quarter turn, a
// point 10 to the right of the centre goes to 10 along positive y before the shift.
void map_finger_point(const MinutiaeTransform &t, double x, double y, double *out_x, double *out_y)
{
    double a = t.rotation * UNIT;
    double dx = x - CENTRE_X, dy = y - CENTRE_Y;
    *out_x = CENTRE_X + dx * std::cos(a) - dy * std::sin(a) + t.shift_x;
    *out_y = CENTRE_Y + dx * std::sin(a) + dy * std::cos(a) + t.shift_y;
}

MinutiaeFinger make_minutiae_finger(Rng &rng, const MinutiaeFingerOptions &options)
{
    MinutiaeFinger f;
    f.area_x = CENTRE_X + rng.uniform(-15, 15);
    f.area_y = CENTRE_Y + rng.uniform(-15, 15);
    f.area_rx = rng.uniform(130, 165);
    f.area_ry = rng.uniform(150, 185);
    f.core_x = CENTRE_X + rng.uniform(-50, 50);
    f.core_y = CENTRE_Y + rng.uniform(-70, 40);
    f.has_core = rng.unit() < options.core_probability;
    f.core_direction = rng.uniform(0, 239);
    f.wave_a = 0.1 + 0.3 * rng.unit();
    f.wave_b = 0.1 + 0.3 * rng.unit();
    f.phase_a = 2 * PI * rng.unit();
    f.phase_b = 2 * PI * rng.unit();
    f.density = rng.uniform(90, 180);

    int n = rng.uniform(options.min_minutiae, options.max_minutiae);
    std::vector<Placed> placed;
    // The limit on tries ends the search when the ellipse has no room left, so the finger may get
    // fewer than n minutiae.
    for (int tries = 0; (int)placed.size() < n && tries < 20000; ++tries) {
        int x = rng.uniform(BORDER, MINUTIAE_FRAME_WIDTH - BORDER - 1);
        int y = rng.uniform(BORDER, MINUTIAE_FRAME_HEIGHT - BORDER - 1);
        if (!f.in_area(x, y) || !far_enough(placed, x, y))
            continue;
        // The field gives only an axis; adding 0 or 120 units picks one of its two opposite
        // directions, and the last term lets it stray a little.
        int direction = wrap240(f.orientation(x, y) + 120 * rng.uniform(0, 1) + rng.uniform(-4, 4));
        placed.push_back({x, y, direction, rng.uniform(0, 40), -1});
    }
    for (const Placed &p : placed)
        f.minutiae.push_back({(double)p.x, (double)p.y, p.direction, p.deviation});
    return f;
}

MinutiaeTransform random_minutiae_transform(Rng &rng, const ImpressionOptions &options)
{
    MinutiaeTransform t;
    t.rotation = rng.uniform(-options.max_rotation, options.max_rotation);
    t.shift_x = rng.uniform(-options.max_shift, options.max_shift);
    t.shift_y = rng.uniform(-options.max_shift, options.max_shift);
    return t;
}

MinutiaeImpression make_minutiae_impression(const MinutiaeFinger &finger,
                                            const MinutiaeTransform &transform, Rng &rng,
                                            const ImpressionOptions &options)
{
    MinutiaeImpression imp;
    imp.transform = transform;
    imp.tmpl = blank_template();
    AlgTemplate *t = imp.tmpl.get();

    // The finger's minutiae that land in the frame, jittered.
    std::vector<Placed> placed;
    for (size_t k = 0; k < finger.minutiae.size(); ++k) {
        const FingerMinutia &m = finger.minutiae[k];
        double x, y;
        map_finger_point(transform, m.x, m.y, &x, &y);
        int jx = (int)std::lround(x) + rng.uniform(-options.position_jitter, options.position_jitter);
        int jy = (int)std::lround(y) + rng.uniform(-options.position_jitter, options.position_jitter);
        int direction = wrap240(m.direction + transform.rotation +
                                rng.uniform(-options.direction_jitter, options.direction_jitter));
        int deviation = std::clamp(m.deviation + rng.uniform(-3, 3), 0, 255);
        // Tested after the jitter, so the final position is what keeps to the border. The index k
        // ties the point to its origin.
        if (inside_frame(jx, jy))
            placed.push_back({jx, jy, direction, deviation, (int)k});
    }

    // Drop some and add some: 10 to 25 % of the finger's count all told.
    int change = (int)std::lround(finger.minutiae.size() *
                                  rng.uniform(options.min_change_percent, options.max_change_percent) /
                                  100.0);
    int drops = rng.uniform(0, change), adds = change - drops;
    for (int d = 0; d < drops && !placed.empty(); ++d)
        placed.erase(placed.begin() + rng.uniform(0, (int)placed.size() - 1));
    // Looks for a free place whose origin on the finger lies inside its area. The direction is
    // random and does not follow the field. When no place is found in 2000 tries, nothing is
    // added.
    auto add_spurious = [&]() {
        for (int tries = 0; tries < 2000; ++tries) {
            int x = rng.uniform(BORDER, MINUTIAE_FRAME_WIDTH - BORDER - 1);
            int y = rng.uniform(BORDER, MINUTIAE_FRAME_HEIGHT - BORDER - 1);
            double fx, fy;
            unmap_point(transform, x, y, &fx, &fy);
            if (!finger.in_area(fx, fy) || !far_enough(placed, x, y))
                continue;
            placed.push_back({x, y, rng.uniform(0, 239), rng.uniform(0, 40), -1});
            return;
        }
    };
    for (int a = 0; a < adds; ++a)
        add_spurious();
    // Runs after the drops and additions, so it sets the final number. Zero leaves the count as it
    // is, and a crowded print may still fall short because the tries are limited.
    if (options.exact_count > 0) {
        while ((int)placed.size() > options.exact_count)
            placed.erase(placed.begin() + rng.uniform(0, (int)placed.size() - 1));
        for (int tries = 0; (int)placed.size() < options.exact_count && tries < 200; ++tries)
            add_spurious();
    }

    // Raster order, as extraction finds them.
    std::sort(placed.begin(), placed.end(),
              [](const Placed &a, const Placed &b) { return a.y != b.y ? a.y < b.y : a.x < b.x; });
    // The template has room for ALG_MAX_MINUTIAE; after the sort, any surplus cut off here is the
    // part with the largest y.
    t->minutia_count = (int32_t)std::min<size_t>(placed.size(), ALG_MAX_MINUTIAE);
    for (int i = 0; i < t->minutia_count; ++i) {
        t->minutia_x[i] = placed[i].x;
        t->minutia_y[i] = placed[i].y;
        t->minutia_dir[i] = placed[i].direction;
        t->minutia_dev[i] = placed[i].deviation;
        t->minutia_type[i] = rng.uniform(0, 1);
        // Filled in step with the template, so source[i] belongs to minutia i even after sorting
        // and cutting.
        imp.source.push_back(placed[i].source);
    }

    if (finger.has_core) {
        double x, y;
        map_finger_point(transform, finger.core_x, finger.core_y, &x, &y);
        // A core that lands outside the border is left out, and the singular fields keep what
        // blank_template gave them.
        if (inside_frame(x, y)) {
            t->singular_count = 1;
            t->singular_x[0] = (int)std::lround(x);
            t->singular_y[0] = (int)std::lround(y);
            t->singular_dir[0] = wrap240(finger.core_direction + transform.rotation);
            t->singular_kind[0] = 1;
        }
    }

    // Block map: the field seen through the transform, inside the print area.
    t->map_width = MINUTIAE_FRAME_WIDTH / ALG_BLOCK_SIZE;
    t->map_height = MINUTIAE_FRAME_HEIGHT / ALG_BLOCK_SIZE;
    for (int r = 0; r < t->map_height; ++r)
        for (int c = 0; c < t->map_width; ++c) {
            double fx, fy;
            // Samples the centre of the 16-pixel block: column 0, row 2 is looked up at (8, 40).
            unmap_point(transform, 16 * c + 8, 16 * r + 8, &fx, &fy);
            if (!finger.in_area(fx, fy))
                continue;
            // Turning the print turns its orientations by the same amount. Orientation 10 with
            // rotation -30 gives -20, which becomes 100.
            int o = (finger.orientation(fx, fy) + transform.rotation) % 120;
            t->block_map[r][c] = (uint8_t)(o < 0 ? o + 120 : o);
        }
    t->density = (uint8_t)std::clamp(finger.density + rng.uniform(-4, 4), 0, 255);
    return imp;
}

std::vector<MinutiaeImpression> make_minutiae_impressions(const MinutiaeFinger &finger, int n,
                                                          Rng &rng, const ImpressionOptions &options)
{
    std::vector<MinutiaeImpression> out;
    for (int i = 0; i < n; ++i) {
        // The transform and the impression draw from the same generator in turn, so each result
        // depends on how many draws came before it.
        MinutiaeTransform t = random_minutiae_transform(rng, options);
        out.push_back(make_minutiae_impression(finger, t, rng, options));
    }
    return out;
}

} // namespace xq::test
