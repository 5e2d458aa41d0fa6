/*
 * Builds, copies and compares images whose rows are separate heap blocks. The sized constructors
 * get their storage from allocate and then fill every row, since new rows start uninitialised.
 * Pixel work goes through row(), which reads rows_, while table_ is only a list of raw pointers
 * into those blocks, handed out to callers.
 */
#include "row_image.h"

#include <cstring>
#include <stdexcept>

namespace xq::test
{

void RowImage::allocate(int width, int height)
{
    width_ = width;
    height_ = height;
    // Dropping the old blocks invalidates any row table taken earlier, so operator= comes here
    // only when the size changes.
    rows_.clear();
    table_.clear();
    for (int y = 0; y < height; ++y) {
        rows_.emplace_back(new uint8_t[(size_t)width]);
        table_.push_back(rows_.back().get());
    }
}

RowImage::RowImage(int width, int height, uint8_t fill)
{
    allocate(width, height);
    for (int y = 0; y < height; ++y)
        std::memset(row(y), fill, (size_t)width);
}

RowImage::RowImage(int width, int height, const std::vector<uint8_t> &pixels)
{
    allocate(width, height);
    set_pixels(pixels);
}

RowImage::RowImage(const RowImage &other)
{
    allocate(other.width_, other.height_);
    for (int y = 0; y < height_; ++y)
        std::memcpy(row(y), other.row(y), (size_t)width_);
}

RowImage &RowImage::operator=(const RowImage &other)
{
    if (this == &other)
        return *this;
    if (width_ != other.width_ || height_ != other.height_)
        allocate(other.width_, other.height_);
    for (int y = 0; y < height_; ++y) {
        std::memcpy(row(y), other.row(y), (size_t)width_);
        // A caller may have changed the table's entries, so each is pointed back at its own row
        // along with the copy.
        table_[(size_t)y] = row(y);
    }
    return *this;
}

std::vector<uint8_t> RowImage::pixels() const
{
    std::vector<uint8_t> out((size_t)width_ * (size_t)height_);
    for (int y = 0; y < height_; ++y)
        std::memcpy(out.data() + (size_t)y * (size_t)width_, row(y), (size_t)width_);
    return out;
}

void RowImage::set_pixels(const std::vector<uint8_t> &pixels)
{
    // Checked before any row is written, so a wrong count leaves existing pixels as they were.
    if (pixels.size() != (size_t)width_ * (size_t)height_)
        throw std::invalid_argument("pixel count differs from the image size");
    for (int y = 0; y < height_; ++y)
        std::memcpy(row(y), pixels.data() + (size_t)y * (size_t)width_, (size_t)width_);
}

bool RowImage::operator==(const RowImage &other) const
{
    if (width_ != other.width_ || height_ != other.height_)
        return false;
    for (int y = 0; y < height_; ++y)
        if (std::memcmp(row(y), other.row(y), (size_t)width_) != 0)
            return false;
    return true;
}

RowImage random_image(int width, int height, Rng &rng, int lo, int hi)
{
    RowImage image(width, height, 0);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.at(x, y) = (uint8_t)rng.uniform(lo, hi);
    return image;
}

} // namespace xq::test
