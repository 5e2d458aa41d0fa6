/*
 * The extraction stages: plain functions with width and height first, then
 * the images as tables of rows, then radii, levels and thresholds. They
 * check no argument and rely on the pipeline's image sizes (16 to 2048
 * pixels a side); the pipeline validates at its entry point.
 */
#ifndef EXTRACT_STAGES_H
#define EXTRACT_STAGES_H

#include "core/alg_internal.h"

/* ---- enhancement, binarisation, oriented smoothing ---- */
/*
 * Clipped window of radius r around a pixel: the (2r + 1)-square centred on
 * it, cut to the image; its clipped mean is the window's sum divided by the
 * number of its pixels, truncating. Every mean below is taken over the
 * values the image had when the stage began. Stages that return int give
 * ALG_OK, or ALG_ERR_NO_MEMORY with every image untouched when their row
 * buffers cannot be had.
 */

/* Block grid (binarize.cpp): blocks of 16 x 16 pixels; the pixels beyond
 * the last whole block in each direction belong to no block. */
void pixel_to_block(int width, int height, int *block_width, int *block_height);

/* Means and contrast (enhance.cpp). In place: every pixel becomes the
 * clipped mean of radius 1 (mean3x3) or radius (box_mean). */
int mean3x3(int width, int height, AlgImage image);
int box_mean(int width, int height, AlgImage image, int radius);

/* Stretches each pixel of image between its local mean (from box_mean, in
 * mean_image) minus and plus the clipped mean, over the window of radius,
 * of |mean - value| of every window pixel. image is only read; the result
 * replaces mean_image. */
int contrast_stretch(int width, int height, AlgImage image, AlgImage mean_image, int radius);

/* Binarisations (binarize.cpp): 255 where the input value is at least the
 * local threshold, else 0. */
/* In place, against the clipped mean of radius. */
int binarize_local_mean(int width, int height, AlgImage image, int radius);
/* Against (a1 + a2) / 2 of the clipped means of radius1 and radius2; image
 * is only read, out receives the binary image. Each mean is computed on its
 * own, so any order of the two radii gives correct means. */
int binarize_two_scale(int width, int height, AlgImage image, AlgImage out, int radius1, int radius2);
/* In place, against the clipped mean of the radius the density map gives:
 * radius1 where density >= high, radius2 where low <= density <= high - 1,
 * radius3 where density <= low - 1 (radius3 wins where bands overlap). Any
 * order of the radii gives correct means. */
int binarize_adaptive(int width, int height, AlgImage image, AlgImage density, int high, int low, int radius1,
                      int radius2, int radius3);
/* The clipped means of three radii over an image, one byte image each, so
 * that binarisations of the same image against them share one pass. */
struct LocalMeans {
    AlgImage mean[3];
    int height;
};
/* Fills means for radius1..3 of image (only read), taking its images;
 * ALG_OK, or ALG_ERR_NO_MEMORY with nothing taken. local_means_free gives
 * them back (also after a failure). */
int local_means_make(int width, int height, AlgImage image, int radius1, int radius2, int radius3,
                     LocalMeans *means);
void local_means_free(LocalMeans *means);
/* binarize_two_scale of image against the means of indexes first and
 * second of means, made from the same image. */
void binarize_two_scale_from_means(int width, int height, AlgImage image, AlgImage out,
                                   const LocalMeans *means, int first, int second);
/* binarize_adaptive of image against means (radius1..3 in that order),
 * made from the same image. */
void binarize_adaptive_from_means(int width, int height, AlgImage image, AlgImage density, int high, int low,
                                  const LocalMeans *means);
/* In place: 3 x 3 majority of a binary image (an interior pixel becomes 255
 * when its 3 x 3 sum is at least 1152), the frame set to 255. */
int binarize3x3(int width, int height, AlgImage image);

/* Local ridge density 0..255 written over the binary image: ridge-edge
 * pixels per in-area pixel in the clipped window of radius, weighted by the
 * pixel's orientation (direction image, bit 0x80 set outside the area). */
int ridge_quality_map(int width, int height, AlgImage binary, AlgImage direction, int radius);

/* Ridge density 0..255 of the whole print: border pixels of the binary
 * image per interior in-area pixel; 0 when no pixel is in the area. */
int ridge_density(int width, int height, AlgImage binary, AlgImage direction);

