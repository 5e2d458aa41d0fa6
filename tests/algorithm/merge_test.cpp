// The enrollment merge on crafted correspondence lists: list operations,
// uniting both orders of a pair, the base choice, the conflict closure, the
// conflict groups, circular means and the merged minutiae.
#include "merge/merge_internal.h"

#include "support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

namespace {

using Pairs = std::vector<std::pair<int, int>>;

// Setting the count to 0 first lets a test refill a list that an earlier round has used. The
// ASSERT inside needs a function returning void, and on a failed append it leaves only fill(), not
// the test that called it.
void fill(CorrespondenceList *list, const Pairs &entries)
{
    list->count = 0;
    for (const auto &e : entries)
        ASSERT_TRUE(correspondence_append(list, e.first, e.second));
}

Pairs entries_of(const CorrespondenceList &list)
{
    Pairs out;
    for (int k = 0; k < list.count; ++k)
        out.emplace_back(list.first[k], list.second[k]);
    return out;
}

// Turns (a, b) entries into (b, a) ones and keeps their order, so a list can be compared with its
// mirror entry by entry.
Pairs swapped(Pairs entries)
{
    for (auto &e : entries)
        std::swap(e.first, e.second);
    return entries;
}

// The lists are large (about 100 KB): keep them off the test's stack too.
std::unique_ptr<MergeLists> new_lists()
{
    auto lists = std::make_unique<MergeLists>();
    // With every count at 0, a test fills just the sample pairs it is about and the other pairs
    // count as unmatched.
    std::memset(lists.get(), 0, sizeof *lists);
    return lists;
}

// Without an argument this gives an empty list, which the tests use as the output for conflicts.
std::unique_ptr<CorrespondenceList> new_list(const Pairs &entries = {})
{
    auto list = std::make_unique<CorrespondenceList>();
    list->count = 0;
    fill(list.get(), entries);
    return list;
}

// Together with SECOND_SAMPLE this numbers the six ordered sample pairs: index m stands for
// (FIRST_SAMPLE[m], SECOND_SAMPLE[m]), so 3 is (1, 2) and 5 is (2, 1). The expected role numbers
// and the fixture below rely on this order.
const int FIRST_SAMPLE[6] = {0, 0, 1, 1, 2, 2};
const int SECOND_SAMPLE[6] = {1, 2, 0, 2, 0, 1};

// Directions live on a circle of 240 steps. Once the values spread by 120 or more, those from 120
// up count as negative, the sum is divided with truncation toward zero, and a negative result goes
// back up by 240. For 230 and 5 that is (-10 + 5) / 2 = -2, hence 238, where a plain mean would
// give 117.
TEST(merge_test, circular_mean_240_worked_examples)
{
    static const struct {
        const char *label;
        int n;
        int32_t v[3];
        int mean;
    } CASES[] = {
        {"10 and 20", 2, {10, 20}, 15},
        {"spread 119 is plain", 2, {0, 119}, 59},
        {"spread 120 wraps: 120 counts as -120", 2, {0, 120}, 180},
        {"-10, -5, 5: -10 / 3 truncates to -3", 3, {230, 235, 5}, 237},
        {"-10, -2, 10: -2 / 3 truncates to 0", 3, {230, 238, 10}, 0},
        {"three equal", 3, {239, 239, 239}, 239},
        {"across zero, two", 2, {230, 5}, 238},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        // The case table is const, so the function works on a local copy. Cases of two values
        // leave the third at 0, and n keeps it out of the mean.
        int32_t v[3] = {c.v[0], c.v[1], c.v[2]};
        EXPECT_EQ(circular_mean_240(v, c.n), c.mean);
    }
}

// The last argument of the find selects the side to search: 0 for the first, otherwise the second.
// The result is the index of the earliest match, so 5, which is second in entries 0 and 2, gives
// 0; a value that is absent gives -1.
TEST(merge_test, find_and_delete_keep_the_order)
{
    auto list = new_list({{1, 5}, {2, 6}, {3, 5}, {4, 7}});
    EXPECT_EQ(correspondence_find(list.get(), 3, 0), 2);
    EXPECT_EQ(correspondence_find(list.get(), 5, 1), 0);
    EXPECT_EQ(correspondence_find(list.get(), 5, 0), -1);
    EXPECT_EQ(correspondence_find(list.get(), 7, 2), 3) << "any which other than 0 reads the second";
    correspondence_delete(list.get(), 1);
    EXPECT_EQ(entries_of(*list), (Pairs{{1, 5}, {3, 5}, {4, 7}}));
    // After the first delete this is the index of the last entry, the edge case in which nothing
    // has to close up behind it.
    correspondence_delete(list.get(), 2);
    EXPECT_EQ(entries_of(*list), (Pairs{{1, 5}, {3, 5}}));
}

// Two entries conflict when they share their first or their second minutia. The expected lists fix
// the order as well as the content: the later partners of an entry move out first, then the entry
// itself, and entries that conflict only with something already moved come last. In the chain case
// (1,2) goes before (1,1) and (3,4) before (3,2), and (5,4) follows because it shares 4.
TEST(merge_test, split_moves_conflicts_and_what_they_reach)
{
    static const struct {
        const char *label;
        Pairs list, clean, conflicts;
        int found;
    } CASES[] = {
        {"no conflict", {{1, 2}, {3, 4}, {5, 6}}, {{1, 2}, {3, 4}, {5, 6}}, {}, 0},
        {"shared first: later entry first, then the earlier",
         {{1, 2}, {3, 4}, {1, 5}}, {{3, 4}}, {{1, 5}, {1, 2}}, 1},
        {"shared second", {{1, 9}, {2, 9}, {3, 9}, {4, 4}}, {{4, 4}}, {{2, 9}, {3, 9}, {1, 9}}, 1},
        {"an entry reached through a moved one follows at the end",
         {{1, 2}, {3, 4}, {1, 5}, {6, 5}, {7, 8}}, {{3, 4}, {7, 8}}, {{1, 5}, {1, 2}, {6, 5}}, 1},
        {"chains close transitively",
         {{1, 1}, {1, 2}, {3, 2}, {3, 4}, {5, 4}, {9, 9}},
         {{9, 9}}, {{1, 2}, {1, 1}, {3, 4}, {3, 2}, {5, 4}}, 1},
        {"first and second of one entry do not conflict", {{4, 4}, {5, 5}}, {{4, 4}, {5, 5}}, {}, 0},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        auto list = new_list(c.list);
        auto conflicts = new_list({{77, 77}}); // emptied first
        // The result is a flag, not a count: the chain case moves five entries and still expects
        // 1.
        EXPECT_EQ(split_conflicting_pairs(list.get(), conflicts.get()), c.found);
        EXPECT_EQ(entries_of(*list), c.clean);
        EXPECT_EQ(entries_of(*conflicts), c.conflicts);
    }
}

TEST(merge_test, uniting_both_orders_keeps_each_correspondence_once)
{
    // ab holds (a, b) correspondences, ba the (b, a) ones: (3, 4) of ab is
    // (4, 3) of ba and is kept once, in ba's place.
    auto ab = new_list({{1, 2}, {3, 4}, {5, 6}});
    auto ba = new_list({{4, 3}, {9, 8}});
    auto conflicts_ab = new_list(), conflicts_ba = new_list();
    merge_correspondences(ab.get(), ba.get(), conflicts_ab.get(), conflicts_ba.get());
    // The entries of ba stay in front in their own order, and the ab entries it lacks follow with
    // their sides swapped: (1,2) arrives as (2,1) and (5,6) as (6,5).
    EXPECT_EQ(entries_of(*ba), (Pairs{{4, 3}, {9, 8}, {2, 1}, {6, 5}}));
    // After uniting, ab is the mirror of ba in the same order, so later steps may read either
    // orientation and see the same correspondences.
    EXPECT_EQ(entries_of(*ab), swapped(entries_of(*ba)));
    EXPECT_EQ(conflicts_ab->count, 0);
    EXPECT_EQ(conflicts_ba->count, 0);
}

TEST(merge_test, uniting_splits_conflicts_in_both_orientations)
{
    // a-minutia 1 joins b-minutia 2 in one order, b-minutia 2 joins
    // a-minutia 7 in the other: the two share b-minutia 2.
    auto ab = new_list({{1, 2}, {5, 5}});
    auto ba = new_list({{2, 7}});
    auto conflicts_ab = new_list(), conflicts_ba = new_list();
    merge_correspondences(ab.get(), ba.get(), conflicts_ab.get(), conflicts_ba.get());
    EXPECT_EQ(entries_of(*ba), (Pairs{{5, 5}}));
    EXPECT_EQ(entries_of(*ab), (Pairs{{5, 5}}));
    // The united list is (2,7), (2,1), (5,5) in ba's orientation. The first two share b-minutia 2,
    // so the split moves the later one first and then the earlier, and (5,5) stays clean.
    EXPECT_EQ(entries_of(*conflicts_ba), (Pairs{{2, 1}, {2, 7}}));
    EXPECT_EQ(entries_of(*conflicts_ab), (Pairs{{1, 2}, {7, 2}}));
}

TEST(merge_test, uniting_two_full_orders_loses_no_correspondence)
{
    // Two orders of 1024 correspondences each that agree on none: 2048 in
    // the united list, every one conflicting. Lists of 1024 would overflow.
    Pairs forward, backward;
    // Swapped into ba's orientation, forward gives (i, i) while backward holds (i, i + 1). Each
    // b-minutia i therefore has two different partners, which makes every entry conflict. The
    // modulo pairs 1023 with 0 and keeps the indexes below 1024.
    for (int i = 0; i < 1024; ++i) {
        forward.emplace_back(i, i);
        backward.emplace_back(i, (i + 1) % 1024);
    }
    auto ab = new_list(forward), ba = new_list(backward);
    auto conflicts_ab = new_list(), conflicts_ba = new_list();
    merge_correspondences(ab.get(), ba.get(), conflicts_ab.get(), conflicts_ba.get());
    EXPECT_EQ(ba->count, 0);
    EXPECT_EQ(ab->count, 0);
    ASSERT_EQ(conflicts_ba->count, 2048);
    EXPECT_EQ(entries_of(*conflicts_ab), swapped(entries_of(*conflicts_ba)));
    Pairs all = entries_of(*conflicts_ba), expected = backward;
    for (const auto &e : forward)
        expected.emplace_back(e.second, e.first);
    // Only the content matters here, so both sides are sorted before comparing and the order in
    // which the split moved the entries has no influence.
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

// A sample's score is the sum over the two pairs it takes part in. With c01 = 5, c02 = 3, c12 = 5
// the scores are 8, 10 and 8, so sample 1 wins; with 3, 3, 5 they are 6, 8 and 8, and the tie goes
// to 1 rather than 2.
TEST(merge_test, base_has_the_most_clean_correspondences_lower_index_on_a_tie)
{
    // Clean counts of the sample pairs (0,1), (0,2), (1,2), the same in
    // both orders as after uniting.
    static const struct {
        const char *label;
        int c01, c02, c12;
        int base;
    } CASES[] = {
        {"nothing matched", 0, 0, 0, 0},
        {"three identical impressions", 9, 9, 9, 0},
        {"sample 0 ahead", 5, 5, 3, 0},
        {"sample 1 ahead", 5, 3, 5, 1},
        {"sample 2 ahead", 3, 5, 5, 2},
        {"1 and 2 tie ahead of 0", 3, 3, 5, 1},
        {"0 and 2 tie ahead of 1", 3, 5, 3, 0},
    };
    auto lists = new_lists();
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        // The order follows FIRST_SAMPLE and SECOND_SAMPLE: (0,1), (0,2), (1,0), (1,2), (2,0),
        // (2,1). Both orders of a pair get the same count, as they would have after uniting.
        const int counts[6] = {c.c01, c.c02, c.c01, c.c12, c.c02, c.c12};
        for (int m = 0; m < 6; ++m)
            lists->clean[m].count = counts[m];
        EXPECT_EQ(choose_merge_base(lists->clean), c.base);
    }
}

// o1 and o2 are the other two samples in ascending order. p is the pair (base, o1), q is (base,
// o2) and r is (o1, o2). For base 1 that makes p = 2, which is (1,0), q = 3, which is (1,2), and r
// = 1, which is (0,2).
TEST(merge_test, roles_follow_the_base)
{
    static const struct { int base, o1, o2, p, q, r; } CASES[] = {
        {0, 1, 2, 0, 1, 3},
        {1, 0, 2, 2, 3, 1},
        {2, 0, 1, 4, 5, 0},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.base);
        MergeRoles roles = merge_roles(c.base);
        EXPECT_EQ(roles.base, c.base);
        EXPECT_EQ(roles.o1, c.o1);
        EXPECT_EQ(roles.o2, c.o2);
        EXPECT_EQ(roles.p, c.p);
        EXPECT_EQ(roles.q, c.q);
        EXPECT_EQ(roles.r, c.r);
        EXPECT_EQ(FIRST_SAMPLE[roles.p], c.base);
        EXPECT_EQ(SECOND_SAMPLE[roles.p], c.o1);
        EXPECT_EQ(FIRST_SAMPLE[roles.q], c.base);
        EXPECT_EQ(SECOND_SAMPLE[roles.q], c.o2);
        EXPECT_EQ(FIRST_SAMPLE[roles.r], c.o1);
        EXPECT_EQ(SECOND_SAMPLE[roles.r], c.o2);
    }
}

