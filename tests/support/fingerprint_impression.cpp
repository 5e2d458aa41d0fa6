// Impressions of a master print: placement, contact area, elastic
// distortion, skin condition, contrast, noise, scratches and blotches, and
// the ground truth carried into the impression's frame.
#include "fingerprint_internal.h"
#include "support.h"

#include <algorithm>
#include <cmath>

namespace xq::test {

using namespace fpgen;

namespace {

// Width of the soft border of the contact area, as a fraction of the
// ellipse radius.
constexpr double CONTACT_SOFT = 0.07;
// Ground-truth minutiae must lie this far inside the window (pixels).
constexpr int WINDOW_MARGIN = 2;

void distortion(const ImpressionTransform &t, double qx, double qy, double *dx, double *dy)
{
    double r2 = qx * qx + qy * qy;
    double w = 1.0 - std::exp(-r2 / (2 * t.distortion_radius * t.distortion_radius));
    *dx = w * (t.distortion_x + t.bxx * qx + t.bxy * qy);
    *dy = w * (t.distortion_y + t.byx * qx + t.byy * qy);
}

// Contact weight 0..256 of a master point: 256 well inside the ellipse,
// falling to 0 across its soft, slightly irregular border.
int contact_weight(const ImpressionTransform &t, uint64_t border_seed, double mx, double my)
{
    double ux = mx - t.contact_master_x, uy = my - t.contact_master_y;
    double a = t.ellipse_angle_deg * PI / 180.0;
    double ca = std::cos(a), sa = std::sin(a);
    double ex = (ux * ca + uy * sa) / t.ellipse_a, ey = (-ux * sa + uy * ca) / t.ellipse_b;
    double e = std::sqrt(ex * ex + ey * ey);
    double edge = 1.0 + 0.05 * value_noise(border_seed, mx / 45.0, my / 45.0);
    double w = (edge - e) / CONTACT_SOFT;
    return std::clamp(round_int(w * 256), 0, 256);
}

// Bilinear sample of the master's ridge field at a point in 1/256 pixels;
// 0 outside the master.
int sample_ridge(const MasterPrint &m, int32_t fx, int32_t fy)
{
    int x = fx >> 8, y = fy >> 8;
    if (x < 0 || y < 0 || x >= m.width - 1 || y >= m.height - 1)
        return 0;
    int tx = fx & 255, ty = fy & 255;
    const int16_t *p = m.ridge.data() + (size_t)y * m.width + x;
    int top = p[0] * (256 - tx) + p[1] * tx;
    int bottom = p[m.width] * (256 - tx) + p[m.width + 1] * tx;
    return (top * (256 - ty) + bottom * ty) >> 16;
}

double uniform_real(Rng &rng, double lo, double hi)
{
    return lo + (hi - lo) * rng.unit();
}

// Approximately normal noise of unit spread times `amplitude`, from the
// sum of four random bytes.
int gaussian_noise(Rng &rng, int amplitude)
{
    uint64_t r = rng.next();
    int s = (int)(r & 255) + (int)((r >> 8) & 255) + (int)((r >> 16) & 255) + (int)((r >> 24) & 255) - 510;
    return s * amplitude / 148; // the sum's spread is about 148
}

// How harsh one hard impression is: the skin's state, the pressure, the
// creases and the sensor's background.
struct HardSkin {
    int bias = 0;                // ridge darkness offset (dry below 0, wet above)
    double fragment = 5.5;       // feature size of dry fragments, pixels
    int dryness = 192;           // how much of a ridge the fragments take, /256
    int pore_floor = 1024;       // pores where the fine noise passes this
    int wetness = 128;           // how much wet blots darken, /256
    double pressure_scale = 70;  // feature size of the pressure field, pixels
    double pressure_swing = 40;  // pressure variation around 160/256
    int creases = 0;             // light lines across the ridges
    int streaks = 0;             // amplitude of the background's streaks
    bool streaks_across = false; // streaks along rows instead of columns
    int shading = 0;             // amplitude of the illumination's slope
    uint64_t seed = 0;
};

HardSkin hard_skin(Rng &rng, Skin skin)
{
    HardSkin h;
    h.seed = rng.next();
    if (skin == Skin::dry) {
        h.bias = -rng.uniform(200, 420);
        h.fragment = uniform_real(rng, 3.0, 6.0);
        h.dryness = rng.uniform(160, 320);
        h.pore_floor = rng.uniform(450, 750);
    } else if (skin == Skin::wet) {
        h.bias = rng.uniform(300, 520);
        h.wetness = rng.uniform(128, 300);
    } else {
        h.bias = rng.uniform(-80, 80);
    }
    h.pressure_scale = uniform_real(rng, 40, 90);
    h.pressure_swing = uniform_real(rng, 35, 160);
    h.creases = rng.uniform(0, 3);
    h.streaks = rng.uniform(0, 3) == 0 ? 0 : rng.uniform(6, 28);
    h.streaks_across = rng.uniform(0, 1) == 1;
    h.shading = rng.uniform(0, 30);
    return h;
}

// The harsh conditions drawn over an impression's grey values: creases
// (light lines a few pixels wide, slightly bent, that cut the ridges), the
// sensor's streaked and unevenly lit background beyond the touch.
void harden(const ImpressionTransform &t, const HardSkin &h, Rng &rng, const std::vector<int16_t> &weight,
            std::vector<int> &grey, int W, int H)
{
    for (int c = 0; c < h.creases; ++c) {
        double x0 = uniform_real(rng, W * 0.15, W * 0.85), y0 = uniform_real(rng, H * 0.2, H * 0.9);
        double a = uniform_real(rng, -0.6, 0.6) + (rng.uniform(0, 3) == 0 ? PI / 2 : 0);
        double len = uniform_real(rng, 60, 260), width = uniform_real(rng, 1.0, 3.2);
        double bend = uniform_real(rng, -0.004, 0.004);
        int depth = rng.uniform(60, 100);
        double dx = std::cos(a), dy = std::sin(a);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                double u = (x - x0) * dx + (y - y0) * dy, v = -(x - x0) * dy + (y - y0) * dx;
                if (std::fabs(u) > len / 2)
                    continue;
                double off = std::fabs(v - bend * u * u);
                if (off >= width + 1)
                    continue;
                int k = off <= width ? 256 : round_int((width + 1 - off) * 256);
                int &g = grey[(size_t)y * W + x];
                g += (t.background - g) * depth / 100 * k / 256;
            }
    }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            size_t i = (size_t)y * W + x;
            double sx = h.streaks_across ? x / 60.0 : x / 2.5, sy = h.streaks_across ? y / 2.5 : y / 60.0;
            int streak = round_int(h.streaks * value_noise(h.seed, sx, sy));
            int shade = round_int(h.shading * ((double)x / W - 0.5 + (double)y / H - 0.5));
            grey[i] += (streak * (256 - weight[i])) / 256 - shade;
        }
}

} // namespace

