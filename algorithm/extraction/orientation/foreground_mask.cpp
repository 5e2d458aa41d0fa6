// The fingerprint area of the extraction: bit 0x80 of the direction image
// marks a pixel outside it. smooth_foreground_mask grows the area by a
// square window; apply_mask_to_image whitens everything outside it.
#include "extraction/extract_stages.h"

static const uint8_t OUTSIDE = 0x80;

// A pixel becomes inside when its (2r + 1)-square window, cut to the image,
// holds at least one inside pixel of the mask as it was before the call.
// Running column counts of inside pixels make the cost independent of r;
// because rows are rewritten as the window passes, the original flags of
// the r + 1 rows above the current one are kept in a ring.
int smooth_foreground_mask(int width, int height, AlgImage direction, int r)
{
    int ring_rows = r + 1;
    int32_t *column = static_cast<int32_t *>(alg_alloc(sizeof(int32_t) * (size_t)width));
    uint8_t *ring = static_cast<uint8_t *>(alg_alloc((size_t)ring_rows * (size_t)width));
    int result = ALG_ERR_NO_MEMORY;
    if (column && ring) {
        // Column counts of the window rows 0 .. r - 1 (row r + ... is added
        // as the first row's window needs it).
        for (int y = 0; y < r && y < height; ++y)
            for (int x = 0; x < width; ++x)
                column[x] += (direction[y][x] & OUTSIDE) ? 0 : 1;
        for (int y = 0; y < height; ++y) {
            // Window rows y - r .. y + r: drop row y - r - 1 (its original
            // flags are in the ring), add row y + r (not yet rewritten).
            uint8_t *slot = ring + (size_t)(y % ring_rows) * width;
            if (y - r - 1 >= 0)
                for (int x = 0; x < width; ++x)
                    column[x] -= slot[x];
            if (y + r < height)
                for (int x = 0; x < width; ++x)
                    column[x] += (direction[y + r][x] & OUTSIDE) ? 0 : 1;
            uint8_t *row = direction[y];
            for (int x = 0; x < width; ++x)
                slot[x] = (row[x] & OUTSIDE) ? 0 : 1;

            // Horizontal running sum of the column counts over x - r .. x + r.
            int32_t sum = 0;
            for (int x = 0; x < r && x < width; ++x)
                sum += column[x];
            for (int x = 0; x < width; ++x) {
                if (x + r < width)
                    sum += column[x + r];
                if (x - r - 1 >= 0)
                    sum -= column[x - r - 1];
                row[x] = sum > 0 ? (uint8_t)(row[x] & ~OUTSIDE) : (uint8_t)(row[x] | OUTSIDE);
            }
        }
        result = ALG_OK;
    }
    alg_free(column);
    alg_free(ring);
    return result;
}

void apply_mask_to_image(int width, int height, AlgImage image, AlgImage direction)
{
    for (int y = 0; y < height; ++y) {
        uint8_t *row = image[y];
        const uint8_t *mask = direction[y];
        // Without a branch the loop runs many pixels side by side.
        for (int x = 0; x < width; ++x)
            row[x] = (uint8_t)(row[x] | ((mask[x] & OUTSIDE) ? 255 : 0));
    }
}