TEST(merge_test, closure_follows_shared_minutiae_across_pairs_until_nothing_moves)
{
    // Base 0: p = (0,1), q = (0,2), r = (1,2).
    const MergeRoles roles = merge_roles(0);
    auto lists = new_lists();
    fill(&lists->conflicts[roles.p], {{2, 4}, {7, 4}});
    fill(&lists->clean[roles.p], {{0, 0}, {10, 8}});  // o1 8 is reached through r
    fill(&lists->clean[roles.q], {{2, 9}, {3, 3}, {11, 6}, {10, 12}});
    fill(&lists->clean[roles.r], {{4, 6}, {5, 5}, {8, 9}});
    close_conflicts(lists.get(), &roles);

    // (2,9) shares base 2 with p's conflicts, (4,6) o1 4; (8,9) shares o2 9
    // with (2,9); then (10,8) of p shares o1 8 with (8,9), (11,6) o2 6 with
    // (4,6); only a second run moves (10,12), which shares base 10 with
    // (10,8).
    EXPECT_EQ(entries_of(lists->clean[roles.p]), (Pairs{{0, 0}}));
    EXPECT_EQ(entries_of(lists->clean[roles.q]), (Pairs{{3, 3}}));
    EXPECT_EQ(entries_of(lists->clean[roles.r]), (Pairs{{5, 5}}));
    // Moved entries are appended behind the conflicts already there. In q, (10,12) comes after
    // (11,6) although both start out clean, because it becomes reachable only once (10,8) has
    // moved.
    EXPECT_EQ(entries_of(lists->conflicts[roles.p]), (Pairs{{2, 4}, {7, 4}, {10, 8}}));
    EXPECT_EQ(entries_of(lists->conflicts[roles.q]), (Pairs{{2, 9}, {11, 6}, {10, 12}}));
    EXPECT_EQ(entries_of(lists->conflicts[roles.r]), (Pairs{{4, 6}, {8, 9}}));
}

