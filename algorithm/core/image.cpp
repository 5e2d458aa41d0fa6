// Row images: a table of row pointers and the rows, in one zero-filled block.
#include "core/alg_internal.h"

#include <stdint.h>
#include <string.h>

#if defined(__SANITIZE_ADDRESS__)
#define ALG_IMAGE_GAPS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ALG_IMAGE_GAPS 1
#endif
#endif
#ifdef ALG_IMAGE_GAPS
#include <sanitizer/asan_interface.h>
#endif

namespace
{

// Rows start on 16-byte boundaries, so that a row's vector loads split as
// few cache lines as they can.
const size_t ROW_ALIGN = 16;

#ifdef ALG_IMAGE_GAPS
// Under AddressSanitizer every row is fenced by poisoned bytes before and
// after it, so that a read past either end of a row is caught as it was
// when each row was a block of its own.
const size_t ROW_GAP = 16;
#else
const size_t ROW_GAP = 0;
#endif

size_t round_up(size_t n)
{
    return (n + ROW_ALIGN - 1) & ~(ROW_ALIGN - 1);
}

} // namespace

/*
 * One block holds the row table and every row, so that an image is one
 * allocation instead of one per row, and the rows lie side by side as the
 * stages walk them.
 */
AlgImage image_alloc(int width, int height)
{
    const size_t stride = round_up((size_t)width) + ROW_GAP;
    const size_t table = sizeof(uint8_t *) * (size_t)height;
    // The table first (the block's start, which image_free releases), then
    // the rows from the first 16-byte boundary after it (and its gap).
    uint8_t *block = static_cast<uint8_t *>(alg_alloc(table + ROW_ALIGN + ROW_GAP + stride * (size_t)height));
    if (!block)
        return nullptr;
    AlgImage image = reinterpret_cast<AlgImage>(block);
    const uintptr_t start = (uintptr_t)(block + table);
    const uintptr_t first = (start + ROW_GAP + ROW_ALIGN - 1) & ~(uintptr_t)(ROW_ALIGN - 1);
    uint8_t *row = block + (first - (uintptr_t)block);
#ifdef ALG_IMAGE_GAPS
    ASAN_POISON_MEMORY_REGION(block + table, first - start);
#endif
    for (int y = 0; y < height; ++y, row += stride) {
        image[y] = row;
#ifdef ALG_IMAGE_GAPS
        ASAN_POISON_MEMORY_REGION(row + width, stride - (size_t)width);
#endif
    }
    return image;
}

void image_free(AlgImage image, int height)
{
    (void)height;
    alg_free(image);
}

void image_copy(int width, int height, AlgImage src, AlgImage dst)
{
    for (int y = 0; y < height; ++y)
        memcpy(dst[y], src[y], (size_t)width);
}
