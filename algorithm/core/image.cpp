// Row images: a table of row pointers, each row its own zero-filled block.
#include "core/alg_internal.h"

#include <string.h>

AlgImage image_alloc(int width, int height)
{
    AlgImage image = static_cast<AlgImage>(alg_alloc(sizeof(uint8_t *) * (size_t)height));
    if (!image)
        return nullptr;
    for (int y = 0; y < height; ++y) {
        image[y] = static_cast<uint8_t *>(alg_alloc((size_t)width));
        if (!image[y]) {
            image_free(image, y);
            return nullptr;
        }
    }
    return image;
}

void image_free(AlgImage image, int height)
{
    if (!image)
        return;
    for (int y = 0; y < height; ++y)
        alg_free(image[y]);
    alg_free(image);
}

void image_copy(int width, int height, AlgImage src, AlgImage dst)
{
    for (int y = 0; y < height; ++y)
        memcpy(dst[y], src[y], (size_t)width);
}
