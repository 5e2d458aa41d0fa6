/*
 * What the matcher files share (workspace, pair tables, alignment, scoring,
 * verification, identification) and what the enrollment merge builds on.
 * Never included outside the library and its tests.
 *
 * A match compares a first side (a template prepared once, with its
 * shortest pairs stored both ways) with a second side (a template prepared
 * per match, one orientation per pair) that match_score rotates and shifts
 * in place onto the first. All working storage lives in the context's
 * AlgWorkspace and is reused; lists grow by fixed steps and never shrink.
 */
#ifndef MATCH_INTERNAL_H
#define MATCH_INTERNAL_H

#include "core/alg_internal.h"

#include <stdint.h>

enum {
    MATCH_SLOT_COUNT = 3,       /* first, reverse and second */
    MATCH_BUCKETS = 240,        /* one per value of rel_a */
    MATCH_PAIR_CAPACITY = 5000, /* AlgPair records per side */
    MATCH_CANDIDATES_INITIAL = 2500,
    MATCH_CANDIDATES_STEP = 500,
    MATCH_HISTOGRAM_INITIAL = 400,
    MATCH_PAIR_MATCHES_INITIAL = 1500,
    MATCH_SELECTED_INITIAL = 800,
    MATCH_LIST_STEP = 500, /* pair matches and selections */
    MATCH_BUCKET_INITIAL = 40,
    MATCH_BUCKET_STEP = 20,
    MATCH_VOTE_LENGTH = 2048, /* translation votes, offset by half */
    MATCH_MAX_CORRESPONDENCES = 1024,
    MATCH_RESULT_SHORT_SIZE = 20,
    MATCH_RESULT_EXTENDED_SIZE = 4120,
    /* Stored pair weights are clamped to this, so that -1 stays the
     * unambiguous "taken" mark of one-to-one counting. */
    MATCH_STORED_WEIGHT_MAX = 127,
    /* Computed weights are held below this so that the histograms and sums
     * cannot overflow under extreme tolerance settings (the defaults give
     * at most 12). */
    MATCH_WEIGHT_LIMIT = 1 << 20,
    /* Coordinates the matcher accepts: its fixed-point rotations need
     * |coordinate| x 10000 x 2 to fit in 32 bits. */
    MATCH_COORD_LIMIT = 32767,
    MATCH_ROOT2_SIDE = 160,     /* isqrt_dist(a, b) kept for a, b below it */
    MATCH_ROOT3_ENTRIES = 4096, /* isqrt_dist3 kept while dtol x atol x atol fits */
    MATCH_RUN_PAD = 8,          /* the run is read in groups of 8 past its end */
    /* pair comparison's staging: groups of 8 run positions per block of
     * first-side records */
    MATCH_COMPARE_GROUPS = 1024
};

/* Removal mark of the selection list. Selections are 32-bit indexes, so
 * every pair match can be selected. */
#define MATCH_SELECTION_REMOVED 0xFFFFFFFFu

/* One minutia pair of a side: length, folded line angle and each end's
 * direction relative to the line. rel_a is the bucket key. */
typedef struct AlgPair {
    int32_t distance;   /* isqrt_dist between the two minutiae (odd) */
    int32_t line_angle; /* direction a -> b folded to 0..119 */
    int32_t rel_a;      /* (line direction - direction of a) mod 240 */
    int32_t rel_b;      /* (reversed line direction - direction of b) mod 240 */
    int32_t index_a;
    int32_t index_b;
} AlgPair;

/* A pair found while a first side is prepared, before the shortest are kept,
 * with (when the preparation takes it now) the direction of its line from
 * index_a to index_b. */
typedef struct AlgPairCandidate {
    int16_t distance;
    int16_t index_a;
    int16_t index_b;
    int16_t line;
} AlgPairCandidate;

/* Two pairs that agree in length and angles. The weight is 1..127 when
 * stored and -1 once one-to-one counting has taken the match. Pairs are
 * referred to by their record index in their side's table, so the identity
 * of a record is its index. */
