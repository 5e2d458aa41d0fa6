// The extraction stage by stage (see extraction_trace.h). The order and the
// parameters are those of the library's driver (extraction/extract.cpp);
// extraction_trace_test holds the traced template and rows equal to
// alg_extract's.
#include "extraction_trace.h"

#include "context_holder.h"
#include "extraction/extract_stages.h"

#include <cstring>
#include <memory>

namespace xq::test
{

namespace
{

// The stages' working images, released together.
struct Images {
    int width, height;
    AlgImage rows = nullptr, work = nullptr, direction = nullptr, input_copy = nullptr;
    AlgImage block_orientations = nullptr, block_incoherence = nullptr;
    int block_width = 0, block_height = 0;
    Images(int w, int h) : width(w), height(h) {}
    ~Images()
    {
        image_free(rows, height);
        image_free(work, height);
        image_free(direction, height);
        image_free(input_copy, height);
        image_free(block_orientations, block_height);
        image_free(block_incoherence, block_height);
    }
    Images(const Images &) = delete;
    Images &operator=(const Images &) = delete;
};

// Packs the separate image rows into one buffer without gaps. The pixels are copied, since the
// stages go on overwriting the same few images in place.
GreyImage snapshot(int width, int height, AlgImage image)
{
    GreyImage g;
    g.width = width;
    g.height = height;
    g.pixels.resize((size_t)width * height);
    for (int y = 0; y < height; ++y)
        std::memcpy(g.pixels.data() + (size_t)y * width, image[y], (size_t)width);
    return g;
}

int32_t param(AlgContext *ctx, int code)
{
    int32_t v = 0;
    alg_get_param(code, &v, ctx);
    return v;
}

// The raw extractor parameters the driver reads.
struct Settings {
    int quality_limit, two_scale, radius1, radius2, radius3, density_high, density_low;
    int pixel_level, block_level, low_quality_level, sparse_level;
    int gradient_passes, estimate_high, estimate_low, estimate_base, estimate_span;
    int thinning_passes, pair_test, keep_copy;
    int stretch_mean_radius, stretch_radius, quality_map_radius, quality_mean_radius;
    int orientation_radius, gradient_half_window, estimate_half_window, orientation_quality_radius;
    int squared, fill, smooth_mask, third_mean, low_quality_radius;
    explicit Settings(AlgContext *c)
        : quality_limit(param(c, 10000)), two_scale(param(c, 10001)), radius1(param(c, 10003)),
          radius2(param(c, 10004)), radius3(param(c, 10005)), density_high(param(c, 10006)),
          density_low(param(c, 10007)), pixel_level(param(c, 10008)), block_level(param(c, 10009)),
          low_quality_level(param(c, 10010)), sparse_level(param(c, 10011)), gradient_passes(param(c, 10012)),
          estimate_high(param(c, 10013)), estimate_low(param(c, 10014)), estimate_base(param(c, 10015)),
          estimate_span(param(c, 10016)), thinning_passes(param(c, 10017)), pair_test(param(c, 10018)),
          keep_copy(param(c, 10019)), stretch_mean_radius(param(c, 10026)), stretch_radius(param(c, 10027)),
          quality_map_radius(param(c, 10028)), quality_mean_radius(param(c, 10029)),
          orientation_radius(param(c, 10030)), gradient_half_window(param(c, 10031)),
          estimate_half_window(param(c, 10032)), orientation_quality_radius(param(c, 10033)),
          squared(param(c, 10034)), fill(param(c, 10035)), smooth_mask(param(c, 10036)),
          third_mean(param(c, 10037)), low_quality_radius(param(c, 10038))
    {
    }
};

// The last binarisation, run once and again after the optional enhancement.
int binarize(const Settings &s, Images &im)
{
    if (!s.two_scale)
        return binarize_local_mean(im.width, im.height, im.rows, s.radius2);
    // Takes work as it stands: on the first call that is the averaged ridge quality map run has
    // just made there.
    return binarize_adaptive(im.width, im.height, im.rows, im.work, s.density_high, s.density_low, s.radius1,
                             s.radius2, s.radius3);
}

// Takes im through the stages, writing the template to out and copies of the intermediate images
// to t. A failing stage ends the run with its code, and t keeps what was recorded up to then. out
// is the result member of t, so detected and filtered have to be copied from it before later steps
// change it.
int run(const Settings &s, Images &im, AlgTemplate *out, ExtractionTrace *t)
{
    const int w = im.width, h = im.height;
    // These are the same row pointers as in im, so binarize, which takes im, sees what the stages
    // did here.
    AlgImage rows = im.rows, work = im.work, direction = im.direction;
    SingularPoints singular = singular_points_of_template(out);
    SingularList candidate_store;
    candidate_store.count = 0;
    SingularPoints candidates = singular_points_of_list(&candidate_store);
    int r;

    if ((r = mean3x3(w, h, rows)) != ALG_OK)
        return r;
    // work becomes the local mean that contrast_stretch needs beside rows, and then receives the
    // stretched image. rows keeps its once-smoothed grey values for the oriented smoothing further
    // down.
    image_copy(w, h, rows, work);
    if ((r = box_mean(w, h, work, s.stretch_mean_radius)) != ALG_OK ||
        (r = contrast_stretch(w, h, rows, work, s.stretch_radius)) != ALG_OK)
        return r;
    if ((r = mean3x3(w, h, work)) != ALG_OK || (r = mean3x3(w, h, work)) != ALG_OK)
        return r;
    if (s.third_mean && (r = mean3x3(w, h, work)) != ALG_OK)
        return r;
    t->stretched = snapshot(w, h, work);

    // The sizes go into im before the allocations, so that the destructor has the right height
    // even if only one of the two succeeds.
    pixel_to_block(w, h, &im.block_width, &im.block_height);
    im.block_orientations = image_alloc(im.block_width, im.block_height);
    im.block_incoherence = image_alloc(im.block_width, im.block_height);
    if (!im.block_orientations || !im.block_incoherence)
        return ALG_ERR_NO_MEMORY;
    if ((r = block_orientation(w, h, work, im.block_width, im.block_height, im.block_orientations,
                               im.block_incoherence, s.block_level)) != ALG_OK)
        return r;
    // Comes before the copies and the singular search, so the trace, the template's map and the
    // candidates all rest on the same exclusions.
    mask_sparse(im.block_width, im.block_height, im.block_orientations, im.block_incoherence, s.sparse_level);
    t->block_width = im.block_width;
    t->block_height = im.block_height;
    t->block_orientation = snapshot(im.block_width, im.block_height, im.block_orientations).pixels;
    std::memset(out->block_map, ALG_BLOCK_NONE, sizeof out->block_map);
    out->map_width = im.block_width;
    out->map_height = im.block_height;
    // Copied row by row because block_map has rows of a fixed length; cells beyond the image's
    // blocks keep ALG_BLOCK_NONE.
    for (int y = 0; y < im.block_height; ++y)
        std::memcpy(out->block_map[y], im.block_orientations[y], (size_t)im.block_width);
    find_singular_blocks(im.block_width, im.block_height, im.block_orientations, candidates);
    for (int k = 0; k < candidate_store.count; ++k)
        t->candidates.push_back({candidate_store.x[k], candidate_store.y[k], candidate_store.kind[k]});

    // work goes in as the stretched image and comes back as the incoherence map, which is why the
    // stretched image was recorded earlier.
    if ((r = orientation_field(w, h, work, direction, s.orientation_radius, s.orientation_quality_radius,
                               s.pixel_level, s.squared)) != ALG_OK)
        return r;
    t->incoherence = snapshot(w, h, work);
    refine_singular_points(w, h, direction, candidates, singular);
    // The return value serves two ends: negative is an error code, otherwise it is the quality.
    int quality =
        mask_low_quality(w, h, direction, work, singular, s.low_quality_radius, s.low_quality_level);
    if (quality < 0)
        return quality;
    if (s.smooth_mask && (r = smooth_foreground_mask(w, h, direction, 5)) != ALG_OK)
        return r;
    // The filling runs on a copy in work, and only its mask bit is taken over; the seven
    // orientation bits of direction stay. A pixel at 168 (0x80 + 40) whose copy comes back without
    // the top bit becomes 40, so it joins the foreground with its own orientation. The incoherence
    // in work is overwritten here, after it was recorded and used for the masking.
    if (s.fill) {
        image_copy(w, h, direction, work);
        fill_background(w, h, work);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                direction[y][x] = (uint8_t)((direction[y][x] & 0x7f) | (work[y][x] & 0x80));
    }
    t->quality = quality;
    t->direction = snapshot(w, h, direction).pixels;

    if ((r = oriented_smoothing(w, h, rows, direction)) != ALG_OK)
        return r;
    t->enhanced = snapshot(w, h, rows);
    // Prepares work for the adaptive binarisation. The calls are chained with ||, so they run in
    // this order and stop at the first failure; with two_scale at 0 none runs.
    if (s.two_scale && ((r = binarize_two_scale(w, h, rows, work, s.radius1, s.radius3)) != ALG_OK ||
                        (r = ridge_quality_map(w, h, work, direction, s.quality_map_radius)) != ALG_OK ||
                        (r = box_mean(w, h, work, s.quality_mean_radius)) != ALG_OK))
        return r;
    if ((r = binarize(s, im)) != ALG_OK)
        return r;
    // With all three at 0, rows stays as first binarised and the second binarisation is skipped as
    // well.
    if (s.gradient_passes + s.estimate_base + s.estimate_span != 0) {
        if (s.gradient_passes && (r = oriented_smooth_by_gradient(w, h, rows, s.gradient_half_window,
                                                                  s.gradient_passes)) != ALG_OK)
            return r;
        // Both calls share direction and work; the estimate has to run first, since the smoothing
        // uses what it leaves there.
        if (s.estimate_base + s.estimate_span != 0 &&
            ((r = estimate_direction_and_level(w, h, rows, direction, work, singular, s.estimate_half_window,
                                               s.estimate_high, s.estimate_low, s.estimate_base,
                                               s.estimate_span)) != ALG_OK ||
             (r = oriented_smooth_by_level(w, h, rows, direction, work)) != ALG_OK))
            return r;
        if ((r = binarize(s, im)) != ALG_OK)
            return r;
    }
    if ((r = binarize3x3(w, h, rows)) != ALG_OK)
        return r;
    t->binary = snapshot(w, h, rows);
    // Copied before the mask is applied: the skeleton is made from the unmasked ridges, while rows
    // becomes the masked output.
    image_copy(w, h, rows, work);
    apply_mask_to_image(w, h, rows, direction);
    out->density = (uint8_t)ridge_density(w, h, work, direction);
    if ((r = thin_ridges(w, h, work, s.thinning_passes)) != ALG_OK)
        return r;
    t->skeleton_thinned = snapshot(w, h, work);
    bridge_ridge_gaps(w, h, work, direction);
    t->skeleton_bridged = snapshot(w, h, work);
    repair_bifurcations(w, h, work, direction);
    t->skeleton_repaired = snapshot(w, h, work);
    detect_minutiae(w, h, work, direction, out);
    t->detected = *out;
    // The contrast test needs the kept input, so without keep_copy it is off; it is also off for
    // quality 96 and worse.
    int contrast_test = im.input_copy && quality <= 95;
    if ((r = filter_minutiae(w, h, im.input_copy, direction, out, s.pair_test, contrast_test)) != ALG_OK)
        return r;
    t->filtered = *out;
    compact_minutiae(out);
    t->output = snapshot(w, h, rows);
    // The comparison is strict: with a limit of 80, quality 79 passes and 80 is rejected. The
    // template and the trace are complete in both cases.
    return quality < s.quality_limit ? ALG_OK : ALG_ERR_IMAGE_REJECTED;
}

} // namespace

int trace_extraction(const GreyImage &image, AlgContext *ctx, ExtractionTrace *trace)
{
    *trace = ExtractionTrace();
    trace->width = image.width;
    trace->height = image.height;
    trace->input = image;
    std::memset(&trace->result, 0, sizeof trace->result);
    // Set here too, so that a return before any stage still leaves an empty template.
    std::memset(trace->result.block_map, ALG_BLOCK_NONE, sizeof trace->result.block_map);
    Context own;
    if (!ctx) {
        own = make_context();
        ctx = own.get();
    }
    if (!ctx)
        return trace->status = ALG_ERR_NO_MEMORY;
    // The pixel count is checked against the size because the row copies below read width x height
    // bytes from the buffer.
    if (image.width < 16 || image.width > 2048 || image.height < 16 || image.height > 2048 ||
        image.pixels.size() != (size_t)image.width * image.height)
        return trace->status = ALG_ERR_BAD_SIZE;
    const Settings s(ctx);
    Images im(image.width, image.height);
    im.rows = image_alloc(image.width, image.height);
    im.work = image_alloc(image.width, image.height);
    im.direction = image_alloc(image.width, image.height);
    if (!im.rows || !im.work || !im.direction)
        return trace->status = ALG_ERR_NO_MEMORY;
    for (int y = 0; y < image.height; ++y)
        std::memcpy(im.rows[y], image.pixels.data() + (size_t)y * image.width, (size_t)image.width);
    // Has to be done before run, whose first stage smooths rows in place.
    if (s.keep_copy) {
        if (!(im.input_copy = image_alloc(image.width, image.height)))
            return trace->status = ALG_ERR_NO_MEMORY;
        image_copy(image.width, image.height, im.rows, im.input_copy);
    }
    trace->status = run(s, im, &trace->result, trace);
    return trace->status;
}

} // namespace xq::test