/* Oriented smoothing (oriented_smoothing.cpp). Each smoothed pixel becomes
 * the weighted mean of the 11-pixel bar through it along its orientation
 * (the oriented kernel, cut to the image), or its 3 x 3 clipped mean where
 * the orientation is undefined (127; any value above 119 is taken so);
 * every pass reads the values of its start. */
enum {
    KERNEL_ORIENTATIONS = 120,
    KERNEL_MAX_TAPS = 18,
    KERNEL_TOTAL_WEIGHT = 112211 /* centre plus twice the taps, every orientation */
};
extern const int32_t kernel_centre_weight[KERNEL_ORIENTATIONS];
extern const int32_t kernel_tap_count[KERNEL_ORIENTATIONS];
extern const int32_t kernel_tap_dy[KERNEL_ORIENTATIONS][KERNEL_MAX_TAPS];
extern const int32_t kernel_tap_dx[KERNEL_ORIENTATIONS][KERNEL_MAX_TAPS];
extern const int32_t kernel_tap_weight[KERNEL_ORIENTATIONS][KERNEL_MAX_TAPS];

/* One pass along the low 7 bits of each pixel's direction byte. */
int oriented_smoothing(int width, int height, AlgImage image, AlgImage direction);

/* passes passes; each estimates every pixel's orientation from the pass's
 * input over the clipped window of half_window and smooths along it. */
int oriented_smooth_by_gradient(int width, int height, AlgImage image, int half_window, int passes);

/* Smoothing level of an incoherence: base plus the steps of high - low that
 * span x (min(incoherence, high) - low) reaches from half a step; just base
 * when high is not above low; clamped to 0..7. */
int smoothing_level(int incoherence, int high, int low, int base, int span);

/* image is only read. Writes each pixel's orientation over the window of
 * half_window into bits 0..6 of its direction byte (bit 0x80 kept) and its
 * smoothing_level into the low 3 bits of its level byte (upper 5 bits
 * kept); outside pixels and pixels closer than 16 to a singular point get
 * level 0. */
typedef struct SingularPoints SingularPoints; /* defined with the singular points */
int estimate_direction_and_level(int width, int height, AlgImage image, AlgImage direction, AlgImage level,
                                 SingularPoints singular, int half_window, int high, int low, int base,
                                 int span);

/* Passes until no level is left: each smooths every pixel of non-zero level
 * along its direction byte and lowers its level by 1 (upper 5 bits kept). */
int oriented_smooth_by_level(int width, int height, AlgImage image, AlgImage direction, AlgImage level);
/* (end of enhancement section) */

/* ---- orientation field, quality mask, singular points ---- */
/*
 * Orientations are 0..119 over a half turn (1.5-degree steps, from +x
 * towards +y, rows growing downwards), 127 undefined. A direction-image byte
 * holds the orientation in bits 0..6 and sets bit 7 outside the print.
 * Incoherence is 0..255: 0 for clean parallel ridges, 255 for no usable
 * orientation. Block grids are row tables of block_width x block_height
 * bytes. Stages that need scratch memory return ALG_OK, or
 * ALG_ERR_NO_MEMORY with their outputs untouched.
 */
enum {
    ORIENTATION_UNDEFINED = 127,
    ORIENTATION_OUTSIDE = 0x80, /* direction-image bit: outside the print */
    BLOCK_EXCLUDED = 255        /* block-grid value set by mask_sparse */
};

/* The four-direction scheme on the scaled difference sums d[0..3] (along
 * 0, 30, 60, 90): the orientation, and the incoherence forced to 255 when
 * the largest sum is at most floor (floor < 0: no contrast floor). */
void four_direction_scheme(const int64_t d[4], int64_t floor, int *orientation, int *incoherence);

/* Orientation and incoherence of every 16 x 16 block, each from the sums
 * of its clipped 3 x 3 block neighbourhood; the image is only read. */
int block_orientation(int width, int height, AlgImage image, int block_width, int block_height,
                      AlgImage block_orientations, AlgImage block_incoherence, int level);

/* Blocks with fewer than 5 blocks of incoherence below level in their
 * clipped 3 x 3 neighbourhood get orientation BLOCK_EXCLUDED. */
void mask_sparse(int block_width, int block_height, AlgImage block_orientations, AlgImage block_incoherence,
                 int level);

