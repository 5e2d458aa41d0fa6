/*
 * What the files of the algorithm library share: the context record, the
 * allocation shim, row images, the geometry tables and primitives, the
 * small integer primitives (abs_diff, clamp, wrap_direction, the circular
 * folds) and the parameter routines. Private to the library: only its own
 * files and its tests (through xqalg_internal) see it.
 */
#ifndef ALG_INTERNAL_H
#define ALG_INTERNAL_H

#include "alg.h"

#include <stddef.h>
#include <stdint.h>

typedef struct AlgWorkspace AlgWorkspace;

/*
 * Settings and state of one user of the library. Fields carry the raw
 * parameter code that reads and writes them; `uint8_t` fields are clamped
 * into 0..255 when set, other ints as the parameter table says.
 */
struct AlgContext {
    /* extractor */
    uint8_t quality_limit;              /* 10000: accept while quality < it */
    int32_t two_scale_binarization;     /* 10001: flag */
    int32_t spare_10002;                /* 10002: 0..3, stored only */
    int32_t binarize_radius_1;          /* 10003 */
    int32_t binarize_radius_2;          /* 10004 */
    int32_t binarize_radius_3;          /* 10005 */
    uint8_t density_high;               /* 10006 */
    uint8_t density_low;                /* 10007 */
    uint8_t pixel_orientation_level;    /* 10008 */
    uint8_t block_contrast_level;       /* 10009 */
    uint8_t low_quality_level;          /* 10010 */
    uint8_t sparse_level;               /* 10011 */
    int32_t gradient_smoothing_passes;  /* 10012: 0 switches the stage off */
    uint8_t estimate_high;              /* 10013 */
    uint8_t estimate_low;               /* 10014 */
    int32_t estimate_base;              /* 10015 */
    int32_t estimate_span;              /* 10016 */
    int32_t thinning_passes;            /* 10017 */
    int32_t facing_pair_test;           /* 10018: flag */
    int32_t keep_input_copy;            /* 10019: flag */
    int32_t aux_mode;                   /* public 110 */
    int32_t spare_10020;                /* 10020: stored only */
    int32_t aux_flag_10021;             /* 10021: flag, written by the aux mode */
    int32_t spare_10022;                /* 10022: flag, stored only */
    int32_t spare_10023;                /* 10023: stored only */
    int32_t spare_10024;                /* 10024: flag, stored only */
    int32_t aux_flag_10025;             /* 10025: flag, written by the aux mode */
    int32_t stretch_mean_radius;        /* 10026 */
    int32_t stretch_radius;             /* 10027 */
    int32_t ridge_quality_radius;       /* 10028 */
    int32_t ridge_quality_mean_radius;  /* 10029 */
    int32_t orientation_radius;         /* 10030 */
    int32_t gradient_half_window;       /* 10031 */
    int32_t estimate_half_window;       /* 10032 */
    int32_t orientation_quality_radius; /* 10033 */
    int32_t orientation_squared;        /* 10034: flag */
    int32_t fill_background;            /* 10035: flag */
    int32_t smooth_mask;                /* 10036: flag */
    int32_t third_mean;                 /* 10037: flag */
    int32_t low_quality_radius;         /* 10038 */

    AlgWorkspace *workspace; /* made on first use by the matcher */

    /* matcher */
    int32_t length_tolerance;     /* 20000: pixels */
    int32_t angle_tolerance;      /* 20001: 240ths of a turn */
    int32_t first_pair_limit;     /* 20003: set by the search mode */
    int32_t second_pair_limit;    /* 20004: set by the search mode */
    int32_t min_pair_length;      /* 20005 */
    int32_t max_pair_length;      /* 20006 */
    int32_t core_range;           /* 20007 */
    int32_t core_divisor;         /* 20008 */
    int32_t core_margin;          /* 20009 */
    int32_t deviation_range;      /* 20010 */
    int32_t deviation_divisor;    /* 20011 */
    int32_t normalise_pair_count; /* 20012 */
    int32_t normalise_numerator;  /* 20013 */
    int32_t two_way_low;          /* 20014: set by the search mode */
    int32_t two_way_high;         /* 20015: set by the search mode */
    int32_t density_weighting;    /* 20016: flag */
    int32_t match_level;          /* public 210 */
    int32_t deviation_term;       /* 20017: flag, written by the match level */
    int32_t block_map_term;       /* 20018: flag, written by the match level */
    int32_t core_distances;       /* 20019: flag */
    int32_t one_to_one;           /* 20020: flag */
    int32_t search_mode;          /* public 220 */
    int32_t score_multiplier;     /* 20021: from the coefficient table */
    int32_t score_offset;         /* 20022: from the coefficient table */
    int32_t match_threshold;      /* public 200 */
    int32_t rotation_tolerance;   /* public 201: 0..120 */
    int32_t merge_threshold;      /* public 300 */
    int32_t profile;              /* public 1000 */
    int32_t session_open;         /* 1 while an identification session is open */
};