// The samples whose minutiae the first and second sides of pair m name.
std::pair<int, int> pair_samples(int m)
{
    return {FIRST_SAMPLE[m], SECOND_SAMPLE[m]};
}

// Entries are drawn independently, so duplicates and shared minutiae do occur. Indexes stay below
// range, which lets the callers size their tables by it.
Pairs random_pairs(xq::test::Rng &rng, int n, int range)
{
    Pairs out;
    for (int i = 0; i < n; ++i)
        out.emplace_back(rng.uniform(0, range - 1), rng.uniform(0, range - 1));
    return out;
}

TEST(merge_test, after_closure_no_clean_correspondence_touches_a_conflicting_minutia)
{
    // The fixed seed makes the rounds repeatable, and the small index range chosen in each round
    // makes shared minutiae frequent enough for the closure to have work.
    xq::test::Rng rng(118);
    auto lists = new_lists();
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const MergeRoles roles = merge_roles(round % 3);
        const int range = rng.uniform(4, 40);
        size_t before[6];
        for (int m : {roles.p, roles.q, roles.r}) {
            // A clean list as the split leaves it: no two entries conflict.
            auto raw = new_list(random_pairs(rng, rng.uniform(0, 30), range));
            // The conflicts list serves only as scratch space here: its content is replaced by
            // freshly drawn seeds two lines further down.
            split_conflicting_pairs(raw.get(), &lists->conflicts[m]);
            lists->clean[m] = *raw;
            fill(&lists->conflicts[m], random_pairs(rng, rng.uniform(0, 3), range));
            // The closure may move entries between the two lists of a pair but must not lose or
            // duplicate one, so the sum of both counts has to be the same afterwards.
            before[m] = (size_t)(lists->clean[m].count + lists->conflicts[m].count);
        }
        close_conflicts(lists.get(), &roles);
        // Indexed by sample and then minutia, and collected over all three pairs before any check,
        // because a conflict in one pair also taints clean entries of the other two pairs that use
        // the same minutia.
        std::vector<bool> conflicting[3];
        for (auto &row : conflicting)
            row.assign((size_t)range, false);
        for (int m : {roles.p, roles.q, roles.r}) {
            auto [fs, ss] = pair_samples(m);
            for (const auto &e : entries_of(lists->conflicts[m])) {
                conflicting[fs][(size_t)e.first] = true;
                conflicting[ss][(size_t)e.second] = true;
            }
            EXPECT_EQ((size_t)(lists->clean[m].count + lists->conflicts[m].count), before[m]);
        }
        for (int m : {roles.p, roles.q, roles.r}) {
            auto [fs, ss] = pair_samples(m);
            for (const auto &e : entries_of(lists->clean[m])) {
                // A clean entry sharing a minutia with a conflicting one of
                // its own pair is left to the split, which ran before.
                bool own_pair = false;
                for (const auto &c : entries_of(lists->conflicts[m]))
                    own_pair |= c.first == e.first || c.second == e.second;
                if (own_pair)
                    continue;
                EXPECT_FALSE(conflicting[fs][(size_t)e.first]) << "pair " << m << " first " << e.first;
                EXPECT_FALSE(conflicting[ss][(size_t)e.second]) << "pair " << m << " second " << e.second;
            }
        }
    }
}

