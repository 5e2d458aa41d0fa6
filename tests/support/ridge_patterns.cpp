#include "ridge_patterns.h"

#include <cmath>
#include <complex>

namespace xq::test {

namespace {

const double PI = 3.14159265358979323846;

uint8_t grey(double v)
{
    long g = std::lround(v);
    return (uint8_t)(g < 0 ? 0 : g > 255 ? 255 : g);
}

template <class Phase>
AsciiImage draw(int width, int height, double amplitude, Phase phase)
{
    AsciiImage image(width, height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at(x, y) = grey(128 + amplitude * std::cos(phase(x, y)));
    return image;
}

} // namespace

AsciiImage grating(int width, int height, double orientation, double period, double amplitude,
                   double phase)
{
    const double t = orientation * PI / 120;
    const double nx = -std::sin(t), ny = std::cos(t), k = 2 * PI / period;
    return draw(width, height, amplitude,
                [&](int x, int y) { return k * (nx * x + ny * y) + phase; });
}

AsciiImage loop_pattern(int width, int height, double cx, double cy, double opening,
                        double period, double r0, double amplitude)
{
    // Level sets of Im sqrt(z) are parabolas with focus 0 opening to +x;
    // |grad| = 1 / (2 sqrt r). cos is even, so the sign change of the
    // principal root across its cut leaves the image continuous.
    const std::complex<double> turn = std::polar(1.0, -opening);
    const double k = 2 * PI / period * 2 * std::sqrt(r0);
    return draw(width, height, amplitude, [&](int x, int y) {
        std::complex<double> z = (std::complex<double>(x - cx, y - cy)) * turn;
        return k * std::sqrt(z).imag();
    });
}

AsciiImage whorl_pattern(int width, int height, double x1, double y1, double x2, double y2,
                         double period, double amplitude)
{
    // Level sets of Im acosh(w), w the position in units of half the core
    // distance from the midpoint: confocal hyperbolas crossing the segment
    // between the cores, whose orientation is half the sum of the angles
    // towards the two cores. Across the branch cuts Im acosh changes sign
    // only, which cos does not see.
    const double mx = (x1 + x2) / 2, my = (y1 + y2) / 2;
    const double a = std::hypot(x2 - x1, y2 - y1) / 2;
    const std::complex<double> turn = std::polar(1.0 / a, -std::atan2(y2 - y1, x2 - x1));
    const double k = 2 * PI * a / period;
    return draw(width, height, amplitude, [&](int x, int y) {
        std::complex<double> w = std::complex<double>(x - mx, y - my) * turn;
        return k * std::acosh(w).imag();
    });
}

AsciiImage delta_pattern(int width, int height, double cx, double cy, double arm, double period,
                         double r0, double amplitude)
{
    // Level sets of Im z^(3/2): three arms, |grad| = 1.5 sqrt r.
    const std::complex<double> turn = std::polar(1.0, -arm);
    const double k = 2 * PI / period / (1.5 * std::sqrt(r0));
    return draw(width, height, amplitude, [&](int x, int y) {
        std::complex<double> z = (std::complex<double>(x - cx, y - cy)) * turn;
        return k * std::pow(z, 1.5).imag();
    });
}

double zero_pole_orientation(const std::vector<PlantedPoint> &points, double x, double y,
                             double base)
{
    double t = base;
    for (const PlantedPoint &p : points)
        t += 0.5 * p.kind * std::atan2(y - p.y, x - p.x);
    double o = std::fmod(t * 120 / PI, 120.0);
    return o < 0 ? o + 120 : o;
}

AsciiImage smudge(const AsciiImage &image, int blur_radius, int noise, int blotches, Rng &rng)
{
    const int w = image.width(), h = image.height();
    AsciiImage out(w, h, 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            int sum = 0, n = 0;
            for (int j = y - blur_radius; j <= y + blur_radius; ++j)
                for (int i = x - blur_radius; i <= x + blur_radius; ++i)
                    if (i >= 0 && i < w && j >= 0 && j < h) {
                        sum += image.at(i, j);
                        ++n;
                    }
            out.at(x, y) = grey((double)sum / n + rng.uniform(-noise, noise));
        }
    for (int b = 0; b < blotches; ++b) {
        int cx = rng.uniform(0, w - 1), cy = rng.uniform(0, h - 1), r = rng.uniform(8, 24);
        uint8_t level = (uint8_t)rng.uniform(60, 200);
        for (int y = cy - r; y <= cy + r; ++y)
            for (int x = cx - r; x <= cx + r; ++x)
                if (x >= 0 && x < w && y >= 0 && y < h &&
                    (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    out.at(x, y) = level;
    }
    return out;
}

} // namespace xq::test
