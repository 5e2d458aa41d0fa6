// The extraction driver: a grey image becomes an AlgTemplate (density,
// block map, singular points, minutiae) and a verdict on its quality. The
// stages run in a fixed order over three full-size working images, steered
// by the context's raw parameters; the caller's rows serve as the first of
// them and come back as the masked binary image. Entry points validate
// everything before any work; every working block is released on one path,
// and a failed allocation is reported, never passed off as a template.
#include "extract.h"

#include "extraction/extract_stages.h"

#include <string.h>

// The foreground mask is grown by this many pixels when asked (10036).
static const int MASK_GROWTH = 5;

// The contrast test runs only on images whose quality value is at most this.
static const int CONTRAST_TEST_QUALITY_MAX = 95;

// Accepted resolutions (dots per inch) and image sides (pixels).
static const int DPI_MIN = 50, DPI_MAX = 5000;
static const int SIDE_MIN = 16, SIDE_MAX = 2048;

// Working storage of one extraction; every member nil until taken.
struct Extraction {
    int width, height;
    AlgImage work;       // grey, incoherence, density map, then the skeleton
    AlgImage direction;  // orientation 0..119 / 127, bit 0x80 outside
    AlgImage input_copy; // the untouched input (contrast test), or nil
    AlgImage block_orientations, block_incoherence;
    int block_width, block_height;
};

static void release(Extraction *e)
{
    image_free(e->work, e->height);
    image_free(e->direction, e->height);
    image_free(e->input_copy, e->height);
    image_free(e->block_orientations, e->block_height);
    image_free(e->block_incoherence, e->block_height);
    e->work = e->direction = e->input_copy = nullptr;
    e->block_orientations = e->block_incoherence = nullptr;
}

// Direction-image bit 0x80 from the filled copy in work (255 outside),
// orientation bits kept: only outside areas reaching the frame stay outside.
static void take_filled_mask(int width, int height, AlgImage direction, AlgImage filled)
{
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            direction[y][x] = (uint8_t)((direction[y][x] & 0x7f) | (filled[y][x] & 0x80));
}

// The last binarisation, run once in step 15 and again after the optional
// enhancement of step 16.
static int binarize(int width, int height, AlgImage rows, AlgImage work, const AlgContext *ctx)
{
    if (!ctx->two_scale_binarization)
        return binarize_local_mean(width, height, rows, ctx->binarize_radius_2);
    return binarize_adaptive(width, height, rows, work, ctx->density_high, ctx->density_low,
                             ctx->binarize_radius_1, ctx->binarize_radius_2, ctx->binarize_radius_3);
}

// Step 15. Both two-scale binarisations (the one that gives the density
// map and the one it steers) read the same image: its means are made once.
static int first_binarization(int width, int height, AlgImage rows, AlgImage work, AlgImage direction,
                              const AlgContext *ctx)
{
    if (!ctx->two_scale_binarization)
        return binarize(width, height, rows, work, ctx);
    LocalMeans means;
    int r = local_means_make(width, height, rows, ctx->binarize_radius_1, ctx->binarize_radius_2,
                             ctx->binarize_radius_3, &means);
    if (r != ALG_OK)
        return r;
    binarize_two_scale_from_means(width, height, rows, work, &means, 0, 2);
    if ((r = ridge_quality_map(width, height, work, direction, ctx->ridge_quality_radius)) == ALG_OK &&
        (r = box_mean(width, height, work, ctx->ridge_quality_mean_radius)) == ALG_OK)
        binarize_adaptive_from_means(width, height, rows, work, ctx->density_high, ctx->density_low, &means);
    local_means_free(&means);
    return r;
}

