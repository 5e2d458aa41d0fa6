// The pipeline's geometry: turn, scale, centre, last image, rectification,
// vendor image, extraction window.
#include "image_normalise.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace xq
{

namespace
{

// The source trapezoid of the rectification, in display coordinates, and
// the rectified size. CAUTION: the corners, kWarpWidth/kWarpHeight and the
// vendor image's columns 11..377 belong together (367 = 378 - 11).
constexpr WarpCorner kTopLeft{35, 0};
constexpr WarpCorner kTopRight{286, 0};
constexpr WarpCorner kBottomLeft{0, 355};
constexpr WarpCorner kBottomRight{327, 355};

// The source pixels one destination pixel of an area-averaging resample
// covers along one axis, with their weights. With the destination pixel j
// spanning [j S, (j + 1) S) and source pixel i spanning [i D, (i + 1) D)
// (S source and D destination pixels, both in units of 1/(S D) of the
// side), the weight of i is the overlap; the weights of j add up to S.
struct AxisTaps {
    std::vector<int> first;        // first source pixel of each destination pixel
    std::vector<int> offset;       // start of its weights in `weights`
    std::vector<int> count;        // number of source pixels
    std::vector<uint32_t> weights; // the overlaps
};

AxisTaps make_taps(int sourceSide, int destSide)
{
    AxisTaps taps;
    taps.first.resize(static_cast<size_t>(destSide));
    taps.offset.resize(static_cast<size_t>(destSide));
    taps.count.resize(static_cast<size_t>(destSide));
    const int64_t s = sourceSide, d = destSide;
    for (int j = 0; j < destSide; ++j) {
        const int64_t begin = j * s, end = (j + 1) * s;
        const int first = static_cast<int>(begin / d);
        const int last = static_cast<int>((end - 1) / d);
        taps.first[static_cast<size_t>(j)] = first;
        taps.offset[static_cast<size_t>(j)] = static_cast<int>(taps.weights.size());
        taps.count[static_cast<size_t>(j)] = last - first + 1;
        for (int i = first; i <= last; ++i) {
            const int64_t overlap = std::min(end, (i + 1) * d) - std::max(begin, i * d);
            taps.weights.push_back(static_cast<uint32_t>(overlap));
        }
    }
    return taps;
}

} // namespace

void TurnImageHalf(GreyImage &image)
{
    const int width = image.width(), height = image.height();
    for (int y = 0; y < height; ++y) {
        uint8_t *row = image.row(y);
        for (int x = 0; x < width / 2; ++x)
            std::swap(row[x], row[width - 1 - x]);
    }
    for (int y = 0; y < height / 2; ++y)
        std::swap_ranges(image.row(y), image.row(y) + width, image.row(height - 1 - y));
}

int ScaledSide(int n, int dpi)
{
    const int64_t numerator = static_cast<int64_t>(n) * kPipelineDpi;
    int64_t q = numerator / dpi;
    const int64_t twiceRest = 2 * (numerator % dpi);
    if (twiceRest > dpi || (twiceRest == dpi && (q & 1)))
        ++q;
    return static_cast<int>(q);
}

bool ScaleTo500Dpi(const GreyImage &image, int dpi, GreyImage *out)
{
    *out = GreyImage();
    if (!IsSupportedDpi(dpi))
        return false;
    if (dpi == kPipelineDpi) {
        *out = image;
        return true;
    }
    const int sourceWidth = image.width(), sourceHeight = image.height();
    const int width = ScaledSide(sourceWidth, dpi), height = ScaledSide(sourceHeight, dpi);
    GreyImage scaled(width, height, kWhite);
    if (scaled.empty()) {
        *out = std::move(scaled);
        return true;
    }
    const AxisTaps across = make_taps(sourceWidth, width);
    const AxisTaps down = make_taps(sourceHeight, height);

    // Horizontal pass: each sum is at most 255 x sourceWidth.
    std::vector<uint32_t> columnSums(static_cast<size_t>(width) * static_cast<size_t>(sourceHeight));
    for (int y = 0; y < sourceHeight; ++y) {
        const uint8_t *row = image.row(y);
        uint32_t *sums = columnSums.data() + static_cast<size_t>(y) * static_cast<size_t>(width);
        for (int j = 0; j < width; ++j) {
            const uint8_t *p = row + across.first[static_cast<size_t>(j)];
            const uint32_t *w = across.weights.data() + across.offset[static_cast<size_t>(j)];
            uint32_t sum = 0;
            for (int k = 0; k < across.count[static_cast<size_t>(j)]; ++k)
                sum += w[k] * p[k];
            sums[j] = sum;
        }
    }
    // Vertical pass and the rounded mean over the weights' total.
    const uint64_t total = static_cast<uint64_t>(sourceWidth) * static_cast<uint64_t>(sourceHeight);
    std::vector<uint64_t> acc(static_cast<size_t>(width));
    for (int i = 0; i < height; ++i) {
        std::fill(acc.begin(), acc.end(), 0);
        const int first = down.first[static_cast<size_t>(i)];
        const uint32_t *w = down.weights.data() + down.offset[static_cast<size_t>(i)];
        for (int k = 0; k < down.count[static_cast<size_t>(i)]; ++k) {
            const uint32_t *sums =
                columnSums.data() + static_cast<size_t>(first + k) * static_cast<size_t>(width);
            for (int j = 0; j < width; ++j)
                acc[static_cast<size_t>(j)] += static_cast<uint64_t>(w[k]) * sums[j];
        }
        uint8_t *row = scaled.row(i);
        for (int j = 0; j < width; ++j)
            row[j] = static_cast<uint8_t>((acc[static_cast<size_t>(j)] + total / 2) / total);
    }
    *out = std::move(scaled);
    return true;
}

void CentreIntoDisplay(const GreyImage &image, uint8_t *display)
{
    std::memset(display, kWhite, kDisplayBytes);
    const int width = image.width(), height = image.height();
    if (image.empty())
        return;
    // Division truncates toward zero: a source one pixel narrower than the
    // display gives left = 0, so the copy is bounded by what the source row
    // holds rather than by the display's width.
    const int left = (width - kDisplayWidth) / 2;
    const int top = (height - kDisplayHeight) / 2;
    const int sourceColumn = left >= 0 ? left : 0;
    const int displayColumn = left >= 0 ? 0 : -left;
    const int count = std::min(width - sourceColumn, kDisplayWidth - displayColumn);
    if (count <= 0)
        return;
    for (int m = 0; m < kDisplayHeight; ++m) {
        const int y = top + m;
        if (y < 0 || y >= height)
            continue;
        std::memcpy(display + static_cast<size_t>(m) * kDisplayWidth + displayColumn,
                    image.row(y) + sourceColumn, static_cast<size_t>(count));
    }
}

GreyImage LastImageFromDisplay(const uint8_t *display, bool isImageChange)
{
    GreyImage last(kDisplayWidth, kDisplayHeight, kWhite);
    for (int m = 0; m < kDisplayHeight; ++m) {
        const int y = isImageChange ? kDisplayHeight - 1 - m : m;
        std::memcpy(last.row(y), display + static_cast<size_t>(m) * kDisplayWidth, kDisplayWidth);
    }
    return last;
}

void KeystoneWarp(const uint8_t *source, uint8_t *dest, int sourceWidth, int sourceHeight, int destWidth,
                  int destHeight, WarpCorner topLeft, WarpCorner topRight, WarpCorner bottomLeft,
                  WarpCorner bottomRight)
{
    if (destWidth <= 0 || destHeight <= 0)
        return;
    // 64-bit products: the formulas are the integer ones of the rectifier,
    // and other corners or sizes than the pipeline's must not overflow.
    const int64_t sw = sourceWidth, sh = sourceHeight, dw = destWidth, dh = destHeight;
    const int64_t x0 = topLeft.x, y0 = topLeft.y, x1 = topRight.x;
    const int64_t x2 = bottomLeft.x, y2 = bottomLeft.y, x3 = bottomRight.x;
    const int64_t topWidth = x1 - x0, bottomWidth = x3 - x2;
    const int64_t sourceSize = sw * sh;
    // The column's part of the source column numerator, (u + x2) DH Tw with
    // u = (c Bw + DW div 2) div DW, is the same in every row.
    std::vector<int64_t> columnTerm(static_cast<size_t>(dw));
    for (int64_t c = 0; c < dw; ++c)
        columnTerm[static_cast<size_t>(c)] = ((c * bottomWidth + dw / 2) / dw + x2) * dh * topWidth;
    const auto [lowestTerm, highestTerm] = std::minmax_element(columnTerm.begin(), columnTerm.end());
    for (int64_t r = 0; r < dh; ++r) {
        uint8_t *out = dest + r * dw;
        const int64_t d = dh * topWidth + r * (bottomWidth - topWidth);
        if (d <= 0) {
            // Only a degenerate trapezoid gets here; the row has no source.
            std::memset(out, kWhite, static_cast<size_t>(dw));
            continue;
        }
        const int64_t sy = (r * (bottomWidth * y0 - topWidth * y2) + dh * topWidth * y2 + d / 2) / d;
        if (sy < 0 || sy >= sh) {
            std::memset(out, kWhite, static_cast<size_t>(dw));
            continue;
        }
        const int64_t rowBase = sy * sw;
        const int64_t shift = r * (x0 * x3 - x1 * x2) + d / 2;
        auto put = [&](int64_t c, int64_t sx) {
            out[c] = (sx < 0 || sx >= sw || rowBase + sx >= sourceSize) ? kWhite : source[rowBase + sx];
        };
        if (shift + *lowestTerm >= 0 && shift + *highestTerm <= UINT32_MAX && d <= UINT32_MAX) {
            // Non-negative numerators within 32 bits, as every row of the
            // pipeline's rectification has: the same quotient by the
            // cheaper division (a 64-bit one is a library call on i686).
            const uint32_t divisor = static_cast<uint32_t>(d);
            for (int64_t c = 0; c < dw; ++c)
                put(c, static_cast<uint32_t>(shift + columnTerm[static_cast<size_t>(c)]) / divisor);
        } else {
            for (int64_t c = 0; c < dw; ++c)
                put(c, (shift + columnTerm[static_cast<size_t>(c)]) / d);
        }
    }
}

void RectifyDisplay(const uint8_t *display, uint8_t *warp)
{
    KeystoneWarp(display, warp, kDisplayWidth, kDisplayHeight, kWarpWidth, kWarpHeight, kTopLeft, kTopRight,
                 kBottomLeft, kBottomRight);
}

void VendorImageFromWarp(const uint8_t *warp, uint8_t *vendorImage)
{
    std::memset(vendorImage, kWhite, kVendorImageBytes);
    for (int k = 0; k < kWarpHeight; ++k) {
        const uint8_t *from = warp + static_cast<size_t>(k) * kWarpWidth;
        uint8_t *to = vendorImage + static_cast<size_t>(k) * kVendorImageWidth + kVendorImageLeft;
        for (int l = 0; l < kWarpWidth; ++l)
            to[l] = from[kWarpWidth - 1 - l];
    }
}

bool NormaliseImage(const GreyImage &image, int dpi, bool isImageChange, NormalisedImage *out)
{
    if (!IsSupportedDpi(dpi))
        return false;
    std::vector<uint8_t> display(kDisplayBytes);
    if (dpi == kPipelineDpi) {
        CentreIntoDisplay(image, display.data());
    } else {
        GreyImage scaled;
        ScaleTo500Dpi(image, dpi, &scaled);
        CentreIntoDisplay(scaled, display.data());
    }
    out->lastImage = LastImageFromDisplay(display.data(), isImageChange);
    std::vector<uint8_t> warp(kWarpBytes);
    RectifyDisplay(display.data(), warp.data());
    out->vendorImage.resize(kVendorImageBytes);
    VendorImageFromWarp(warp.data(), out->vendorImage.data());
    return true;
}

ImageRect ExtractionWindow(int width, int height)
{
    ImageRect window;
    window.left = width > kExtractionWindowSide ? (width - kExtractionWindowSide) / 2 : 0;
    window.top = height > kExtractionWindowSide ? (height - kExtractionWindowSide) / 2 : 0;
    window.right = window.left + std::min(std::max(width, 0), kExtractionWindowSide);
    window.bottom = window.top + std::min(std::max(height, 0), kExtractionWindowSide);
    return window;
}

int CopyExtractionWindow(const TImagePoints &rows, int width, int height, TImagePoints &window)
{
    if (width < 0 || height < 0 || rows.Width() < width || rows.Height() < height)
        return ALG_ERR_BAD_SIZE;
    const ImageRect r = ExtractionWindow(width, height);
    const int windowWidth = r.right - r.left, windowHeight = r.bottom - r.top;
    if (!window.Resize(windowWidth, windowHeight))
        return ALG_ERR_NO_MEMORY;
    for (int y = 0; y < windowHeight; ++y)
        if (windowWidth > 0)
            std::memcpy(window[y], rows[r.top + y] + r.left, static_cast<size_t>(windowWidth));
    return ALG_OK;
}

} // namespace xq