// A group is everything connected through shared minutiae, across pairs too. Numbers are given as
// unlabelled conflicts are met in p, then q, then r, whatever order the lists were filled in; that
// is why they are filled in reverse here.
TEST(merge_test, groups_are_numbered_in_seed_order_p_then_q_then_r)
{
    const MergeRoles roles = merge_roles(0);
    auto lists = new_lists();
    fill(&lists->conflicts[roles.r], {{1, 1}, {1, 3}});       // o1 1; o2 1, 3
    fill(&lists->conflicts[roles.q], {{5, 6}, {5, 8}, {2, 7}}); // base 5; o2 6, 8; and base 2 - o2 7
    fill(&lists->conflicts[roles.p], {{2, 4}, {7, 4}});       // base 2, 7; o1 4
    // The labelling returns the number of groups and consumes its input: the three conflict lists
    // are empty afterwards.
    EXPECT_EQ(label_conflict_groups(lists.get(), &roles), 3);
    for (int m : {roles.p, roles.q, roles.r})
        EXPECT_EQ(lists->conflicts[m].count, 0);
    // Minutia indexes count separately in each sample. Index 4 is labelled in sample 1 but must
    // stay unlabelled in sample 2, where no conflict names it.
    static const struct { int sample, minutia, label; } LABELS[] = {
        {0, 2, 0}, {0, 7, 0}, {1, 4, 0}, {2, 7, 0}, // seeded from p, reaches q's (2,7)
        {0, 5, 1}, {2, 6, 1}, {2, 8, 1},            // seeded from q
        {1, 1, 2}, {2, 1, 2}, {2, 3, 2},            // seeded from r
        {0, 0, MERGE_LABEL_NONE}, {1, 2, MERGE_LABEL_NONE}, {2, 4, MERGE_LABEL_NONE},
    };
    for (const auto &l : LABELS)
        EXPECT_EQ(lists->labels[l.sample][l.minutia], l.label) << "sample " << l.sample << " minutia " << l.minutia;
}