// Steps 2 to 26 on storage taken by the caller. Returns the image quality
// value 0..255, or ALG_ERR_NO_MEMORY from the first stage that could not
// get its buffers.
static int run_stages(Extraction *e, AlgImage rows, AlgTemplate *out, const AlgContext *ctx)
{
    const int w = e->width, h = e->height;
    AlgImage work = e->work, direction = e->direction;
    SingularPoints singular = singular_points_of_template(out);
    SingularList candidate_store;
    candidate_store.count = 0;
    SingularPoints candidates = singular_points_of_list(&candidate_store);
    int r;

    // 2. Light smoothing of the input, in place.
    if ((r = mean3x3(w, h, rows)) != ALG_OK)
        return r;
    // 3. Contrast stretch against the local mean, into the work image.
    image_copy(w, h, rows, work);
    if ((r = box_mean(w, h, work, ctx->stretch_mean_radius)) != ALG_OK)
        return r;
    if ((r = contrast_stretch(w, h, rows, work, ctx->stretch_radius)) != ALG_OK)
        return r;
    // 4. Smooth the stretched image.
    if ((r = mean3x3(w, h, work)) != ALG_OK || (r = mean3x3(w, h, work)) != ALG_OK)
        return r;
    if (ctx->third_mean && (r = mean3x3(w, h, work)) != ALG_OK)
        return r;
    // 5. Block grids.
    pixel_to_block(w, h, &e->block_width, &e->block_height);
    e->block_orientations = image_alloc(e->block_width, e->block_height);
    e->block_incoherence = image_alloc(e->block_width, e->block_height);
    if (!e->block_orientations || !e->block_incoherence)
        return ALG_ERR_NO_MEMORY;
    // 6. Block orientations, sparse blocks excluded.
    if ((r = block_orientation(w, h, work, e->block_width, e->block_height, e->block_orientations,
                               e->block_incoherence, ctx->block_contrast_level)) != ALG_OK)
        return r;
    mask_sparse(e->block_width, e->block_height, e->block_orientations, e->block_incoherence,
                ctx->sparse_level);
    // 7. The block map: the grid in the top-left corner, 255 elsewhere (the
    // whole map is written, so nothing of the caller's record remains).
    memset(out->block_map, ALG_BLOCK_NONE, sizeof out->block_map);
    out->map_width = e->block_width;
    out->map_height = e->block_height;
    for (int y = 0; y < e->block_height; ++y)
        memcpy(out->block_map[y], e->block_orientations[y], (size_t)e->block_width);
    // 8. Singular block candidates; the grids are no longer needed.
    find_singular_blocks(e->block_width, e->block_height, e->block_orientations, candidates);
    image_free(e->block_orientations, e->block_height);
    image_free(e->block_incoherence, e->block_height);
    e->block_orientations = e->block_incoherence = nullptr;
    // 9. Pixel orientations into the direction image; work := incoherence.
    if ((r = orientation_field(w, h, work, direction, ctx->orientation_radius,
                               ctx->orientation_quality_radius, ctx->pixel_orientation_level,
                               ctx->orientation_squared)) != ALG_OK)
        return r;
    // 10. Singular points of the template.
    refine_singular_points(w, h, direction, candidates, singular);
    // 11. The fingerprint area and the image quality value.
    int quality =
        mask_low_quality(w, h, direction, work, singular, ctx->low_quality_radius, ctx->low_quality_level);
    if (quality < 0)
        return quality;
    // 12. Optionally grow the area.
    if (ctx->smooth_mask && (r = smooth_foreground_mask(w, h, direction, MASK_GROWTH)) != ALG_OK)
        return r;
    // 13. Optionally keep outside only what reaches the image border.
    if (ctx->fill_background) {
        image_copy(w, h, direction, work);
        fill_background(w, h, work);
        take_filled_mask(w, h, direction, work);
    }
    // 14. Smooth the input along the ridges.
    if ((r = oriented_smoothing(w, h, rows, direction)) != ALG_OK)
        return r;
    // 15. Binarise the input.
    if ((r = first_binarization(w, h, rows, work, direction, ctx)) != ALG_OK)
        return r;
    // 16. Optional enhancement of the binary image, binarised again.
    if (ctx->gradient_smoothing_passes + ctx->estimate_base + ctx->estimate_span != 0) {
        if (ctx->gradient_smoothing_passes &&
            (r = oriented_smooth_by_gradient(w, h, rows, ctx->gradient_half_window,
                                             ctx->gradient_smoothing_passes)) != ALG_OK)
            return r;
        if (ctx->estimate_base + ctx->estimate_span != 0) {
            if ((r = estimate_direction_and_level(
                     w, h, rows, direction, work, singular, ctx->estimate_half_window, ctx->estimate_high,
                     ctx->estimate_low, ctx->estimate_base, ctx->estimate_span)) != ALG_OK ||
                (r = oriented_smooth_by_level(w, h, rows, direction, work)) != ALG_OK)
                return r;
        }
        if ((r = binarize(w, h, rows, work, ctx)) != ALG_OK)
            return r;
    }
    // 17. Clean the binary image.
    if ((r = binarize3x3(w, h, rows)) != ALG_OK)
        return r;
    // 18. Work := the binary image without the mask.
    image_copy(w, h, rows, work);
    // 19. The caller's rows: white outside the fingerprint area.
    apply_mask_to_image(w, h, rows, direction);
    // 20. Ridge density of the area.
    out->density = (uint8_t)ridge_density(w, h, work, direction);
    // 21. Thin the binary image to the skeleton.
    if ((r = thin_ridges(w, h, work, ctx->thinning_passes)) != ALG_OK)
        return r;
    // 22. Join facing ridge endings.
    bridge_ridge_gaps(w, h, work, direction);
    // 23. Clean small loops and bridges at bifurcations.
    repair_bifurcations(w, h, work, direction);
    // 24. Minutiae, marks included.
    detect_minutiae(w, h, work, direction, out);
    // 25. Mark the false ones.
    int contrast_test = e->input_copy && quality <= CONTRAST_TEST_QUALITY_MAX;
    if ((r = filter_minutiae(w, h, e->input_copy, direction, out, ctx->facing_pair_test, contrast_test)) !=
        ALG_OK)
        return r;
    // 26. Drop every marked minutia.
    compact_minutiae(out);
    return quality;
}