/* The default context for a nil argument, or nil when there is none. */
AlgContext *resolve_context(AlgContext *ctx);

/* ---- parameters (context.cpp, profiles.cpp) ---- */
int set_raw_param(int code, int32_t value, AlgContext *ctx);
int get_raw_param(int code, int32_t *out, AlgContext *ctx);
int raw_param_type(int code);
int set_aux_mode(int mode, AlgContext *ctx);
int set_match_level(int level, AlgContext *ctx);
int set_search_mode(int mode, AlgContext *ctx);
int apply_profile_preset(int profile, AlgContext *ctx);
int update_score_coefficients(AlgContext *ctx);

/* ---- start-up and shut-down hooks ---- */
int stub_true(void);
void stub_void(void);

/* ---- allocation shim (alloc.cpp) ----
 * Every block the library takes is zero-filled and comes from here, so that
 * tests can count allocations and make them fail. */
void *alg_alloc(size_t size);
void alg_free(void *block);

/* Test hooks of the shim: the number of successful allocations so far, and
 * a countdown after which allocations fail (-1: never, the default). */
long alg_alloc_count(void);
void alg_alloc_fail_after(long successes);

/* ---- row images (image.cpp) ----
 * An image of width w and height h is a table of h row pointers, each to w
 * bytes; pixel (x, y) is byte x of row y. */
typedef uint8_t **AlgImage;

/* A new zero-filled image, or nil when memory runs out. The row table and
 * the rows are one allocation (rows 16-byte aligned, at a fixed stride). */
AlgImage image_alloc(int width, int height);
void image_free(AlgImage image, int height);
void image_copy(int width, int height, AlgImage src, AlgImage dst);

/* ---- geometry (geometry.cpp, geometry_tables.cpp) ---- */
extern const int32_t sin240[240];
extern const int32_t cos240[240];
extern const uint8_t direction_table[50][50];

enum { ALG_DIST_OUT_OF_RANGE = 8193 };

/* Direction of the vector from (x1, y1) to (x2, y2), 0..239; the zero
 * vector gives 180. */
int atan2_240(int x1, int y1, int x2, int y2);

/* Length of (a, b) (or (a, b, c)) for non-negative components: the integer
 * square root rounded up to the next odd number; 8193 when out of range. */
int isqrt_dist(int a, int b);
int isqrt_dist3(int a, int b, int c);

/* ---- integer primitives ----
 * The one home of the small helpers the stages share. Directions are
 * 0..239 (a turn), orientations 0..119 (a half turn). */

/* |a - b|, for values whose difference fits in an int. */
static inline int abs_diff(int a, int b)
{
    return a > b ? a - b : b - a;
}

/* v cut to lo..hi (lo <= hi). */
static inline int clamp(int v, int lo, int hi)
{
    return v < lo ? lo : v > hi ? hi : v;
}

/* Any int as a direction 0..239 (d mod 240). */
static inline int wrap_direction(int d)
{
    if (d >= 0 && d < 240)
        return d;
    d %= 240;
    return d < 0 ? d + 240 : d;
}

/* The circular folds: a difference 0..240 of two directions taken the
 * shorter way round, 0..120, and a difference 0..120 of two orientations,
 * 0..60. Values beyond the range (an undefined orientation, 127, taken as
 * it is) fold by the same rule. */
static inline int fold_turn(int d)
{
    return d > 120 ? 240 - d : d;
}

static inline int fold_half_turn(int d)
{
    return d > 60 ? 120 - d : d;
}

/* Circular difference of two directions 0..239: 0..120. */
static inline int direction_difference(int p, int q)
{
    return fold_turn(abs_diff(p, q));
}

/* Template copy without minutia types (see alg_template_copy). */
void copy_alg_template(AlgTemplate *dst, const AlgTemplate *src);
/* The same without the block map's contents (its size is copied). */
void copy_alg_template_but_map(AlgTemplate *dst, const AlgTemplate *src);

/* ---- matcher work area (owned by the context) ---- */
void match_workspace_free(AlgWorkspace *ws);

#endif /* ALG_INTERNAL_H */
