// Copying internal templates.
#include "core/alg_internal.h"

#include <string.h>

// Copies everything but the minutia types: registration templates are built
// by copying into a zero-filled record and rely on reading type 0 there.
void copy_alg_template(AlgTemplate *dst, const AlgTemplate *src)
{
    // Shares the field copy with the map-less variant, then takes the whole block_map, whatever
    // map_width and map_height say.
    copy_alg_template_but_map(dst, src);
    memcpy(dst->block_map, src->block_map, sizeof dst->block_map);
}

// Leaves dst->block_map untouched although the map's width and height are copied, so a caller that
// needs the map must fill it itself.
void copy_alg_template_but_map(AlgTemplate *dst, const AlgTemplate *src)
{
    int n = src->minutia_count, m = src->singular_count;
    // The clamps keep the copies inside the fixed arrays; a negative count would otherwise turn
    // into a huge size_t. Entries of dst past n or m keep their old contents.
    if (n < 0)
        n = 0;
    else if (n > ALG_MAX_MINUTIAE)
        n = ALG_MAX_MINUTIAE;
    if (m < 0)
        m = 0;
    else if (m > ALG_MAX_SINGULAR)
        m = ALG_MAX_SINGULAR;
    size_t nb = sizeof(int32_t) * (size_t)n, mb = sizeof(int32_t) * (size_t)m;

    dst->minutia_count = src->minutia_count;
    memcpy(dst->minutia_x, src->minutia_x, nb);
    memcpy(dst->minutia_y, src->minutia_y, nb);
    memcpy(dst->minutia_dir, src->minutia_dir, nb);
    memcpy(dst->minutia_dev, src->minutia_dev, nb);
    dst->map_height = src->map_height;
    dst->map_width = src->map_width;
    dst->density = src->density;
    dst->singular_count = src->singular_count;
    memcpy(dst->singular_x, src->singular_x, mb);
    memcpy(dst->singular_y, src->singular_y, mb);
    memcpy(dst->singular_dir, src->singular_dir, mb);
    memcpy(dst->singular_kind, src->singular_kind, mb);
}

void alg_template_copy(AlgTemplate *dst, const AlgTemplate *src)
{
    // A null pointer makes this a silent no-op. Copying a template onto itself is skipped because
    // memcpy does not allow overlapping blocks.
    if (dst && src && dst != src)
        copy_alg_template(dst, src);
}