// The extraction proper, on valid sizes and a context: ALG_OK when the
// image quality value is below the context's limit (10000), else
// ALG_ERR_IMAGE_REJECTED with the template filled all the same; or
// ALG_ERR_NO_MEMORY, with no minutiae, singular points or block map.
static int extract_features(int width, int height, AlgImage rows, AlgTemplate *out, const AlgContext *ctx)
{
    Extraction e = {};
    e.width = width;
    e.height = height;
    int quality = ALG_ERR_NO_MEMORY;

    // 1. Working images; the input copy only for the contrast test.
    e.work = image_alloc(width, height);
    e.direction = image_alloc(width, height);
    if (ctx->keep_input_copy) {
        e.input_copy = image_alloc(width, height);
        if (e.input_copy)
            image_copy(width, height, rows, e.input_copy);
    }
    // 2. to 26.
    if (e.work && e.direction && (e.input_copy || !ctx->keep_input_copy))
        quality = run_stages(&e, rows, out, ctx);
    // 27. Release the working storage.
    release(&e);
    // 28. The verdict; a failed extraction leaves no features behind.
    if (quality < 0) {
        out->minutia_count = 0;
        out->singular_count = 0;
        out->map_width = out->map_height = 0;
        memset(out->block_map, ALG_BLOCK_NONE, sizeof out->block_map);
        return quality;
    }
    return quality < ctx->quality_limit ? ALG_OK : ALG_ERR_IMAGE_REJECTED;
}

// Context, resolution and size, in that order, before any work.
static int check_request(int width, int height, int dpi, AlgContext **ctx)
{
    *ctx = resolve_context(*ctx);
    if (!*ctx)
        return ALG_ERR_NO_CONTEXT;
    if (dpi < DPI_MIN || dpi > DPI_MAX)
        return ALG_ERR_BAD_DPI;
    if (width < SIDE_MIN || width > SIDE_MAX || height < SIDE_MIN || height > SIDE_MAX)
        return ALG_ERR_BAD_SIZE;
    return ALG_OK;
}

static bool rows_present(int height, uint8_t **rows)
{
    if (!rows)
        return false;
    for (int y = 0; y < height; ++y)
        if (!rows[y])
            return false;
    return true;
}

int alg_extract(int width, int height, uint8_t **rows, int dpi, AlgTemplate *out, AlgContext *ctx)
{
    int result = check_request(width, height, dpi, &ctx);
    if (result == ALG_OK && (!out || !rows_present(height, rows)))
        result = ALG_ERR_NULL_ARG;
    if (result == ALG_OK)
        result = extract_features(width, height, rows, out, ctx);
    return result;
}

int ExtractAlgTemplate(int width, int height, TImagePoints &rows, int dpi, AlgTemplate *out, AlgContext *ctx)
{
    if (!out)
        return ALG_ERR_NULL_ARG;
    memset(out->block_map, ALG_BLOCK_NONE, sizeof out->block_map);
    int result = check_request(width, height, dpi, &ctx);
    // The image must hold the rows and columns it is said to have.
    if (result == ALG_OK && (rows.Height() < height || rows.Width() < width))
        result = ALG_ERR_BAD_SIZE;
    if (result == ALG_OK)
        result = extract_features(width, height, rows.RowTable(), out, ctx);
    return result;
}