/* The per-pixel orientation field: orientation bits into the direction
 * image, incoherence over the image (pixel_orientation when the radii agree
 * in mode 0, else pixel_orientation_sq then orientation_quality, each with
 * a ring sized by its own radius). When the second of two passes runs out
 * of memory the orientation bits are already written. */
int orientation_field(int width, int height, AlgImage image, AlgImage direction, int radius1, int radius2,
                      int level, int mode);
int pixel_orientation(int width, int height, AlgImage image, AlgImage direction, int radius, int level);
/* Orientation only (image only read); mode not 0 sums squared differences. */
int pixel_orientation_sq(int width, int height, AlgImage image, AlgImage direction, int radius, int mode);
/* Incoherence only, written over the image. */
int orientation_quality(int width, int height, AlgImage image, int radius, int level);

/* Spread of the orientations in the 5 x 5 square around (column, row);
 * 0 when that pixel is undefined. The square must lie inside the image. */
int orientation_variance5(AlgImage direction, int row, int column);

/*
 * A list of singular points: a count, then x, y, direction and kind of
 * each entry (at most ALG_MAX_SINGULAR). SingularPoints is a view that can
 * point at a SingularList of its own or at the singular-point block of an
 * AlgTemplate, so the stages read and write either in place.
 */
typedef struct SingularList {
    int32_t count;
    int32_t x[ALG_MAX_SINGULAR];
    int32_t y[ALG_MAX_SINGULAR];
    int32_t dir[ALG_MAX_SINGULAR];
    int32_t kind[ALG_MAX_SINGULAR];
} SingularList;

typedef struct SingularPoints {
    int32_t *count;
    int32_t *x;
    int32_t *y;
    int32_t *dir;
    int32_t *kind;
} SingularPoints;

static inline SingularPoints singular_points_of_list(SingularList *list)
{
    SingularPoints p = {&list->count, list->x, list->y, list->dir, list->kind};
    return p;
}

static inline SingularPoints singular_points_of_template(AlgTemplate *t)
{
    SingularPoints p = {&t->singular_count, t->singular_x, t->singular_y, t->singular_dir, t->singular_kind};
    return p;
}

/* Sets ORIENTATION_OUTSIDE where at most half the (full-area) window of the
 * radius has incoherence below level, sparing pixels closer than 16 to a
 * singular point. Gives the image quality value: the mean incoherence of
 * the pixels kept, 255 when none is kept (lower is better); or
 * ALG_ERR_NO_MEMORY. */
int mask_low_quality(int width, int height, AlgImage direction, AlgImage incoherence, SingularPoints singular,
                     int radius, int level);

/* In place on a copy of the direction image: 255 for outside pixels
 * 4-connected through outside pixels to the image frame, 0 elsewhere. A
 * flood fill with a queue of width x height entries; without memory for
 * it, repeated sweeps give the same result more slowly. */
void fill_background(int width, int height, AlgImage image);

/* Poincare index, in half turns, of a ring of count orientations; 0 when a
 * step is exactly a quarter turn. */
int poincare_index(int count, const uint8_t *ring);

/* Candidate blocks (x, y = block column, row; direction -1; kind = ring
 * index) from the block orientation grid; at most ALG_MAX_SINGULAR, later
 * ones are ignored. */
void find_singular_blocks(int block_width, int block_height, AlgImage block_orientations,
                          SingularPoints candidates);

/* 1 when an entry lies at a distance strictly below radius from (x, y). */
int near_singular_point(SingularPoints list, int y, int x, int radius);

/* Direction 0..239 of the singular point at pixel (x, y), from the ray of a
 * radius-40 circle that best follows the direction image. */
int singular_point_direction(int width, int height, AlgImage direction, int y, int x);

/* Groups the candidates, places each group on its most disturbed pixel and
 * writes the points (pixels, direction, kind) to output; candidate kinds
 * become 0. */
void refine_singular_points(int width, int height, AlgImage direction, SingularPoints candidates,
                            SingularPoints output);
/* (end of orientation section) */

/* ---- thinning, gap bridging, skeleton repair ---- */
/*
 * Skeleton image: ridge pixels 0 on 255, a table of row pointers; pixel
 * (x, y) is rows[y][x]. The stages below erase pixels temporarily (walks,
 * traces) and put them back before they return.
 */

