// Correspondence lists of the enrollment merge: finding and deleting
// entries, splitting off conflicting ones, uniting the two orders of a pair
// of samples, choosing the base and closing the conflicts over the three
// pairs. Lists are changed in place; nothing here allocates.
#include "merge/merge_internal.h"

#include <string.h>

static int entry_value(const CorrespondenceList *list, int k, int which)
{
    return which ? list->second[k] : list->first[k];
}

int correspondence_find(const CorrespondenceList *list, int index, int which)
{
    const int16_t *column = which ? list->second : list->first;
    for (int k = 0; k < list->count; ++k)
        if (column[k] == index)
            return k;
    return -1;
}

void correspondence_delete(CorrespondenceList *list, int j)
{
    int later = list->count - j - 1;
    if (j < 0 || later < 0)
        return;
    memmove(&list->first[j], &list->first[j + 1], sizeof list->first[0] * (size_t)later);
    memmove(&list->second[j], &list->second[j + 1], sizeof list->second[0] * (size_t)later);
    list->count -= 1;
}

int correspondence_append(CorrespondenceList *list, int first, int second)
{
    if (list->count >= MERGE_LIST_CAPACITY)
        return 0;
    list->first[list->count] = (int16_t)first;
    list->second[list->count] = (int16_t)second;
    list->count += 1;
    return 1;
}

// Appends entry j of from to to and deletes it from from.
static void move_entry(CorrespondenceList *from, int j, CorrespondenceList *to)
{
    correspondence_append(to, from->first[j], from->second[j]);
    correspondence_delete(from, j);
}

// Overwrites dst with src, first and second exchanged.
static void copy_swapped(CorrespondenceList *dst, const CorrespondenceList *src)
{
    dst->count = src->count;
    memcpy(dst->first, src->second, sizeof dst->first[0] * (size_t)src->count);
    memcpy(dst->second, src->first, sizeof dst->second[0] * (size_t)src->count);
}

// Takes the list and an emptied conflicts list; gives in conflicts, first,
// each entry that conflicts with an earlier one followed by that earlier
// entry, and then, transitively, every entry sharing its first minutia with
// the first of a moved entry or its second with the second. The entries
// left in list are then pairwise free of conflicts.
int split_conflicting_pairs(CorrespondenceList *list, CorrespondenceList *conflicts)
{
    conflicts->count = 0;
    int found = 0;
    int i = 0;
    while (i < list->count) {
        int fi = list->first[i], si = list->second[i];
        int moved = 0;
        int j = i + 1;
        while (j < list->count) {
            if (list->first[j] == fi || list->second[j] == si) {
                move_entry(list, j, conflicts);
                moved = 1;
            } else {
                ++j;
            }
        }
        if (moved) {
            move_entry(list, i, conflicts);
            found = 1;
        } else {
            ++i;
        }
    }
    // The conflicts list grows while it is walked: this closes it over
    // chains of shared minutiae.
    for (int c = 0; c < conflicts->count; ++c) {
        int fc = conflicts->first[c], sc = conflicts->second[c];
        int j = 0;
        while (j < list->count) {
            if (list->first[j] == fc || list->second[j] == sc)
                move_entry(list, j, conflicts);
            else
                ++j;
        }
    }
    return found;
}

// ab holds the correspondences of order (a, b), ba those of (b, a).
// Correspondences found in both orders are kept once: ba keeps its own
// entries in order, followed by ab's remaining ones turned round.
void merge_correspondences(CorrespondenceList *ab, CorrespondenceList *ba, CorrespondenceList *conflicts_ab,
                           CorrespondenceList *conflicts_ba)
{
    for (int e = 0; e < ba->count; ++e) {
        for (int k = 0; k < ab->count; ++k) {
            if (ab->first[k] == ba->second[e] && ab->second[k] == ba->first[e]) {
                correspondence_delete(ab, k);
                break;
            }
        }
    }
    for (int k = 0; k < ab->count; ++k)
        correspondence_append(ba, ab->second[k], ab->first[k]);
    split_conflicting_pairs(ba, conflicts_ba);
    copy_swapped(ab, ba);
    copy_swapped(conflicts_ab, conflicts_ba);
}

int choose_merge_base(const CorrespondenceList clean[MERGE_PAIRS])
{
    int base = 0, best = -1;
    for (int s = 0; s < MERGE_SAMPLES; ++s) {
        int sum = clean[2 * s].count + clean[2 * s + 1].count;
        if (sum > best) {
            best = sum;
            base = s;
        }
    }
    return base;
}

// Number of the ordered pair (a, b), a != b: (0,1) 0, (0,2) 1, (1,0) 2,
// (1,2) 3, (2,0) 4, (2,1) 5.
static int pair_number(int a, int b)
{
    return 2 * a + (b > a ? b - 1 : b);
}

MergeRoles merge_roles(int base)
{
    MergeRoles roles;
    roles.base = base;
    roles.o1 = base == 0 ? 1 : 0;
    roles.o2 = base == 2 ? 1 : 2;
    roles.p = pair_number(base, roles.o1);
    roles.q = pair_number(base, roles.o2);
    roles.r = pair_number(roles.o1, roles.o2);
    return roles;
}

// For each entry of source, moves every entry of clean whose minutia on
// side clean_which equals the source entry's minutia on side source_which to
// clean_conflicts. Returns the number of entries moved.
static int move_sharing(const CorrespondenceList *source, int source_which, CorrespondenceList *clean,
                        int clean_which, CorrespondenceList *clean_conflicts)
{
    int moved = 0;
    for (int c = 0; c < source->count; ++c) {
        int index = entry_value(source, c, source_which);
        int j = 0;
        while (j < clean->count) {
            if (entry_value(clean, j, clean_which) == index) {
                move_entry(clean, j, clean_conflicts);
                ++moved;
            } else {
                ++j;
            }
        }
    }
    return moved;
}

// p = (base, o1), q = (base, o2), r = (o1, o2): a base minutia is the first
// side of p and q, an o1 minutia the second of p and the first of r, an o2
// minutia the second of q and of r.
void close_conflicts(MergeLists *lists, const MergeRoles *roles)
{
    CorrespondenceList *clean = lists->clean, *conflicts = lists->conflicts;
    const int p = roles->p, q = roles->q, r = roles->r;
    int moved;
    do {
        moved = 0;
        moved += move_sharing(&conflicts[p], 0, &clean[q], 0, &conflicts[q]);
        moved += move_sharing(&conflicts[p], 1, &clean[r], 0, &conflicts[r]);
        moved += move_sharing(&conflicts[q], 0, &clean[p], 0, &conflicts[p]);
        moved += move_sharing(&conflicts[q], 1, &clean[r], 1, &conflicts[r]);
        moved += move_sharing(&conflicts[r], 0, &clean[p], 1, &conflicts[p]);
        moved += move_sharing(&conflicts[r], 1, &clean[q], 1, &conflicts[q]);
    } while (moved);
}
