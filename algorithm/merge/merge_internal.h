/*
 * What the files of the enrollment merge share: correspondence lists, the
 * roles of the three samples once the base is known, and the steps that turn
 * the six matches' correspondences into the merged minutiae.
 */
#ifndef MERGE_INTERNAL_H
#define MERGE_INTERNAL_H

#include "core/alg_internal.h"

#include <stdint.h>

enum {
    MERGE_SAMPLES = 3,
    MERGE_PAIRS = 6, /* ordered pairs of samples */
    /* CAUTION: a match reports at most 1024 correspondences per order, and
     * uniting the two orders of one pair can hold both: 2 x 1024. */
    MERGE_LIST_CAPACITY = 2 * ALG_MAX_MINUTIAE,
    MERGE_LABEL_NONE = 0xFFFF /* group label of a minutia in no group */
};

/*
 * Correspondences of one ordered pair (a, b): entry k joins minutia first[k]
 * of sample a to minutia second[k] of sample b. Two entries conflict when
 * they share their first or their second minutia.
 */
struct CorrespondenceList {
    int32_t count;
    int16_t first[MERGE_LIST_CAPACITY];
    int16_t second[MERGE_LIST_CAPACITY];
};

/*
 * The lists of one merge: per ordered pair the clean correspondences and the
 * conflicting ones, both in that pair's orientation, and the group label of
 * every minutia of every sample.
 */
struct MergeLists {
    CorrespondenceList clean[MERGE_PAIRS];
    CorrespondenceList conflicts[MERGE_PAIRS];
    uint16_t labels[MERGE_SAMPLES][ALG_MAX_MINUTIAE];
};

/* The samples' roles for base b: o1 < o2 the other two; p = pair (b, o1),
 * q = pair (b, o2), r = pair (o1, o2), as ordered-pair numbers. */
struct MergeRoles {
    int base, o1, o2;
    int p, q, r;
};

/* ---- list operations (merge_correspondences.cpp) ---- */

/* Position of the first entry whose first (which = 0) or second (which != 0)
 * minutia is index, or -1. */
int correspondence_find(const CorrespondenceList *list, int index, int which);

/* Removes entry j, moving the later entries down by one. */
void correspondence_delete(CorrespondenceList *list, int j);

/* Appends (first, second); returns 0 and changes nothing when the list is
 * full (which the capacity above rules out for lists the merge builds). */
int correspondence_append(CorrespondenceList *list, int first, int second);

/* Moves every entry that conflicts with another into conflicts (emptied
 * first), and then every entry sharing a minutia with a moved one. Returns
 * 1 when any two entries conflicted. */
int split_conflicting_pairs(CorrespondenceList *list, CorrespondenceList *conflicts);

/* Unites the results of both orders of one pair of samples: ab holds the
 * correspondences of (a, b), ba those of (b, a). Afterwards both hold the
 * same clean correspondences and conflicts_ab / conflicts_ba the same
 * conflicting ones, each in its own orientation. */
void merge_correspondences(CorrespondenceList *ab, CorrespondenceList *ba, CorrespondenceList *conflicts_ab,
                           CorrespondenceList *conflicts_ba);

/* The sample whose two pairs hold the most clean correspondences (pairs 2s
 * and 2s + 1 for sample s); the lower index on a tie. */
int choose_merge_base(const CorrespondenceList clean[MERGE_PAIRS]);

/* Roles of the samples when base is the base. */
MergeRoles merge_roles(int base);

/* Moves clean correspondences that share a minutia with a conflicting one of
 * another pair to that pair's conflicts, until none is left. */
void close_conflicts(MergeLists *lists, const MergeRoles *roles);

/* ---- groups and merged minutiae (merge_groups.cpp) ---- */

/* Mean of n directions (0..239) on the circle; may rewrite v. */
int circular_mean_240(int32_t *v, int n);

/* Labels the connected sets of conflicting correspondences 0, 1, ... in the
 * order of their seeds, emptying the conflict lists of p, q and r. Returns the
 * number of groups. */
int label_conflict_groups(MergeLists *lists, const MergeRoles *roles);

/*
 * Everything after the six matches: unites the pairs, chooses the base,
 * closes and groups the conflicts and writes the minutia part of merged.
 * samples[s] are the samples as copied; aligned[m] is the second sample of
 * ordered pair m brought into the frame of the pair's first sample. lists
 * holds each pair's correspondences in lists->clean and is used up. Returns
 * the base index.
 */
int merge_minutiae(MergeLists *lists, const AlgTemplate *const samples[MERGE_SAMPLES],
                   const AlgTemplate *const aligned[MERGE_PAIRS], AlgTemplate *merged);

#endif /* MERGE_INTERNAL_H */