TEST(merge_test, groups_are_the_connected_sets_of_conflicting_correspondences)
{
    xq::test::Rng rng(2220);
    // The same object serves all rounds, so labels left over from an earlier round would show up
    // as mismatches in a later one.
    auto lists = new_lists();
    for (int round = 0; round < 200; ++round) {
        SCOPED_TRACE(round);
        const MergeRoles roles = merge_roles(round % 3);
        const int range = rng.uniform(3, 30);
        const int order[3] = {roles.p, roles.q, roles.r};
        // The labelling empties the conflict lists, so the reference below needs its own copy of
        // the entries.
        Pairs given[3];
        for (int i = 0; i < 3; ++i) {
            given[i] = random_pairs(rng, rng.uniform(0, 12), range);
            fill(&lists->conflicts[order[i]], given[i]);
        }
        const int groups = label_conflict_groups(lists.get(), &roles);

        // Reference: union-find over (sample, minutia), components numbered
        // by their first entry in p, q, r order.
        std::vector<int> parent((size_t)(3 * range));
        std::iota(parent.begin(), parent.end(), 0);
        auto find = [&](int v) {
            // Each step also points the node at its grandparent, which shortens the path for later
            // lookups.
            while (parent[(size_t)v] != v)
                v = parent[(size_t)v] = parent[(size_t)parent[(size_t)v]];
            return v;
        };
        for (int i = 0; i < 3; ++i) {
            auto [fs, ss] = pair_samples(order[i]);
            for (const auto &e : given[i])
                parent[(size_t)find(fs * range + e.first)] = find(ss * range + e.second);
        }
        std::vector<int> number((size_t)(3 * range), -1);
        int next = 0;
        for (int i = 0; i < 3; ++i) {
            auto [fs, ss] = pair_samples(order[i]);
            // Both ends of an entry have the same root once the unions are done, so looking up the
            // first side is enough. A root gets its number when it is first met, which gives the
            // numbering the labels must match.
            for (const auto &e : given[i]) {
                int root = find(fs * range + e.first);
                if (number[(size_t)root] < 0)
                    number[(size_t)root] = next++;
            }
        }
        EXPECT_EQ(groups, next);
        // A minutia in no entry is a component of its own without a number. Marking the touched
        // ones separately lets the others expect MERGE_LABEL_NONE.
        std::vector<bool> touched((size_t)(3 * range), false);
        for (int i = 0; i < 3; ++i) {
            auto [fs, ss] = pair_samples(order[i]);
            for (const auto &e : given[i])
                touched[(size_t)(fs * range + e.first)] = touched[(size_t)(ss * range + e.second)] = true;
        }
        for (int s = 0; s < 3; ++s)
            for (int k = 0; k < range; ++k) {
                int v = s * range + k;
                int expected = touched[(size_t)v] ? number[(size_t)find(v)] : MERGE_LABEL_NONE;
                EXPECT_EQ(lists->labels[s][k], expected) << "sample " << s << " minutia " << k;
            }
    }
}