typedef struct AlgPairMatch {
    int8_t weight;
    uint16_t second; /* record in the second side's pairs */
    uint16_t first;  /* record in the first side's pairs */
} AlgPairMatch;

typedef struct AlgMatchSide {
    AlgTemplate tmpl;
    AlgPair pairs[MATCH_PAIR_CAPACITY];
    /* Per rel_a value, the records of pairs (indexes into pairs). Every
     * list starts in its own MATCH_BUCKET_INITIAL entries of bucket_block,
     * one allocation for all of them, and moves to a block of its own when
     * it grows: a list with capacity above MATCH_BUCKET_INITIAL owns its
     * block. */
    uint16_t *buckets[MATCH_BUCKETS];
    uint16_t *bucket_block;
    int32_t bucket_count[MATCH_BUCKETS];
    int32_t bucket_capacity[MATCH_BUCKETS];
    /* A first side's records as its bucket lists give them one after the
     * other (bucket 0's list, then bucket 1's, ...), pair_count of them, so
     * that pair comparison walks them in one loop. */
    uint16_t bucket_order[MATCH_PAIR_CAPACITY];
    int32_t pair_count;
    int32_t distance_bound; /* exclusive bound handed to a second side */
    int32_t core_index;     /* unique core, or -1; written only with core distances */
    int32_t has_core_distances;
    int32_t core_distance[ALG_MAX_MINUTIAE];
    int32_t centre_x, centre_y; /* bounding-box centre, second sides only */
    /* A second side's records by rel_a as one run instead of bucket lists
     * (which a second side leaves empty): bucket b's records, in generation
     * order, are run positions run_offset[b] .. run_offset[b + 1] - 1, so
     * pair comparison reads a window of buckets as one or two stretches.
     * The run is read in groups of 8 past its end. */
    int32_t run_offset[MATCH_BUCKETS + 1];
    int16_t run_distance[MATCH_PAIR_CAPACITY + MATCH_RUN_PAD];
    uint8_t run_rel_b[MATCH_PAIR_CAPACITY + MATCH_RUN_PAD];
    uint16_t run_record[MATCH_PAIR_CAPACITY];
} AlgMatchSide;

struct AlgWorkspace {
    /* The three slots of a match call. first: the first side of the call's
     * first (or only) match, which is verification's b, the session's probe
     * (kept while the session is open) and the merge pair's first sample.
     * reverse: the first side of the second direction, taken for a score in
     * the doubtful window, which is verification's a and the session's
     * candidate. second: the second side of the match under way, a copy of
     * the other template aligned in place onto its first side. */
    AlgMatchSide first;
    AlgMatchSide reverse;
    AlgMatchSide second;
    /* When not nil, the second slot's block map is still this template's:
     * it is turned from there only when a match reaches the block-map
     * stage, which most never do, and the slot then holds it only within
     * the square that stage reads. Set and cleared around one match call. */
    const AlgTemplate *second_map_source;
    /* Likewise the first slot's block map, which is never turned: the
     * block-map stage reads it from this template, and a copy of the first
     * slot takes it from here. Set and cleared around one verification. */
    const AlgTemplate *first_map_source;

    /* first-side preparation */
    int32_t candidate_capacity;
    int32_t sorted_capacity;
    AlgPairCandidate *candidates;
    int32_t *sorted_candidates; /* candidate indexes in distance order */
    int32_t *distance_histogram;
    int32_t histogram_length;

    /* scoring lists */
    int32_t pair_match_capacity;
    int32_t selected_capacity;
    int32_t votes_x_length;
    int32_t votes_y_length;
    AlgPairMatch *pair_matches;
    uint32_t *selected;
    int32_t *shift_votes_x;
    int32_t *shift_votes_y;
    int32_t *vote_scratch;
    /* Range of vote bins written since the arrays were last all zero, so a
     * match clears only what the previous one dirtied. */
    int32_t votes_dirty_lo, votes_dirty_hi;

