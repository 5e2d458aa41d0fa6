// The merged minutiae: groups of conflicting correspondences, whose
// minutiae come unaveraged from one sample, and the clean correspondences,
// averaged over the three or two impressions they join. Everything is in
// the base sample's frame; the lists are used up.
#include "merge/merge_internal.h"

#include <stdint.h>

// The three samples as the merge reads them, all in the base's frame.
struct SampleViews {
    const AlgTemplate *view[MERGE_SAMPLES];
    int count[MERGE_SAMPLES]; // minutiae of each sample, at most ALG_MAX_MINUTIAE
};

int circular_mean_240(int32_t *v, int n)
{
    int32_t lo = v[0], hi = v[0];
    for (int i = 1; i < n; ++i) {
        if (v[i] < lo)
            lo = v[i];
        if (v[i] > hi)
            hi = v[i];
    }
    int64_t sum = 0;
    if (hi - lo < 120) {
        for (int i = 0; i < n; ++i)
            sum += v[i];
        return (int)(sum / n);
    }
    // The values straddle direction 0: take the upper half turn as
    // negative, so that 230 and 10 lie 20 apart.
    for (int i = 0; i < n; ++i) {
        if (v[i] >= 120)
            v[i] -= 240;
        sum += v[i];
    }
    int mean = (int)(sum / n);
    return mean < 0 ? mean + 240 : mean;
}

// Appends one minutia to merged; a full record takes no more.
static void append_minutia(AlgTemplate *merged, int64_t x, int64_t y, int dir, int64_t dev)
{
    int k = merged->minutia_count;
    if (k >= ALG_MAX_MINUTIAE)
        return;
    merged->minutia_x[k] = (int32_t)x;
    merged->minutia_y[k] = (int32_t)y;
    merged->minutia_dir[k] = dir;
    merged->minutia_dev[k] = (int32_t)dev;
    merged->minutia_count = k + 1;
}

// Appends the mean of minutia ka of sample a, kb of sample b and, when c is
// not -1, kc of sample c. Sums are taken wide and divided by the number of
// minutiae, truncating toward zero (aligned coordinates can be negative).
static void append_mean(AlgTemplate *merged, const SampleViews *views, int a, int ka, int b, int kb, int c,
                        int kc)
{
    const AlgTemplate *ta = views->view[a], *tb = views->view[b];
    int64_t x = (int64_t)ta->minutia_x[ka] + tb->minutia_x[kb];
    int64_t y = (int64_t)ta->minutia_y[ka] + tb->minutia_y[kb];
    int64_t dev = (int64_t)ta->minutia_dev[ka] + tb->minutia_dev[kb];
    int32_t dirs[3] = {ta->minutia_dir[ka], tb->minutia_dir[kb], 0};
    int n = 2;
    if (c >= 0) {
        const AlgTemplate *tc = views->view[c];
        x += tc->minutia_x[kc];
        y += tc->minutia_y[kc];
        dev += tc->minutia_dev[kc];
        dirs[2] = tc->minutia_dir[kc];
        n = 3;
    }
    append_minutia(merged, x / n, y / n, circular_mean_240(dirs, n), dev / n);
}

// The samples whose minutiae the first and second side of ordered pair m
// (one of p, q, r) name.
static void pair_samples(const MergeRoles *roles, int m, int *first, int *second)
{
    if (m == roles->p) {
        *first = roles->base;
        *second = roles->o1;
    } else if (m == roles->q) {
        *first = roles->base;
        *second = roles->o2;
    } else {
        *first = roles->o1;
        *second = roles->o2;
    }
}

// Labels the conflicting correspondences of pair list m that touch group
// g, deleting them. Returns 1 when any was taken.
static int grow_group(MergeLists *lists, const MergeRoles *roles, int m, uint16_t g)
{
    CorrespondenceList *list = &lists->conflicts[m];
    int fs, ss;
    pair_samples(roles, m, &fs, &ss);
    uint16_t *first_labels = lists->labels[fs], *second_labels = lists->labels[ss];
    int changed = 0;
    int j = 0;
    while (j < list->count) {
        int f = list->first[j], s = list->second[j];
        if (first_labels[f] == g) {
            second_labels[s] = g;
        } else if (second_labels[s] == g) {
            first_labels[f] = g;
        } else {
            ++j;
            continue;
        }
        correspondence_delete(list, j);
        changed = 1;
    }
    return changed;
}