/* Thinning (thinning.cpp). `thinning_table`[code] is 1 when a ridge pixel
 * whose neighbourhood code is `code` may be deleted; the code has bit k set
 * when neighbour k (N, NE, E, SE, S, SW, W, NW) is exactly 0. */
extern const uint8_t thinning_table[256];

/* Writes the deletable flags by their rule into table: only the entries of
 * codes with 3 to 7 bits set are written, the others are left as they are. */
void build_thinning_table(uint8_t *table);

/* Thins the binary image (ridge exactly 0) in place to one-pixel lines, in
 * at most max_passes passes of two parallel sub-passes. Returns
 * ALG_ERR_NO_MEMORY (image untouched) when its row buffers cannot be had,
 * else ALG_OK. */
int thin_ridges(int width, int height, AlgImage image, int max_passes);

/* Skeleton walks (skeleton_walk.cpp), shared with minutiae detection. */
typedef struct SkeletonPoint {
    int32_t x, y;
} SkeletonPoint;

/* Ring of (x, y) read in the order N, NE, E, SE, S, SW, W, NW, N: returns
 * the number of steps from exactly 255 to exactly 0 (the centre is not
 * looked at) and puts into *next_x, *next_y the first neighbour of value 0
 * in the step preference N, E, S, W, NE, SE, SW, NW ((x, y) when none).
 * All eight neighbours must lie inside the image. */
int ridge_ring_step(AlgImage rows, int x, int y, int *next_x, int *next_y);

/* -1 when (x, y) is not 0, else the transitions of its ring (1 ending,
 * 3 bifurcation). All eight neighbours must lie inside the image. */
int crossing_number(AlgImage rows, int y, int x);

/* The first x' in x .. end - 1 of row y (1 <= x, end <= width - 1, 1 <= y
 * <= height - 2) whose pixel is 0, whose direction byte lacks bit 0x80 (any
 * byte when direction is nil) and whose crossing number c has bit c set in
 * `wanted`; end when none. Reads the skeleton as it is at the call. */
int next_ring_candidate(AlgImage skeleton, AlgImage direction, int width, int y, int x, int end,
                        unsigned wanted);

/* 1 when a ridge pixel lies on the stepped line strictly between the two
 * points (or when they coincide), else 0. */
int segment_meets_ridge(int x0, int y0, int x1, int y1, AlgImage rows);

/* Follows a skeleton line from (x, y) for at most limit steps, erasing each
 * pixel it leaves and listing it in trace (room for limit points). Stops on
 * the outer frame, or where the ring does not have exactly one transition.
 * Returns the number of erased pixels; *stop_x, *stop_y receive the
 * position where it stopped. The caller redraws the trace. */
int walk_ridge(AlgImage skeleton, int width, int height, int x, int y, int limit, SkeletonPoint *trace,
               int *stop_x, int *stop_y);

/* Sets the listed pixels to 0 (ridge). */
void redraw_points(AlgImage skeleton, const SkeletonPoint *points, int count);

/* Gap bridging (gap_bridging.cpp): joins facing ridge endings inside the
 * foreground by straight lines. */
void bridge_ridge_gaps(int width, int height, AlgImage skeleton, AlgImage direction);

/* Skeleton repair (skeleton_repair.cpp, branch_trace.cpp). */
enum { BRANCH_POINTS = 30 };

/* End kinds of a traced branch. */
enum {
    BRANCH_END_MARGIN = 0,   /* stopped 2 pixels from the image edge: treated like an ending */
    BRANCH_END_ENDING = 0,   /* reached a ridge ending */
    BRANCH_END_FULL = 1,     /* ran all its steps */
    BRANCH_END_JUNCTION = 2, /* reached a junction, or the last pixel of an earlier branch */
    BRANCH_END_CROSSING = -1 /* reached a pixel with three or more ways on */
};

typedef struct BranchTrace {
    int32_t start_x, start_y;
    struct {
        int32_t point_x[BRANCH_POINTS], point_y[BRANCH_POINTS]; /* point 0 is the start */
        int32_t point_count;
        int32_t end_kind;
        int32_t branch_dir; /* start to last point, 0..239 */
    } branch[3];
    int32_t angle01, angle12, angle02; /* 255 each with fewer than three branches */
    int32_t branch_count;
} BranchTrace;

/* Traces up to three branches of 30 points from (x, y). keep 1 redraws
 * every recorded pixel afterwards (the skeleton is as before), keep 0
 * leaves them erased. */
