// Plain, obviously correct versions of the window rules of the enhancement
// and smoothing stages, and the test images they are checked on. The stages
// use running sums and row rings; these loop over every window pixel of an
// untouched copy, so they are slow (O(r^2) per pixel) but leave no room for
// ring or in-place mistakes.
#ifndef XQ_WINDOW_REFERENCE_H
#define XQ_WINDOW_REFERENCE_H

#include "ascii_image.h"
#include "support.h"

#include <functional>
#include <string>
#include <vector>

namespace xq::test
{

// Sum of f(qx, qy) over the clipped window of radius r around (x, y);
// *count receives the number of window pixels.
long long window_sum(int width, int height, int x, int y, int r, const std::function<int(int, int)> &f,
                     long long *count);

// Clipped mean of radius r at (x, y) of the image.
int naive_clipped_mean(const AsciiImage &image, int x, int y, int r);

// A random 0/255 image with about white_percent white pixels (random grey
// images: random_image of row_image.h).
AsciiImage random_binary(int width, int height, Rng &rng, int white_percent);

// Random direction image: orientations 0..119, about undefined_percent of
// them 127, about outside_percent with bit 0x80 set.
AsciiImage random_direction(int width, int height, Rng &rng, int undefined_percent, int outside_percent);

// The pixels a comparison looks at: every pixel when the reference costs
// at most budget window pixels in all, else a grid of rows and columns
// (the first and last included) thin enough to fit the budget.
std::vector<std::pair<int, int>> checked_pixels(int width, int height, long long window_area,
                                                long long budget = 8000000);

// The image sizes every window stage is checked at: a small square, odd
// sides, a very wide strip and the engine's image.
struct SizeCase {
    const char *label;
    int width, height;
};
inline constexpr SizeCase WINDOW_TEST_SIZES[] = {
    {"16x16", 16, 16}, {"17x31", 17, 31}, {"2048x16", 2048, 16}, {"328x356", 328, 356}};

// The test images of a size: a random grey image and a grating (structured,
// strong ridges at orientation 20, period 9).
struct NamedImage {
    std::string name;
    AsciiImage image;
};
std::vector<NamedImage> window_test_images(int width, int height, uint64_t seed);

} // namespace xq::test

#endif