    /* Wide so that no weight sum can overflow (see MATCH_WEIGHT_LIMIT). */
    int64_t rotation_histogram[240];
    uint8_t rotation_mask[240];

    /* working storage of scoring: the block map set aside while it is
     * rotated or shifted, and membership marks of one-to-one grouping */
    uint8_t map_scratch[ALG_MAX_MAP][ALG_MAX_MAP];
    uint8_t first_in_group[MATCH_PAIR_CAPACITY];
    uint8_t second_in_group[MATCH_PAIR_CAPACITY];
    uint32_t group_members[256];
    /* Selected matches still in the list, per first-side and per
     * second-side record: a start entry whose records no other entry shares
     * is a group of one without a pass over the list. */
    uint16_t first_uses[MATCH_PAIR_CAPACITY];
    uint16_t second_uses[MATCH_PAIR_CAPACITY];

    /* Pair comparison's staging for a block of first-side records: the
     * groups of 8 run positions their windows cover, with what a group
     * tests for and its record, the groups' passing positions (group << 3
     * | lane), in record order, and the second side's run as 16-bit keys
     * (length | rel_b << 8) when its lengths fit 8 bits. */
    uint32_t compare_groups[MATCH_COMPARE_GROUPS + 8];
    uint32_t compare_group_info[MATCH_COMPARE_GROUPS + 8];
    uint16_t compare_passed[8 * MATCH_COMPARE_GROUPS + 8];
    uint16_t compare_keys[MATCH_PAIR_CAPACITY + MATCH_RUN_PAD];
    /* rel_b_ok[d + 240]: a rel_b difference d folds below the angle
     * tolerance rel_b_ok_tolerance (-1: not filled). */
    uint8_t rel_b_ok[480];
    int32_t rel_b_ok_tolerance;

    /* Values of isqrt_dist and isqrt_dist3 kept for the small arguments
     * that pair searches and weights use all the time. root2[a][b] holds
     * isqrt_dist(a, b) (below 256 here) in its low byte and, in its high
     * byte, the direction-table entry atan2_240 takes for the components
     * a, b (after its halving), so a pair's length and line direction come
     * from one entry. */
    uint16_t root2[MATCH_ROOT2_SIDE][MATCH_ROOT2_SIDE];
    uint16_t root3[MATCH_ROOT3_ENTRIES];
    int32_t root3_length_tolerance, root3_angle_tolerance; /* -1: not filled */
};

/*
 * The caller-allocated result of a match. The short form is its first five
 * fields (size 20); size 4120 marks the extended form with correspondences,
 * which only the enrollment merge asks for. The definition is in alg.h.
 */

/* ---- workspace (match_workspace.cpp) ---- */

/* A new zero-filled workspace with every list at its initial capacity, or
 * nil (with nothing left allocated) when memory runs out. */
AlgWorkspace *match_workspace_create(void);

/* For each 8-bit lane mask, the set lanes in ascending order and their
 * number, so that a vector group's chosen entries are written without a
 * branch on the data; Lane is the width the writer widens them to. */
template <typename Lane> struct LaneTable {
    Lane lane[256][8];
    uint8_t count[256];
};

template <typename Lane> constexpr LaneTable<Lane> make_lane_table()
{
    LaneTable<Lane> t{};
    for (int m = 0; m < 256; ++m) {
        int k = 0;
        for (int b = 0; b < 8; ++b)
            if (m >> b & 1)
                t.lane[m][k++] = (Lane)b;
        t.count[m] = (uint8_t)k;
    }
    return t;
}

/* The three slots of ws, for what is done to each alike. */
static inline void match_slots(AlgWorkspace *ws, AlgMatchSide *slots[MATCH_SLOT_COUNT])
{
    slots[0] = &ws->first;
    slots[1] = &ws->reverse;
    slots[2] = &ws->second;
}