void trace_branches(AlgImage skeleton, int width, int height, int x, int y, BranchTrace *trace, int keep);

/* 1 (straight pass with a side branch at about a right angle), 2 (wider
 * fork) or -1, from the three angles of a trace with three branches. */
int classify_branch_angles(const BranchTrace *trace);

/* Sets the stepped straight line from (x0, y0) to (x1, y1), both ends
 * included, to 0; equal ends draw nothing. */
void draw_ridge_line(int x0, int y0, int x1, int y1, AlgImage skeleton);

/* Removes a small loop, triangle or bridge at the bifurcation (x, y), or
 * leaves the skeleton as it was. (x, y) must lie 21 pixels inside. */
void repair_bifurcation(int width, int height, AlgImage skeleton, int x, int y);

/* Sweeps the foreground 21 pixels inside the edges with repair_bifurcation. */
void repair_bifurcations(int width, int height, AlgImage skeleton, AlgImage direction);
/* (end of skeleton section) */

/* ---- minutiae detection and filtering ---- */
/*
 * Minutiae are the minutia arrays of the AlgTemplate being extracted. A
 * negative direction marks a minutia for removal: -20 and -666 from
 * detection, -15, -45, -25 and -1 from filtering; compact_minutiae drops
 * them all.
 */

/* Detection (minutiae_detect.cpp). Scans the skeleton 2 pixels inside the
 * edges, skipping pixels outside the foreground, and stores ridge endings
 * (type 0) and bifurcations (type 1) in scan order, at most 1024, marked
 * ones included. The count is reset first; the skeleton is left as it was. */
void detect_minutiae(int width, int height, AlgImage skeleton, AlgImage direction, AlgTemplate *minutiae);

/* Direction of the ending at (x, y): toward the pixel 20 steps along its
 * ridge, or -20 when the ridge is shorter. */
int trace_ending_direction(int width, int height, AlgImage skeleton, int y, int x);

/* Direction of the bifurcation at (x, y) from its three branches: -666 when
 * a branch is shorter than 10 steps, -20 when two branches coincide or all
 * three spread too little. */
int trace_bifurcation_direction(int width, int height, AlgImage skeleton, int y, int x);

/* The rule that turns three branch directions into the bifurcation's: the
 * circular mean of the closest pair, or -20. */
int bifurcation_direction_from_branches(int b0, int b1, int b2);

/* Mean orientation difference 0..255 between (x, y) and the defined pixels
 * of its (2r + 1)-square window; 0 when (x, y) itself is undefined. */
int orientation_deviation(int width, int height, AlgImage direction, int y, int x, int r);

/* Filtering (minutiae_filter.cpp). Marks clusters (always), facing pairs
 * (pair_test), minutiae near the image edge or the outside area (always)
 * and, with contrast_test, minutiae with weak ridge contrast in the grey
 * image (which must then be given). The list must be in detection order.
 * Returns ALG_OK, or ALG_ERR_NO_MEMORY when the contrast test's two window
 * images cannot be had (the earlier tests' marks are written then). */
int filter_minutiae(int width, int height, AlgImage grey, AlgImage direction, AlgTemplate *minutiae,
                    int pair_test, int contrast_test);

/* 3 x 3 mean of a small w x h image with replicated borders, in place;
 * the scratch image (same size) is left zero. */
void mean3x3_window(AlgImage image, AlgImage scratch, int w, int h);

/* 1 when the n x n window has too little contrast across its rows, else 0;
 * the scratch image (same size) is overwritten. */
int window_contrast_is_low(AlgImage window, AlgImage scratch, int n);

/* Drops every minutia with a negative direction, keeping the order of the
 * others (minutiae_filter.cpp). */
void compact_minutiae(AlgTemplate *minutiae);

/* The fingerprint area of the pipeline (foreground_mask.cpp). */

/* Grows the fingerprint area (bit 0x80 clear) of the direction image by r
 * pixels in every direction; bits 0..6 are kept. Returns ALG_OK, or
 * ALG_ERR_NO_MEMORY with the image untouched. */
int smooth_foreground_mask(int width, int height, AlgImage direction, int r);

/* Sets every pixel outside the fingerprint area to 255. */
void apply_mask_to_image(int width, int height, AlgImage image, AlgImage direction);
/* (end of minutiae section) */

#endif /* EXTRACT_STAGES_H */