TEST(merge_test, labels_cover_a_full_template_and_many_groups)
{
    // 300 groups, minutia indexes up to 1023: beyond rows of 255 bytes.
    const MergeRoles roles = merge_roles(0);
    auto lists = new_lists();
    Pairs p;
    // Group i joins minutiae 3i and 3i + 1 of the first sample with 3i of the second and leaves 3i
    // + 2 unused. The last one, i = 299, uses 897 and 898, so 899 must stay unlabelled, and the
    // extra pair at 1022 and 1023 becomes group 300.
    for (int i = 0; i < 300; ++i) {
        p.emplace_back(3 * i, 3 * i);
        p.emplace_back(3 * i + 1, 3 * i);
    }
    p.emplace_back(1023, 1023);
    p.emplace_back(1022, 1023);
    fill(&lists->conflicts[roles.p], p);
    EXPECT_EQ(label_conflict_groups(lists.get(), &roles), 301);
    EXPECT_EQ(lists->labels[0][3 * 299 + 1], 299);
    EXPECT_EQ(lists->labels[1][3 * 299], 299);
    EXPECT_EQ(lists->labels[0][1022], 300);
    EXPECT_EQ(lists->labels[1][1023], 300);
    EXPECT_EQ(lists->labels[0][3 * 299 + 2], MERGE_LABEL_NONE);
}

// Three samples and the six aligned second samples of a merge. By default
// a pair's aligned sample is its second sample unchanged; shift_aligned()
// moves one so that tests see which view a minutia comes from.
struct Fixture {
    std::unique_ptr<AlgTemplate[]> samples{new AlgTemplate[3]()};
    std::unique_ptr<AlgTemplate[]> aligned{new AlgTemplate[6]()};
    std::unique_ptr<AlgTemplate> merged{new AlgTemplate()};
    std::unique_ptr<MergeLists> lists = new_lists();

    struct Minutia { int x, y, dir, dev; };

    // Also replaces the aligned copies in the two pairs that have this sample second, so any
    // shift_aligned() call has to come after it.
    void set_sample(int s, const std::vector<Minutia> &minutiae)
    {
        AlgTemplate &t = samples[(size_t)s];
        t.minutia_count = (int)minutiae.size();
        for (size_t k = 0; k < minutiae.size(); ++k) {
            t.minutia_x[k] = minutiae[k].x;
            t.minutia_y[k] = minutiae[k].y;
            t.minutia_dir[k] = minutiae[k].dir;
            t.minutia_dev[k] = minutiae[k].dev;
        }
        for (int m = 0; m < 6; ++m)
            if (SECOND_SAMPLE[m] == s)
                aligned[(size_t)m] = t;
    }

    void shift_aligned(int m, int dx)
    {
        for (int k = 0; k < aligned[(size_t)m].minutia_count; ++k)
            aligned[(size_t)m].minutia_x[k] += dx;
    }

    // Correspondences of sample pair (a, b), a < b, reported alike by both
    // orders (entries joining a-minutia first to b-minutia second).
    void both_orders(int a, int b, const Pairs &entries)
    {
        // Each unordered pair occurs twice among the six, once per direction. The reversed one
        // gets the swapped entries, so uniting the two finds nothing new and no conflict arises
        // from it.
        for (int m = 0; m < 6; ++m) {
            if (FIRST_SAMPLE[m] == a && SECOND_SAMPLE[m] == b)
                fill(&lists->clean[m], entries);
            if (FIRST_SAMPLE[m] == b && SECOND_SAMPLE[m] == a)
                fill(&lists->clean[m], swapped(entries));
        }
    }