/* Creates ctx's workspace when it has none: ALG_OK or ALG_ERR_NO_MEMORY. */
int ensure_match_workspace(AlgContext *ctx);

/* Allows rotations 0..t-1 and 240-t..239, t = min(tolerance, 120). */
void set_rotation_mask(AlgWorkspace *ws, int tolerance);

/* ALG_OK when the matcher can take t without overflow or out-of-range
 * indexes: counts within the record, directions 0..239, coordinates within
 * +-MATCH_COORD_LIMIT, map size 0..128. ALG_ERR_BAD_VALUE otherwise. */
int check_match_template(const AlgTemplate *t);

/* check_match_template(t), then, when t passes, load_second_deferring_map(ws,
 * t), in one pass over t's points. A t that fails may leave part of its
 * points in the second slot. */
int load_second_checked(AlgWorkspace *ws, const AlgTemplate *t);

/* The entry checks that verification, a session's start and the merge
 * share, in their order, once the caller has refused nil templates: *ctx
 * resolved (ALG_ERR_NO_CONTEXT), no session open (ALG_ERR_SESSION), each
 * of the count templates (ALG_ERR_BAD_VALUE), the context's workspace
 * (ALG_ERR_NO_MEMORY). ALG_OK when the match may run. */
int begin_match_entry(AlgContext **ctx, const AlgTemplate *const *templates, int count);

/* isqrt_dist(a, b) for non-negative a, b, through the workspace's table. */
static inline int match_root2(const AlgWorkspace *ws, int a, int b)
{
    return (a < MATCH_ROOT2_SIDE && b < MATCH_ROOT2_SIDE) ? (ws->root2[a][b] & 0xFF) : isqrt_dist(a, b);
}

/* atan2_240 of the vector (dx, dy) from the direction-table entry f that
 * root2 holds for |dx|, |dy|. */
static inline int match_direction_of_entry(int f, int dx, int dy)
{
    /* The quadrant, without branches (the signs are coin tosses): for
     * dx > 0, f (dy >= 0) or 240 - f; else 120 - f (dy > 0) or 120 + f;
     * then 240 is 0. By sign of dx (positive or not) and of dy (negative,
     * zero, positive), the base and whether f is subtracted. */
    static const int16_t BASE[6] = {120, 120, 120, 240, 0, 0};
    static const int16_t NEGATE[6] = {0, 0, -1, -1, 0, 0};
    const int q = 3 * (dx > 0) + (dy > 0) - (dy < 0) + 1;
    const int negate = NEGATE[q];
    const int g = BASE[q] + ((f ^ negate) - negate);
    return g - (240 & -(int)(g >= 240)); /* g is 0..240 here */
}

/* atan2_240(x1, y1, x2, y2) through the workspace's table. */
static inline int match_line_direction(const AlgWorkspace *ws, int x1, int y1, int x2, int y2)
{
    const int dx = x2 - x1, dy = y2 - y1;
    const int a = dx < 0 ? -dx : dx, b = dy < 0 ? -dy : dy;
    if (a >= MATCH_ROOT2_SIDE || b >= MATCH_ROOT2_SIDE)
        return atan2_240(x1, y1, x2, y2);
    return match_direction_of_entry(ws->root2[a][b] >> 8, dx, dy);
}

/* Growth of the lists by their fixed steps. Each returns ALG_OK, or
 * ALG_ERR_NO_MEMORY with the list unchanged. */
int grow_candidates(AlgWorkspace *ws);
int grow_histogram(AlgWorkspace *ws, int32_t length);
int grow_pair_matches(AlgWorkspace *ws);
int grow_selected(AlgWorkspace *ws);
int grow_bucket(AlgMatchSide *side, int bucket);

/* ---- pair tables (match_pairs.cpp) ---- */

/* The template already copied into side becomes a first side.
 * ALG_OK, or ALG_ERR_NO_MEMORY when a list could not grow. */
