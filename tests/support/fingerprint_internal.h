// What the files of the fingerprint generator share.
#ifndef XQ_TEST_FINGERPRINT_INTERNAL_H
#define XQ_TEST_FINGERPRINT_INTERNAL_H

#include "fingerprint_generator.h"

#include <cstdint>
#include <vector>

namespace xq::test::fpgen {

constexpr double PI = 3.14159265358979323846;

// Smooth value noise in -1..1 with a feature size of about one unit of
// (x, y): random values on the integer lattice, blended by a quintic fade,
// so it has no visible lattice.
double value_noise(uint64_t seed, double x, double y);

// Rounds to the nearest integer (halves away from zero).
inline int round_int(double v)
{
    return (int)(v < 0 ? v - 0.5 : v + 0.5);
}

// Direction 0..239 of the vector (dx, dy), exact to the nearest step.
int direction_240(double dx, double dy);

// Thins the binary image (1 = ridge) in place to 8-connected one-pixel lines.
void thin_ridges(int width, int height, std::vector<uint8_t> &image);

// Minutiae of a thinned image: endings and bifurcations with their
// directions, cleaned of spurs, islands, short bridges and close pairs, and
// at least `margin` pixels inside the image.
std::vector<TruthMinutia> skeleton_minutiae(int width, int height, const std::vector<uint8_t> &skeleton,
                                            int margin);

} // namespace xq::test::fpgen

#endif
