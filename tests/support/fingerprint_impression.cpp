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

Impression generate_impression(const MasterPrint &master, uint64_t seed, int index)
{
    Rng rng(seed);
    Impression imp;
    ImpressionTransform &t = imp.transform;
    const int W = imp.width, H = imp.height;
    const bool careful = index == 0;

    // Placement.
    t.rotation_deg = careful ? uniform_real(rng, -8, 8) : uniform_real(rng, -20, 20);
    double shift = careful ? 15 : 40;
    // Now and then a light touch with a small contact area, off the
    // centre of the finger.
    bool light = !careful && rng.uniform(0, 4) == 0;
    double roam = light ? 35 : 12;
    t.contact_master_x = master.width / 2 + uniform_real(rng, -roam, roam);
    t.contact_master_y = 222 + uniform_real(rng, -roam * 1.5, roam * 1.5);
    t.contact_sensor_x = W / 2 + uniform_real(rng, -shift, shift);
    t.contact_sensor_y = H / 2 + uniform_real(rng, -shift, shift);
    t.ellipse_a = careful ? uniform_real(rng, 140, 158)
                  : light ? uniform_real(rng, 88, 118)
                          : uniform_real(rng, 118, 158);
    t.ellipse_b = careful ? uniform_real(rng, 180, 200)
                  : light ? uniform_real(rng, 115, 150)
                          : uniform_real(rng, 150, 200);
    t.ellipse_angle_deg = uniform_real(rng, -10, 10);
    double pull = careful ? 3 : 9;
    t.distortion_x = uniform_real(rng, -pull, pull);
    t.distortion_y = uniform_real(rng, -pull, pull);
    double shear = careful ? 0.01 : 0.025;
    t.bxx = uniform_real(rng, -shear, shear);
    t.bxy = uniform_real(rng, -shear, shear);
    t.byx = uniform_real(rng, -shear, shear);
    t.byy = uniform_real(rng, -shear, shear);
    t.distortion_radius = uniform_real(rng, 70, 100);

    // Skin and sensor.
    int skin_pick = rng.uniform(0, 3);
    t.skin = careful || skin_pick < 2 ? Skin::normal : skin_pick == 2 ? Skin::dry : Skin::wet;
    t.background = rng.uniform(205, 240);
    t.contrast = rng.uniform(120, 185);
    t.noise = rng.uniform(4, 12);
    t.scratches = rng.uniform(0, 3);
    t.blotches = rng.uniform(0, 3);
    uint64_t border_seed = rng.next(), skin_seed = rng.next(), pressure_seed = rng.next();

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
                if (t.skin == Skin::dry) {
                    // Dry skin touches in fragments.
                    int n = round_int(1024 * value_noise(skin_seed, x / 5.5, y / 5.5));
                    r -= std::max(0, n) * 3 / 4;
                } else if (t.skin == Skin::wet) {
                    int n = round_int(1024 * value_noise(skin_seed, x / 30.0, y / 30.0));
                    r += std::max(0, n) / 2;
                }
                int dark = std::clamp(128 + r * 128 / 420, 0, 256);
                int press = 192 + round_int(64 * value_noise(pressure_seed, x / 70.0, y / 70.0));
                int depth = t.contrast * press / 256 * weight[i] / 256;
                g -= depth * dark / 256;
            }
            grey[i] = g;
        }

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