    // Returns the index of the chosen base and leaves the result in merged. The merge changes the
    // correspondence lists, so each case builds a fresh fixture.
    int run()
    {
        const AlgTemplate *s[3] = {&samples[0], &samples[1], &samples[2]};
        const AlgTemplate *a[6];
        for (int m = 0; m < 6; ++m)
            a[m] = &aligned[(size_t)m];
        return merge_minutiae(lists.get(), s, a, merged.get());
    }

    // One row of x, y, direction and deviation per merged minutia, in output order, so comparisons
    // check the order too.
    std::vector<std::vector<int>> minutiae() const
    {
        std::vector<std::vector<int>> out;
        for (int k = 0; k < merged->minutia_count; ++k)
            out.push_back({merged->minutia_x[k], merged->minutia_y[k], merged->minutia_dir[k], merged->minutia_dev[k]});
        return out;
    }
};

TEST(merge_test, clean_correspondences_average_over_three_or_two_impressions)
{
    Fixture f;
    f.set_sample(0, {{100, 100, 10, 20}, {200, 50, 230, 30}, {300, 300, 60, 40}, {400, 400, 0, 0}});
    f.set_sample(1, {{102, 101, 20, 22}, {201, 52, 5, 31}, {-5, 10, 100, 9}});
    f.set_sample(2, {{104, 99, 15, 24}, {9, 9, 9, 9}, {-2, 11, 104, 10}, {301, 302, 62, 41}});
    f.both_orders(0, 1, {{0, 0}, {1, 1}});
    f.both_orders(0, 2, {{0, 0}, {2, 3}});
    f.both_orders(1, 2, {{0, 0}, {2, 2}});
    EXPECT_EQ(f.run(), 0) << "all three samples tie at 4 clean correspondences";
    // The order is base minutiae matched in p, then those matched only in q, then o1-o2 matches
    // without a base minutia. The first row is the mean of three, for example x = (100 + 102 +
    // 104) / 3 = 102. Means of two truncate: 401 / 2 gives 200 and 61 / 2 gives 30.
    EXPECT_EQ(f.minutiae(), (std::vector<std::vector<int>>{
                                {102, 100, 15, 22}, // base 0, o1 0, o2 0: the o1-o2 match is used up
                                {200, 51, 238, 30}, // base 1 and o1 1 only; 230 and 5 meet at -2
                                {300, 301, 61, 40}, // base 2 and o2 3, from the base-o2 pass
                                {-3, 10, 102, 9},   // o1 2 and o2 2: -7 / 2 truncates to -3
                            }))
        << "base minutia 3 and o2 minutia 1 matched nothing and are absent";
}

TEST(merge_test, o1_minutiae_come_from_the_aligned_view_of_pair_p_and_o2_from_q)
{
    static const struct { int base, p, q, o1, o2; } CASES[] = {{0, 0, 1, 1, 2}, {1, 2, 3, 0, 2}, {2, 4, 5, 0, 1}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.base);
        Fixture f;
        for (int s = 0; s < 3; ++s)
            f.set_sample(s, {{10, 20, 30, 40}, {50, 60, 70, 80}});
        // Make c.base the base: its two pairs hold two correspondences, the
        // pair of the others one.
        for (int o : {c.o1, c.o2})
            f.both_orders(std::min(c.base, o), std::max(c.base, o), {{0, 0}, {1, 1}});
        // With two correspondences in each pair of the base and one between the others, the base
        // scores 4 and the others 3 each, so the choice involves no tie.
        f.both_orders(c.o1, c.o2, {{0, 0}});
        for (int m = 0; m < 6; ++m)
            f.shift_aligned(m, m == c.p ? 3000 : m == c.q ? 6000 : 100000);
        EXPECT_EQ(f.run(), c.base);
        // Minutia 0 has x = 10 in the base, 3010 in p's view and 6010 in q's, and 9030 / 3 = 3010.
        // Reading any other aligned view would bring in the 100000 shift and throw the mean far
        // off.
        EXPECT_EQ(f.minutiae(), (std::vector<std::vector<int>>{{3010, 20, 30, 40}, {3050, 60, 70, 80}}));
    }
}

