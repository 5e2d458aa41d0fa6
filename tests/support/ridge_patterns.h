// Closed-form ridge patterns with a known orientation field, for the
// orientation and singular-point tests: straight gratings, a loop (one
// core), a whorl (two cores) and a delta, drawn as I = 128 + A cos(phase)
// where the level sets of the phase follow the orientation field exactly.
// Orientations are in the library's units (a half turn is 120, from +x
// towards +y, rows growing downwards).
#ifndef XQ_RIDGE_PATTERNS_H
#define XQ_RIDGE_PATTERNS_H

#include "ascii_image.h"
#include "support.h"

#include <vector>

namespace xq::test {

struct PlantedPoint {
    double x, y;
    int kind; // 1 core, -1 delta
};

// Straight ridges along `orientation` (library units, may be fractional)
// with the given period in pixels.
AsciiImage grating(int width, int height, double orientation, double period,
                   double amplitude = 100, double phase = 0);

// A loop whose core is at (cx, cy) and which opens towards `opening`
// (radians, from +x towards +y): the ridges are nested parabolas with their
// focus at the core. The period is `period` at distance r0 from the core
// and grows as sqrt(distance).
AsciiImage loop_pattern(int width, int height, double cx, double cy, double opening,
                        double period, double r0 = 60, double amplitude = 100);

// A pattern with two cores (whorl type): confocal hyperbolas with the
// cores as foci, whose orientation follows the zero-pole model of the two
// cores; the period is `period` midway between the cores and grows away
// from them.
AsciiImage whorl_pattern(int width, int height, double x1, double y1, double x2, double y2,
                         double period, double amplitude = 100);

// A delta at (cx, cy) with one arm along `arm` (radians); the period is
// `period` at distance r0 and shrinks as 1 / sqrt(distance).
AsciiImage delta_pattern(int width, int height, double cx, double cy, double arm, double period,
                         double r0 = 60, double amplitude = 100);

// The zero-pole orientation model: 0.5 x (sum of the angles towards the
// cores - sum of the angles towards the deltas) + base (radians), in library
// units 0 <= o < 120.
double zero_pole_orientation(const std::vector<PlantedPoint> &points, double x, double y,
                             double base = 0);

// The image blurred by a box of the given radius, with uniform noise of
// +-noise grey levels and `blotches` flat grey discs of radius 8..24.
AsciiImage smudge(const AsciiImage &image, int blur_radius, int noise, int blotches, Rng &rng);

} // namespace xq::test

#endif