void ImpressionTransform::sensor_to_master(double sx, double sy, double *mx, double *my) const
{
    double qx = sx - contact_sensor_x, qy = sy - contact_sensor_y, dx, dy;
    distortion(*this, qx, qy, &dx, &dy);
    double px = qx + dx, py = qy + dy;
    double a = -rotation_deg * PI / 180.0;
    *mx = contact_master_x + px * std::cos(a) - py * std::sin(a);
    *my = contact_master_y + px * std::sin(a) + py * std::cos(a);
}

void ImpressionTransform::master_to_sensor(double mx, double my, double *sx, double *sy) const
{
    double a = rotation_deg * PI / 180.0;
    double ux = mx - contact_master_x, uy = my - contact_master_y;
    double q0x = ux * std::cos(a) - uy * std::sin(a), q0y = ux * std::sin(a) + uy * std::cos(a);
    // The displacement is small and smooth: a fixed-point iteration of
    // q = q0 - D(q) converges fast.
    double qx = q0x, qy = q0y;
    for (int i = 0; i < 30; ++i) {
        double dx, dy;
        distortion(*this, qx, qy, &dx, &dy);
        double nx = q0x - dx, ny = q0y - dy;
        bool done = std::fabs(nx - qx) < 1e-9 && std::fabs(ny - qy) < 1e-9;
        qx = nx;
        qy = ny;
        if (done)
            break;
    }
    *sx = contact_sensor_x + qx;
    *sy = contact_sensor_y + qy;
}

