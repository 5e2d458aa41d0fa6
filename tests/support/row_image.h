// An 8-bit image as the library's stages take it: a table of row pointers.
// Every row is a heap block of its own, so that a stage reading past the
// end of a row is caught by AddressSanitizer rather than reading the next
// row. Copies are deep.
#ifndef XQ_ROW_IMAGE_H
#define XQ_ROW_IMAGE_H

#include "support.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace xq::test
{

class RowImage
{
  public:
    RowImage() = default;
    RowImage(int width, int height, uint8_t fill);
    // From width x height bytes in row order.
    RowImage(int width, int height, const std::vector<uint8_t> &pixels);

    RowImage(const RowImage &other);
    // An image of the same size is copied into the rows it has, so that a
    // row table taken from it stays valid.
    RowImage &operator=(const RowImage &other);
    RowImage(RowImage &&) noexcept = default;
    RowImage &operator=(RowImage &&) noexcept = default;

    int width() const { return width_; }
    int height() const { return height_; }

    // The row table; valid while the image lives. A caller may overwrite
    // its entries: pixel access goes through the image's own rows.
    uint8_t **rows() { return table_.data(); }
    uint8_t *row(int y) { return rows_[(size_t)y].get(); }
    const uint8_t *row(int y) const { return rows_[(size_t)y].get(); }
    uint8_t &at(int x, int y) { return rows_[(size_t)y][(size_t)x]; }
    uint8_t at(int x, int y) const { return rows_[(size_t)y][(size_t)x]; }

    // Every pixel in row order.
    std::vector<uint8_t> pixels() const;
    // Overwrites every pixel from width x height bytes in row order.
    void set_pixels(const std::vector<uint8_t> &pixels);

    bool operator==(const RowImage &other) const;
    bool operator!=(const RowImage &other) const { return !(*this == other); }

  private:
    void allocate(int width, int height);

    int width_ = 0, height_ = 0;
    std::vector<std::unique_ptr<uint8_t[]>> rows_;
    std::vector<uint8_t *> table_;
};

// Uniform random grey levels lo..hi, row by row.
RowImage random_image(int width, int height, Rng &rng, int lo = 0, int hi = 255);

} // namespace xq::test

#endif