int prepare_first(AlgContext *ctx, AlgMatchSide *side);

/* The template in side becomes a second side against a first side whose
 * distance_bound is bound; with_core asks for core distances. Its records
 * are filed into its run, not into bucket lists. */
int prepare_second(AlgContext *ctx, AlgMatchSide *side, int bound, int with_core);

/* One minutia pair of a prepared candidate, in generation order: its
 * length, the direction of the line from index_a to index_b, and the
 * minutiae. */
typedef struct AlgStoredPair {
    uint16_t length;
    uint8_t line;
    uint8_t index_a, index_b;
} AlgStoredPair;

/* prepare_second on the template in side, its pairs taken from the stored
 * ones (every pair of the template longer than the context's
 * min_pair_length and shorter than bound is among them): the same side. */
int prepare_second_stored(AlgContext *ctx, AlgMatchSide *side, int bound, int with_core,
                          const AlgStoredPair *pairs, int count);

/* Copies t into the workspace's second slot, its block map deferred to
 * the block-map stage (see second_map_source); clear_deferred_map ends it. */
void load_second_deferring_map(AlgWorkspace *ws, const AlgTemplate *t);
void clear_deferred_map(AlgWorkspace *ws);
/* Copies t into the workspace's first slot, its block map left in t (see
 * first_map_source) until clear_deferred_first_map. */
void load_first_deferring_map(AlgWorkspace *ws, const AlgTemplate *t);
void clear_deferred_first_map(AlgWorkspace *ws);
/* The template whose block map is the given side's: its deferred source,
 * or its own template. */
const AlgTemplate *block_map_of(const AlgWorkspace *ws, const AlgMatchSide *side);

/* Copies the template of from into the workspace's second slot (its block
 * map from block_map_of(from)) and prepares it as second side against the
 * first side against. */
int prepare_copy_as_second(AlgContext *ctx, const AlgMatchSide *from, const AlgMatchSide *against);

/* Returns the record count, or ALG_ERR_NO_MEMORY. */
int build_first_pairs(AlgMatchSide *side, AlgWorkspace *ws, int limit, int max_distance, int min_distance);
int build_second_pairs(AlgMatchSide *side, int limit, int max_distance, int min_distance);

int pair_features(AlgPair *pair, const int32_t *x, const int32_t *y, const int32_t *direction);
/* pair_features with the line direction a -> b already known. */
void pair_features_of_line(AlgPair *pair, int line, const int32_t *direction);
int pair_features_reversed(AlgPair *reversed, const AlgPair *pair);
int find_unique_core(const AlgTemplate *t);
int pairs_compatible(const int32_t *x1, const int32_t *y1, const int32_t *x2, const int32_t *y2,
                     const AlgPair *p1, const AlgPair *p2, int tolerance);

/* ---- alignment (match_alignment.cpp) ---- */

/* Estimates the rotation from the histogram (smoothed in place) and the
 * mask, and turns the given second-side minutiae by it about (centre_x,
 * centre_y). Returns the rotation 0..239. The second side's pair line
 * angles are left as prepared: rotated_line_angle turns one where it is
 * read. */
int estimate_rotation(int64_t *histogram, const uint8_t *mask, int count, int32_t *x, int32_t *y,
                      int32_t *direction, int centre_x, int centre_y);

/* A pair's line angle (0..119) turned by rotation (0..239), folded back to
 * 0..119. */
static inline int rotated_line_angle(int line_angle, int rotation)
{
    int l = line_angle + rotation;
    if (l >= 240)
        l -= 240;
    return l >= 120 ? l - 120 : l;
}

/* One translation vote of a pair match: returns 1 and the bins it added to
 * (bin_x, bin_y), or 0 when the match does not vote. */
int vote_translation(const int32_t *first_x, const int32_t *first_y, const int32_t *second_x,
                     const int32_t *second_y, int32_t *votes_x, int32_t *votes_y, int half_x, int half_y,
                     const AlgPair *first_pair, const AlgPair *second_pair, int weight, int tolerance,
                     int32_t *bin_x, int32_t *bin_y);