// The sample contributing the most distinct minutiae to a group supplies all of its output, with
// the base preferred on a tie, then o1. Group minutiae come before the averaged ones, as the
// expected rows show. The clean entries (0,0), (1,1) and (3,3) keep sample 0 as the base, tied
// with sample 2.
TEST(merge_test, a_group_comes_unaveraged_from_the_sample_with_most_members)
{
    static const struct {
        const char *label;
        Pairs p01, p02, p12;
        std::vector<std::vector<int>> merged;
    } CASES[] = {
        {"base 2 and 7 with o1 4: the base's two",
         {{2, 4}, {7, 4}}, {{0, 0}, {1, 1}, {3, 3}}, {},
         {{2, 0, 0, 0}, {7, 0, 0, 0}, {1000, 0, 0, 0}, {1001, 0, 0, 0}, {1003, 0, 0, 0}}},
        {"base 2 with o1 4 and 6: o1's two",
         {{2, 4}, {2, 6}}, {{0, 0}, {1, 1}, {3, 3}}, {},
         {{1004, 0, 0, 0}, {1006, 0, 0, 0}, {1000, 0, 0, 0}, {1001, 0, 0, 0}, {1003, 0, 0, 0}}},
        {"o1 ties o2 at two: the lower sample index",
         {{2, 4}, {2, 6}}, {{0, 0}, {1, 1}, {3, 3}, {2, 5}, {2, 8}}, {},
         {{1004, 0, 0, 0}, {1006, 0, 0, 0}, {1000, 0, 0, 0}, {1001, 0, 0, 0}, {1003, 0, 0, 0}}},
        {"base ties o2 at two, reached through the closure: the base",
         {{2, 4}, {7, 4}}, {{0, 0}, {1, 1}, {3, 3}, {7, 5}, {2, 8}}, {},
         {{2, 0, 0, 0}, {7, 0, 0, 0}, {1000, 0, 0, 0}, {1001, 0, 0, 0}, {1003, 0, 0, 0}}},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        Fixture f;
        // Minutia k of sample s lies at x = 1000 s + k, so that a base-o2
        // mean reads 1000 + k.
        for (int s = 0; s < 3; ++s) {
            std::vector<Fixture::Minutia> m;
            for (int k = 0; k < 10; ++k)
                m.push_back({1000 * s + k, 0, 0, 0});
            f.set_sample(s, m);
        }
        // Unite a single order for p: (0,1) holds both, (1,0) nothing.
        fill(&f.lists->clean[0], c.p01);
        // In the last case (7,5) and (2,8) share nothing within this pair and pass the split as
        // clean. They join the group only because base minutiae 7 and 2 conflict in p, which
        // brings o2 up to two members.
        f.both_orders(0, 2, c.p02);
        f.both_orders(1, 2, c.p12);
        EXPECT_EQ(f.run(), 0);
        EXPECT_EQ(f.minutiae(), c.merged);
    }
}

TEST(merge_test, merged_minutiae_stop_at_a_full_template)
{
    // Groups of two base minutiae with one o1 minutia alternate with groups
    // of one base minutia with two o1 minutiae: 341 of each emit 1364
    // minutiae; the record holds 1024.
    Fixture f;
    // The y coordinate carries the sample index, so the output shows which sample a minutia was
    // taken from.
    for (int s = 0; s < 3; ++s) {
        std::vector<Fixture::Minutia> m;
        for (int k = 0; k < 1024; ++k)
            m.push_back({k, s, 0, 0});
        f.set_sample(s, m);
    }
    Pairs p;
    // Every round uses three consecutive indexes on both sides, so 341 rounds reach index 1022 and
    // stay within a template. They add 1364 entries, all of them conflicting, which leaves no
    // clean counts and makes sample 0 the base.
    for (int i = 0; i < 341; ++i) {
        p.insert(p.end(), {{3 * i, 3 * i}, {3 * i + 1, 3 * i}});
        p.insert(p.end(), {{3 * i + 2, 3 * i + 1}, {3 * i + 2, 3 * i + 2}});
    }
    fill(&f.lists->clean[0], p);
    EXPECT_EQ(f.run(), 0);
    // An ASSERT, because the lines after it read entries that exist only if the count is right.
    // Each group emits two minutiae, so output 0 belongs to the first group and output 2 to the
    // second.
    ASSERT_EQ(f.merged->minutia_count, 1024);
    EXPECT_EQ(f.merged->minutia_y[0], 0) << "the first group comes from the base";
    EXPECT_EQ(f.merged->minutia_y[2], 1) << "the second from o1";
}

} // namespace