// Groups are seeded from p, then q, then r, and grow by sweeps over the
// three lists in that order until a sweep takes nothing. Labels are 16 bits
// wide and the rows cover ALG_MAX_MINUTIAE, so neither the number of
// minutiae nor the number of groups is limited below what a template holds
// (the group count is below the number of conflicting correspondences).
int label_conflict_groups(MergeLists *lists, const MergeRoles *roles)
{
    for (int s = 0; s < MERGE_SAMPLES; ++s)
        for (int k = 0; k < ALG_MAX_MINUTIAE; ++k)
            lists->labels[s][k] = MERGE_LABEL_NONE;
    const int order[3] = {roles->p, roles->q, roles->r};
    int g = 0;
    for (;;) {
        int seed = -1;
        for (int i = 0; i < 3 && seed < 0; ++i)
            if (lists->conflicts[order[i]].count > 0)
                seed = order[i];
        if (seed < 0)
            break;
        CorrespondenceList *list = &lists->conflicts[seed];
        int fs, ss;
        pair_samples(roles, seed, &fs, &ss);
        lists->labels[fs][list->first[0]] = (uint16_t)g;
        lists->labels[ss][list->second[0]] = (uint16_t)g;
        correspondence_delete(list, 0);
        int changed;
        do {
            changed = 0;
            for (int i = 0; i < 3; ++i)
                changed |= grow_group(lists, roles, order[i], (uint16_t)g);
        } while (changed);
        ++g;
    }
    return g;
}

// Each group comes from its representative, the sample with the most
// minutiae in it (the lower sample index on a tie): its members in
// ascending index, unchanged.
static void emit_groups(const MergeLists *lists, int groups, const SampleViews *views, AlgTemplate *merged)
{
    for (int t = 0; t < groups; ++t) {
        int rep = 0, most = -1;
        for (int s = 0; s < MERGE_SAMPLES; ++s) {
            int members = 0;
            for (int k = 0; k < views->count[s]; ++k)
                members += lists->labels[s][k] == t;
            if (members > most) {
                most = members;
                rep = s;
            }
        }
        const AlgTemplate *v = views->view[rep];
        for (int k = 0; k < views->count[rep]; ++k)
            if (lists->labels[rep][k] == t)
                append_minutia(merged, v->minutia_x[k], v->minutia_y[k], v->minutia_dir[k], v->minutia_dev[k]);
    }
}

// The clean correspondences, each used once: a base minutia matched with
// o1 (and with o2, when q names it too), then base-o2 matches left, then
// o1-o2 matches left.
static void emit_clean(MergeLists *lists, const MergeRoles *roles, const SampleViews *views, AlgTemplate *merged)
{
    CorrespondenceList *p = &lists->clean[roles->p], *q = &lists->clean[roles->q], *r = &lists->clean[roles->r];
    const int b = roles->base, o1 = roles->o1, o2 = roles->o2;
    for (int e = 0; e < p->count; ++e) {
        int kb = p->first[e], k1 = p->second[e];
        int j = correspondence_find(q, kb, 0);
        if (j != -1) {
            int k2 = q->second[j];
            correspondence_delete(q, j);
            append_mean(merged, views, b, kb, o1, k1, o2, k2);
        } else {
            append_mean(merged, views, b, kb, o1, k1, -1, 0);
        }
        // The o1-o2 match of this o1 minutia is used up, whichever o2
        // minutia it names.
        int jr = correspondence_find(r, k1, 0);
        if (jr != -1)
            correspondence_delete(r, jr);
    }
    for (int e = 0; e < q->count; ++e) {
        int kb = q->first[e], k2 = q->second[e];
        append_mean(merged, views, b, kb, o2, k2, -1, 0);
        int jr = correspondence_find(r, k2, 1);
        if (jr != -1)
            correspondence_delete(r, jr);
    }
    for (int e = 0; e < r->count; ++e)
        append_mean(merged, views, o1, r->first[e], o2, r->second[e], -1, 0);
}

int merge_minutiae(MergeLists *lists, const AlgTemplate *const samples[MERGE_SAMPLES],
                   const AlgTemplate *const aligned[MERGE_PAIRS], AlgTemplate *merged)
{
    CorrespondenceList *clean = lists->clean, *conflicts = lists->conflicts;
    merge_correspondences(&clean[0], &clean[2], &conflicts[0], &conflicts[2]);
    merge_correspondences(&clean[1], &clean[4], &conflicts[1], &conflicts[4]);
    merge_correspondences(&clean[3], &clean[5], &conflicts[3], &conflicts[5]);

    const int base = choose_merge_base(clean);
    const MergeRoles roles = merge_roles(base);
    SampleViews views;
    views.view[roles.base] = samples[roles.base];
    views.view[roles.o1] = aligned[roles.p];
    views.view[roles.o2] = aligned[roles.q];
    for (int s = 0; s < MERGE_SAMPLES; ++s) {
        int n = samples[s]->minutia_count;
        views.count[s] = n < 0 ? 0 : n > ALG_MAX_MINUTIAE ? ALG_MAX_MINUTIAE : n;
    }

    close_conflicts(lists, &roles);
    const int groups = label_conflict_groups(lists, &roles);
    merged->minutia_count = 0;
    emit_groups(lists, groups, &views, merged);
    emit_clean(lists, &roles, &views, merged);
    return base;
}
