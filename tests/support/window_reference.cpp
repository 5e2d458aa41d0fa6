/*
 * Computes window sums and means by visiting every pixel, as plain reference values, and supplies
 * images and pixel positions to check them on. naive_clipped_mean rests on window_sum, which clips
 * the window to the image and counts what is left.
 */
#include "window_reference.h"

#include "ridge_patterns.h"

#include <algorithm>

namespace xq::test
{

long long window_sum(int width, int height, int x, int y, int r, const std::function<int(int, int)> &f,
                     long long *count)
{
    long long sum = 0, n = 0;
    for (int qy = std::max(0, y - r); qy <= std::min(height - 1, y + r); ++qy)
        for (int qx = std::max(0, x - r); qx <= std::min(width - 1, x + r); ++qx) {
            sum += f(qx, qy);
            ++n;
        }
    if (count)
        *count = n;
    return sum;
}

int naive_clipped_mean(const AsciiImage &image, int x, int y, int r)
{
    long long n = 0;
    long long sum = window_sum(
        image.width(), image.height(), x, y, r, [&](int qx, int qy) { return (int)image.at(qx, qy); }, &n);
    // Integer division drops the fraction; the window must meet the image, or n is 0.
    return (int)(sum / n);
}

AsciiImage random_binary(int width, int height, Rng &rng, int white_percent)
{
    AsciiImage image(width, height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at(x, y) = rng.uniform(0, 99) < white_percent ? 255 : 0;
    return image;
}

AsciiImage random_direction(int width, int height, Rng &rng, int undefined_percent, int outside_percent)
{
    AsciiImage image(width, height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            int o = rng.uniform(0, 99) < undefined_percent ? 127 : rng.uniform(0, 119);
            // Drawn separately from the direction, so undefined pixels can carry the flag too: 127
            // becomes 255.
            if (rng.uniform(0, 99) < outside_percent)
                o |= 0x80;
            image.at(x, y) = (uint8_t)o;
        }
    return image;
}

std::vector<std::pair<int, int>> checked_pixels(int width, int height, long long window_area,
                                                long long budget)
{
    int stride = 1;
    // For 100 x 100 pixels, area 25 and budget 100000, stride 1 costs 250000 and stride 2 costs
    // 62500, so 2 is used. The budget must be at least window_area, as the grid never falls below
    // one pixel.
    while ((long long)((width + stride - 1) / stride) * ((height + stride - 1) / stride) * window_area >
           budget)
        ++stride;
    std::vector<std::pair<int, int>> pixels;
    for (int y = 0; y < height; ++y) {
        // The last row is kept even off the stride, so that clipping is covered at both borders;
        // this can pass the budget slightly.
        if (y % stride != 0 && y != height - 1)
            continue;
        for (int x = 0; x < width; ++x)
            if (x % stride == 0 || x == width - 1)
                pixels.emplace_back(x, y);
    }
    return pixels;
}

std::vector<NamedImage> window_test_images(int width, int height, uint64_t seed)
{
    Rng rng(seed);
    std::vector<NamedImage> images;
    images.push_back({"random", random_image(width, height, rng)});
    images.push_back({"grating", grating(width, height, 20, 9)});
    return images;
}

} // namespace xq::test