Impression generate_impression(const MasterPrint &master, uint64_t seed, int index, Conditions conditions)
{
    Rng rng(seed);
    Impression imp;
    ImpressionTransform &t = imp.transform;
    const int W = imp.width, H = imp.height;
    const bool hard = conditions == Conditions::hard;
    // Under hard conditions no impression is placed with care.
    const bool careful = index == 0 && !hard;

    // Placement.
    t.rotation_deg = careful ? uniform_real(rng, -8, 8)
                     : hard  ? uniform_real(rng, -24, 24)
                             : uniform_real(rng, -20, 20);
    double shift = careful ? 15 : hard ? 60 : 40;
    // Now and then a light touch with a small contact area, off the
    // centre of the finger (often, under hard conditions).
    bool light = !careful && rng.uniform(0, hard ? 2 : 4) == 0;
    double roam = light ? (hard ? 45 : 35) : hard ? 18 : 12;
    t.contact_master_x = master.width / 2 + uniform_real(rng, -roam, roam);
    t.contact_master_y = 222 + uniform_real(rng, -roam * 1.5, roam * 1.5);
    t.contact_sensor_x = W / 2 + uniform_real(rng, -shift, shift);
    t.contact_sensor_y = H / 2 + uniform_real(rng, -shift, shift);
    const double small = hard ? 0.92 : 1.0; // hard: smaller touches
    t.ellipse_a = careful ? uniform_real(rng, 140, 158)
                  : light ? uniform_real(rng, 88 * small, 118 * small)
                          : uniform_real(rng, 118 * small, 158);
    t.ellipse_b = careful ? uniform_real(rng, 180, 200)
                  : light ? uniform_real(rng, 115 * small, 150 * small)
                          : uniform_real(rng, 150 * small, 200);
    t.ellipse_angle_deg = hard ? uniform_real(rng, -25, 25) : uniform_real(rng, -10, 10);
    double pull = careful ? 3 : hard ? 13 : 9;
    t.distortion_x = uniform_real(rng, -pull, pull);
    t.distortion_y = uniform_real(rng, -pull, pull);
    double shear = careful ? 0.01 : hard ? 0.035 : 0.025;
    t.bxx = uniform_real(rng, -shear, shear);
    t.bxy = uniform_real(rng, -shear, shear);
    t.byx = uniform_real(rng, -shear, shear);
    t.byy = uniform_real(rng, -shear, shear);
    t.distortion_radius = hard ? uniform_real(rng, 55, 100) : uniform_real(rng, 70, 100);

    // Skin and sensor. Under hard conditions half the touches are dry and
    // one in four wet.
    int skin_pick = rng.uniform(0, 3);
    t.skin = careful || skin_pick < (hard ? 1 : 2) ? Skin::normal : skin_pick <= 2 ? Skin::dry : Skin::wet;
    t.background = rng.uniform(205, 240);
    t.contrast = hard ? rng.uniform(95, 185) : rng.uniform(120, 185);
    t.noise = hard ? rng.uniform(6, 18) : rng.uniform(4, 12);
    t.scratches = rng.uniform(0, 3);
    t.blotches = hard ? rng.uniform(0, 5) : rng.uniform(0, 3);
    uint64_t border_seed = rng.next(), skin_seed = rng.next(), pressure_seed = rng.next();
    HardSkin harsh;
    if (hard)
        harsh = hard_skin(rng, t.skin);

    // Master coordinates (1/256 pixel) and contact weight of every pixel.
    std::vector<int32_t> mxq((size_t)W * H), myq((size_t)W * H);
    std::vector<int16_t> weight((size_t)W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            double mx, my;
            t.sensor_to_master(x, y, &mx, &my);
            size_t i = (size_t)y * W + x;
            mxq[i] = round_int(mx * 256);
            myq[i] = round_int(my * 256);
            weight[i] = (int16_t)contact_weight(t, border_seed, mxq[i] / 256.0, myq[i] / 256.0);
        }

    // Ridge darkness, skin and pressure.
    int bias = t.skin == Skin::dry ? -260 : t.skin == Skin::wet ? 300 : 0;
    if (hard)
        bias = harsh.bias;
    std::vector<int> grey((size_t)W * H);
    std::vector<uint8_t> clean((size_t)W * H, 0);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            size_t i = (size_t)y * W + x;
            int g = t.background;
            if (weight[i] > 0) {
                int v = sample_ridge(master, mxq[i], myq[i]);
                clean[i] = v > 0;
                int r = v + bias;
                if (t.skin == Skin::dry && hard) {
                    // Fragments, and pores that break the ridges.
                    int n = round_int(1024 * value_noise(skin_seed, x / harsh.fragment, y / harsh.fragment));
                    r -= std::max(0, n) * harsh.dryness / 256;
                    int pore = round_int(1024 * value_noise(skin_seed ^ 0x5bd1e995u, x / 1.6, y / 1.6));
                    r -= std::max(0, pore - harsh.pore_floor) * 2;
                } else if (t.skin == Skin::dry) {
                    // Dry skin touches in fragments.
                    int n = round_int(1024 * value_noise(skin_seed, x / 5.5, y / 5.5));
                    r -= std::max(0, n) * 3 / 4;
                } else if (t.skin == Skin::wet) {
                    int n = round_int(1024 * value_noise(skin_seed, x / 30.0, y / 30.0));
                    r += std::max(0, n) * (hard ? harsh.wetness : 128) / 256;
                }
                int dark = std::clamp(128 + r * 128 / 420, 0, 256);
                int press = 192 + round_int(64 * value_noise(pressure_seed, x / 70.0, y / 70.0));
                if (hard) {
                    // Uneven pressure: faint, washed-out parts of the touch.
                    double n = value_noise(pressure_seed, x / harsh.pressure_scale, y / harsh.pressure_scale);
                    press = std::clamp(160 + round_int(harsh.pressure_swing * n), 24, 256);
                }
                int depth = t.contrast * press / 256 * weight[i] / 256;
                g -= depth * dark / 256;
            }
            grey[i] = g;
        }
    if (hard)
        harden(t, harsh, rng, weight, grey, W, H);

    // Blotches: residue (darker) or dry patches (lighter), soft-edged.
    for (int b = 0; b < t.blotches; ++b) {
        int cx = rng.uniform(0, W - 1), cy = rng.uniform(0, H - 1), rad = rng.uniform(10, 28);
        int amount = rng.uniform(0, 1) ? rng.uniform(25, 60) : -rng.uniform(25, 60);
        for (int y = std::max(0, cy - rad); y <= std::min(H - 1, cy + rad); ++y)
            for (int x = std::max(0, cx - rad); x <= std::min(W - 1, cx + rad); ++x) {
                int d2 = (x - cx) * (x - cx) + (y - cy) * (y - cy);
                if (d2 >= rad * rad)
                    continue;
                int k = 256 - d2 * 256 / (rad * rad);
                size_t i = (size_t)y * W + x;
                if (amount > 0)
                    grey[i] += (t.background - grey[i]) * amount / 100 * k / 256;
                else
                    grey[i] += amount * k / 256;
            }
    }
    // Scratches: thin straight lines, light or dark.
    for (int s = 0; s < t.scratches; ++s) {
        int x0 = rng.uniform(0, W - 1), y0 = rng.uniform(0, H - 1);
        int a = rng.uniform(0, 239), len = rng.uniform(40, 180);
        int amount = rng.uniform(0, 1) ? rng.uniform(50, 90) : -rng.uniform(40, 70);
        double dx = std::cos(a * PI / 120), dy = std::sin(a * PI / 120);
        for (int k = 0; k < len * 2; ++k) {
            int x = round_int(x0 + dx * k / 2.0), y = round_int(y0 + dy * k / 2.0);
            if (x < 0 || y < 0 || x >= W || y >= H)
                break;
            int &g = grey[(size_t)y * W + x];
            g = amount > 0 ? std::max(g, t.background - (t.background - g) * (100 - amount) / 100)
                           : std::min(g, t.background + amount);
        }
    }
    // Sensor noise, then the optics' slight blur.
    for (int &g : grey)
        g += gaussian_noise(rng, t.noise);
    imp.pixels.resize((size_t)W * H);
    std::vector<int> row((size_t)W * H);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int l = grey[(size_t)y * W + std::max(0, x - 1)], c = grey[(size_t)y * W + x];
            int r = grey[(size_t)y * W + std::min(W - 1, x + 1)];
            row[(size_t)y * W + x] = l + 2 * c + r;
        }
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            int u = row[(size_t)std::max(0, y - 1) * W + x], c = row[(size_t)y * W + x];
            int d = row[(size_t)std::min(H - 1, y + 1) * W + x];
            imp.pixels[(size_t)y * W + x] = (uint8_t)std::clamp((u + 2 * c + d + 8) / 16, 0, 255);
        }

    // Ground truth in the impression's frame.
    auto inside = [&](double mx, double my, double sx, double sy) {
        return sx >= WINDOW_MARGIN && sy >= WINDOW_MARGIN && sx < W - WINDOW_MARGIN &&
               sy < H - WINDOW_MARGIN && contact_weight(t, border_seed, mx, my) >= 256;
    };
    auto carry_dir = [&](double mx, double my, double sx, double sy, int dir) {
        double ex, ey;
        t.master_to_sensor(mx + 8 * std::cos(dir * PI / 120), my + 8 * std::sin(dir * PI / 120), &ex, &ey);
        return direction_240(ex - sx, ey - sy);
    };
    for (const TruthMinutia &m : master.minutiae) {
        double sx, sy;
        t.master_to_sensor(m.x, m.y, &sx, &sy);
        if (inside(m.x, m.y, sx, sy))
            imp.minutiae.push_back(
                {round_int(sx), round_int(sy), carry_dir(m.x, m.y, sx, sy, m.dir), m.type, m.dev});
    }
    for (const TruthSingular &p : master.singular) {
        double sx, sy;
        t.master_to_sensor(p.x, p.y, &sx, &sy);
        if (sx >= 0 && sy >= 0 && sx < W && sy < H && contact_weight(t, border_seed, p.x, p.y) >= 128)
            imp.singular.push_back(
                {round_int(sx), round_int(sy), carry_dir(p.x, p.y, sx, sy, p.dir), p.kind});
    }

    // Block orientation map: the master's orientation at each block centre,
    // carried through the transform.
    imp.map_width = W / 16;
    imp.map_height = H / 16;
    imp.block_map.assign((size_t)imp.map_width * imp.map_height, 255);
    for (int r = 0; r < imp.map_height; ++r)
        for (int c = 0; c < imp.map_width; ++c) {
            int sx = 16 * c + 8, sy = 16 * r + 8;
            size_t i = (size_t)sy * W + sx;
            if (weight[i] < 128)
                continue;
            int mx = round_int(mxq[i] / 256.0), my = round_int(myq[i] / 256.0);
            if (mx < 0 || my < 0 || mx >= master.width || my >= master.height)
                continue;
            double theta = master.orient[(size_t)my * master.width + mx] * PI / ORIENT_STEPS;
            double ex, ey, bx, by;
            t.master_to_sensor(mxq[i] / 256.0, myq[i] / 256.0, &bx, &by);
            t.master_to_sensor(mxq[i] / 256.0 + 8 * std::cos(theta), myq[i] / 256.0 + 8 * std::sin(theta),
                               &ex, &ey);
            int o = direction_240(ex - bx, ey - by) % 120;
            imp.block_map[(size_t)r * imp.map_width + c] = (uint8_t)o;
        }

    // Density byte: the share of ridge-edge pixels in the contact area, as
    // the extraction measures it on its binary image.
    long area = 0, edges = 0;
    for (int y = 1; y < H - 1; ++y)
        for (int x = 1; x < W - 1; ++x) {
            if (weight[(size_t)y * W + x] < 256)
                continue;
            ++area;
            int s = 0;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx)
                    s += clean[(size_t)(y + dy) * W + x + dx];
            edges += s > 0 && s < 9;
        }
    imp.density = area ? (int)(edges * 255 / area) : 0;
    return imp;
}

} // namespace xq::test