/* Estimates the shift from the votes and adds it to the second side.
 * Only bins lo..hi can be non-zero. The votes and the scratch are left as
 * smoothed values; the caller clears lo-5..hi+5 before the next use. */
void estimate_translation(int32_t *votes_x, int32_t *votes_y, int32_t *scratch, int length_x, int length_y,
                          int lo, int hi, int32_t *second_x, int32_t *second_y, int count, int32_t *shift_x,
                          int32_t *shift_y);

int block_map_similarity(const AlgTemplate *a, const AlgTemplate *b, int *normaliser);
/* Block-map alignment of a second template: source's map turned by
 * rotation about (centre_x, centre_y), its orientations turned with it, then
 * shifted by whole blocks (shift_x, shift_y in pixels, halves away from
 * zero), written into map's (source may be map itself). The n x n square, n
 * the larger of source's map sides, becomes the aligned map, and map's sides
 * become n; outside the square map's blocks are left as they are. scratch
 * holds 128 x 128. */
void align_block_map(const AlgTemplate *source, int centre_x, int centre_y, int rotation, int shift_x,
                     int shift_y, AlgTemplate *map, uint8_t (*scratch)[ALG_MAX_MAP]);

/* ---- pair comparison (match_compare.cpp) ---- */

/* Stage 1 of match_score: every first-side pair against the second-side
 * pairs within the angle window. Fills the pair matches (match_count of
 * them, grouped by first-side pair) and adds their weights to the rotation
 * histogram, which the caller has cleared. Returns the raw sum of each
 * first-side pair's best weight, or ALG_ERR_NO_MEMORY. */
int64_t compare_pairs(const AlgMatchSide *first, const AlgMatchSide *second, bool core_on, bool deviation_on,
                      AlgContext *ctx, int *match_count);

/* ---- scoring (match_score.cpp) ---- */

/* Pair-count normalisation and the linear score map of a raw sum. */
int64_t normalise_raw_sum(int64_t raw, int pair_count, const AlgContext *ctx);
int64_t map_raw_sum(int64_t raw, const AlgContext *ctx);

/* The score (>= 0) of the second side aligned onto the first, or
 * ALG_ERR_NO_MEMORY when a list could not grow. Rotates and shifts the
 * second side's minutiae in place (not its pair line angles); writes
 * rotation, shifts and (extended form) correspondences of result as its
 * stages pass. */
int match_score(const AlgMatchSide *first, AlgMatchSide *second, int threshold, AlgMatchResult *result,
                AlgContext *ctx);

/* ---- verification and sessions (verify.cpp, identify.cpp) ---- */

/* Clears the short form of a result (nil allowed): it reads 0 after every
 * error return of a match entry point. */
void zero_match_result(AlgMatchResult *result);

/* The decision of verification and of a session's match, with the first
 * and the second slot prepared: the score of the first direction; one in
 * the doubtful window (two_way_low..two_way_high) is averaged, truncating,
 * with that of the second direction, the reverse slot's first side against
 * a copy of the first slot. With reverse_source the reverse slot is filled
 * from it and prepared only then; without, it is prepared already. Writes
 * the result's score; ALG_OK above the match threshold, else ALG_NO_MATCH,
 * or ALG_ERR_NO_MEMORY. */
int two_way_decision(AlgContext *ctx, AlgMatchResult *result, const AlgTemplate *reverse_source);

/* The same with the reverse slot filled, when the second direction is
 * taken, by fill_reverse(ctx, source) (a template written whole into the
 * reverse slot's template); ALG_ERR_NO_MEMORY when it fails. */
int two_way_decision_with(AlgContext *ctx, AlgMatchResult *result,
                          int (*fill_reverse)(AlgContext *ctx, const void *source), const void *source);

#endif /* MATCH_INTERNAL_H */
