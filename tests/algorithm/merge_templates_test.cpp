// alg_merge_templates on whole templates: result codes and their order,
// the parts of the merged template taken from the base, and merges of
// synthetic impressions of one finger with their ground truth.
#include "matching/match_internal.h"
#include "merge/merge_internal.h"

#include "context_holder.h"
#include "minutiae_sets.h"
#include "support.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using namespace xq::test;

// The engine's setting: it sets the merge threshold to 50 when it starts.
Context engine_context()
{
    Context ctx(alg_context_create());
    // EXPECT is used because gtest's ASSERT macros return without a value, so they compile only in
    // functions returning void. A failure here is recorded and the test goes on.
    EXPECT_EQ(alg_set_param(ALG_PARAM_MERGE_THRESHOLD, 50, ctx.get()), ALG_OK);
    return ctx;
}

// Compares the whole object byte by byte, padding included, so a single stray write to any field
// shows up unless it happens to write 0x5A. It is meaningful only for a template that began filled
// with that byte.
bool untouched(const AlgTemplate &t)
{
    const auto *bytes = reinterpret_cast<const unsigned char *>(&t);
    for (size_t i = 0; i < sizeof t; ++i)
        if (bytes[i] != 0x5A)
            return false;
    return true;
}

struct Impressions {
    MinutiaeFinger finger;
    std::vector<MinutiaeImpression> all;
    // Borrowed pointers into the templates that all owns, so they are good only while all keeps
    // its impressions. Entries without an impression stay null.
    const AlgTemplate *table[3] = {nullptr, nullptr, nullptr}; // the first three
};

// The seed fixes both the finger and its impressions, so a test sees the same set on each run. The
// finger is drawn first and the impressions continue the same random sequence, so swapping the two
// steps would change the data of every test.
Impressions genuine_impressions(uint64_t seed, int n)
{
    Rng rng(seed);
    Impressions set;
    set.finger = make_minutiae_finger(rng);
    set.all = make_minutiae_impressions(set.finger, n, rng);
    // With n = 1 only table[0] is filled and the other two stay null. With n = 4 the fourth
    // impression is reachable only through all.
    for (int i = 0; i < 3 && i < n; ++i)
        set.table[i] = set.all[(size_t)i].tmpl.get();
    return set;
}

TEST(merge_templates_test, result_codes_in_the_order_the_checks_run)
{
    Impressions set = genuine_impressions(1, 3);
    const AlgTemplate *with_nil[3] = {set.table[0], nullptr, set.table[2]};
    auto out = poisoned_template();
    Context ctx = engine_context();
    // Each row breaks one thing, except the count 0 row, which also passes a null table and a null
    // output. Its ALG_NO_MATCH shows that the count is judged before any pointer.
    static const struct {
        const char *label;
        int count;
        bool nil_table, nil_entry, nil_out;
        int rc;
    } CASES[] = {
        {"count 2", 2, false, false, false, ALG_NO_MATCH},
        {"count 4", 4, false, false, false, ALG_NO_MATCH},
        {"count 0 before the nil tests", 0, true, false, true, ALG_NO_MATCH},
        {"nil table", 3, true, false, false, ALG_ERR_NULL_ARG},
        {"nil out", 3, false, false, true, ALG_ERR_NULL_ARG},
        {"nil entry in the table", 3, false, true, false, ALG_ERR_NULL_ARG},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        // A null table takes precedence over a table with a null entry. The null entry sits in the
        // middle, so testing just the first or the last pointer would not find it.
        const AlgTemplate *const *table = c.nil_table ? nullptr : c.nil_entry ? with_nil : set.table;
        EXPECT_EQ(alg_merge_templates(c.count, table, c.nil_out ? nullptr : out.get(), ctx.get()), c.rc);
        EXPECT_TRUE(untouched(*out));
    }
}

TEST(merge_templates_test, nil_context_without_default_is_refused)
{
    Impressions set = genuine_impressions(2, 3);
    auto out = poisoned_template();
    // Closing serves as a probe: it reports ALG_ERR_NO_CONTEXT when there is no default context.
    // The rest of the test means nothing if one exists, hence ASSERT.
    ASSERT_EQ(alg_close(), ALG_ERR_NO_CONTEXT) << "no default context in this program";
    EXPECT_EQ(alg_merge_templates(3, set.table, out.get(), nullptr), ALG_ERR_NO_CONTEXT);
    EXPECT_EQ(alg_merge_templates(3, set.table, nullptr, nullptr), ALG_ERR_NULL_ARG)
        << "the pointer tests come before the context";
    EXPECT_TRUE(untouched(*out));
}

TEST(merge_templates_test, nil_context_means_the_default_context)
{
    Impressions set = genuine_impressions(3, 3);
    auto out = blank_template();
    ASSERT_EQ(alg_init(), 0);
    // The null context addresses the default one that alg_init has just set up, so the threshold
    // set here is the one the merge below runs with.
    ASSERT_EQ(alg_set_param(ALG_PARAM_MERGE_THRESHOLD, 50, nullptr), ALG_OK);
    int base = alg_merge_templates(3, set.table, out.get(), nullptr);
    EXPECT_GE(base, 0);
    EXPECT_LE(base, 2);
    // The default context belongs to the whole process. It has to be closed here because
    // nil_context_without_default_is_refused asserts that none is open.
    EXPECT_EQ(alg_close(), 0);
}

TEST(merge_templates_test, refused_while_an_identification_session_is_open)
{
    Impressions set = genuine_impressions(4, 3);
    auto out = poisoned_template();
    Context ctx = engine_context();
    // From here until alg_identify_end the context is in a session. The calls in between all use
    // valid templates, so the different codes come from the count, the output pointer and the
    // session alone.
    ASSERT_EQ(alg_identify_begin(set.table[0], ctx.get()), ALG_OK);
    EXPECT_EQ(alg_merge_templates(3, set.table, out.get(), ctx.get()), ALG_ERR_SESSION);
    EXPECT_EQ(alg_merge_templates(2, set.table, out.get(), ctx.get()), ALG_NO_MATCH)
        << "the count test comes first";
    EXPECT_EQ(alg_merge_templates(3, set.table, nullptr, ctx.get()), ALG_ERR_NULL_ARG)
        << "and the pointer tests";
    EXPECT_TRUE(untouched(*out));
    ASSERT_EQ(alg_identify_end(ctx.get()), ALG_OK);
    // The same context merges once the session has ended, so the refusals above left nothing
    // behind that blocks it.
    EXPECT_GE(alg_merge_templates(3, set.table, out.get(), ctx.get()), 0);
}

TEST(merge_templates_test, templates_the_matcher_cannot_take_are_refused)
{
    Impressions set = genuine_impressions(5, 3);
    // Lambdas without captures convert to plain function pointers, which lets the table stay a
    // static array. Each one damages a single field, so the result can be put down to that field.
    static const struct {
        const char *label;
        void (*spoil)(AlgTemplate *);
    } CASES[] = {
        {"direction 240", [](AlgTemplate *t) { t->minutia_dir[0] = 240; }},
        {"minutia count 1025", [](AlgTemplate *t) { t->minutia_count = 1025; }},
        {"negative minutia count", [](AlgTemplate *t) { t->minutia_count = -1; }},
        {"singular count 65", [](AlgTemplate *t) { t->singular_count = 65; }},
        {"map height 129", [](AlgTemplate *t) { t->map_height = 129; }},
    };
    Context ctx = engine_context();
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        // The damage goes into a fresh copy, so the cases do not add up and the source impression
        // stays usable for the next one.
        auto spoiled = std::make_unique<AlgTemplate>(*set.table[2]);
        c.spoil(spoiled.get());
        // The damaged template comes last, behind two good ones, so a check that looks at sample 0
        // alone would not pass.
        const AlgTemplate *table[3] = {set.table[0], set.table[1], spoiled.get()};
        auto out = poisoned_template();
        EXPECT_EQ(alg_merge_templates(3, table, out.get(), ctx.get()), ALG_ERR_BAD_VALUE);
        EXPECT_TRUE(untouched(*out));
    }
}

TEST(merge_templates_test, allocation_failure_gives_no_memory_and_leaves_out_alone)
{
    Impressions set = genuine_impressions(6, 3);
    auto out = poisoned_template();
    // A fresh context has no workspace yet: its creation fails.
    Context fresh = engine_context();
    // Armed only after the context exists, so that the failure falls inside the merge and not in
    // alg_context_create. The argument 0 makes the very next allocation fail, and -1 below
    // switches the failures off again.
    alg_alloc_fail_after(0);
    EXPECT_EQ(alg_merge_templates(3, set.table, out.get(), fresh.get()), ALG_ERR_NO_MEMORY);
    alg_alloc_fail_after(-1);
    EXPECT_TRUE(untouched(*out));

    // With the workspace in place, the merge's own storage fails.
    Context ctx = engine_context();
    auto scratch = blank_template();
    // This successful merge makes the context create its workspace. It writes to scratch so that
    // out keeps its fill for the check after the failing call.
    ASSERT_GE(alg_merge_templates(3, set.table, scratch.get(), ctx.get()), 0);
    alg_alloc_fail_after(0);
    EXPECT_EQ(alg_merge_templates(3, set.table, out.get(), ctx.get()), ALG_ERR_NO_MEMORY);
    alg_alloc_fail_after(-1);
    EXPECT_TRUE(untouched(*out));
    EXPECT_GE(alg_merge_templates(3, set.table, out.get(), ctx.get()), 0) << "and the context still works";
}

// A pthread start routine takes a single pointer, so the arguments and the result code travel
// together in this struct. It lives on the stack of the test, which must join the thread before
// leaving.
struct MergeOnThread {
    const AlgTemplate *const *table;
    AlgTemplate *out;
    AlgContext *ctx;
    int rc;
};

void *merge_on_thread(void *arg)
{
    auto *job = static_cast<MergeOnThread *>(arg);
    job->rc = alg_merge_templates(3, job->table, job->out, job->ctx);
    return nullptr;
}

TEST(merge_templates_test, merges_on_a_thread_with_a_small_stack)
{
    // The engine merges on its capture thread: the merge's half megabyte of
    // working storage must not live on the stack. 64 KB is plenty for the
    // rest.
    Impressions set = genuine_impressions(15, 3);
    auto out = blank_template();
    Context ctx = engine_context();
    MergeOnThread job{set.table, out.get(), ctx.get(), 1};
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    // The size has to be in the attributes before pthread_create, since a thread's stack is fixed
    // at its creation. Half a megabyte of locals would overrun these 64 KB.
    ASSERT_EQ(pthread_attr_setstacksize(&attr, 64 * 1024), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, merge_on_thread, &job), 0);
    // Joining comes before any read of job.rc or out: it guarantees that the thread has finished
    // writing them.
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_GE(job.rc, 0);
    EXPECT_GT(out->minutia_count, 0);
}

TEST(merge_templates_test, three_identical_impressions_make_sample_0_the_base)
{
    Impressions set = genuine_impressions(7, 1);
    // One template fills all three places, so every ordered pair matches the same data and no
    // sample can do better than another. The expected 0 therefore pins how a tie is settled: the
    // lowest index wins.
    const AlgTemplate *table[3] = {set.table[0], set.table[0], set.table[0]};
    auto out = blank_template();
    Context ctx = engine_context();
    EXPECT_EQ(alg_merge_templates(3, table, out.get(), ctx.get()), 0);
    EXPECT_GT(out->minutia_count, 0);
}

TEST(merge_templates_test, density_singular_points_and_block_map_come_from_the_base)
{
    Impressions set = genuine_impressions(8, 3);
    // Give each impression a distinct density, singular points and a small
    // block map so that the base's can be recognised.
    std::vector<std::unique_ptr<AlgTemplate>> marked;
    // Points at the marked copies, which marked owns. The vector may reallocate as it grows, but
    // that moves only the unique_ptrs and not the templates, so these pointers hold.
    const AlgTemplate *table[3];
    for (int i = 0; i < 3; ++i) {
        marked.push_back(std::make_unique<AlgTemplate>(*set.table[i]));
        AlgTemplate *t = marked.back().get();
        t->density = (uint8_t)(120 + i);
        t->singular_count = 2;
        for (int k = 0; k < 2; ++k) {
            // The index i goes into the values so that the source can be told from the output. For
            // sample 1 the points have x 110 and 111 and directions 30 and 31; for sample 2 they
            // have x 120 and 121 and directions 60 and 61.
            t->singular_x[k] = 100 + 10 * i + k;
            t->singular_y[k] = 200 + k;
            t->singular_dir[k] = 30 * i + k;
            t->singular_kind[k] = k ? -1 : 2; // two kinds, no unique core
        }
        // Sizes differ as well: 20 by 22, 19 by 21 and 18 by 20 for samples 0, 1 and 2.
        t->map_width = 20 - i;
        t->map_height = 22 - i;
        table[i] = t;
    }
    // The fill makes fields the merge leaves alone recognisable, which a zeroed template would not
    // do for values that happen to be zero.
    auto out = poisoned_template();
    Context ctx = engine_context();
    int base = alg_merge_templates(3, table, out.get(), ctx.get());
    // A negative result is an error code and must not reach the index into table below.
    ASSERT_GE(base, 0);
    const AlgTemplate &b = *table[base];
    EXPECT_EQ(out->density, b.density);
    ASSERT_EQ(out->singular_count, 2);
    for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(out->singular_x[k], b.singular_x[k]);
        EXPECT_EQ(out->singular_y[k], b.singular_y[k]);
        EXPECT_EQ(out->singular_dir[k], b.singular_dir[k]);
        EXPECT_EQ(out->singular_kind[k], b.singular_kind[k]);
    }
    EXPECT_EQ(out->map_width, b.map_width);
    EXPECT_EQ(out->map_height, b.map_height);
    // Covers the full array, not just the base's map. If sample 1 is the base, rows 0 to 20 and
    // columns 0 to 18 must equal its cells, while row 21 must hold ALG_BLOCK_NONE. As out began
    // poisoned, the merge has to write those outer cells itself.
    for (int r = 0; r < ALG_MAX_MAP; ++r)
        for (int c = 0; c < ALG_MAX_MAP; ++c) {
            int expected = (r < b.map_height && c < b.map_width) ? b.block_map[r][c] : (int)ALG_BLOCK_NONE;
            ASSERT_EQ(out->block_map[r][c], expected) << "row " << r << " column " << c;
        }
    for (int k = 0; k < out->minutia_count; ++k)
        ASSERT_EQ(out->minutia_type[k], 0x5A5A5A5A) << "the merge writes no minutia types";
}

TEST(merge_templates_test, input_templates_are_not_changed)
{
    Impressions set = genuine_impressions(9, 3);
    // Holds the templates by value, since copies of the pointers would follow any change and the
    // comparison could not fail.
    std::vector<AlgTemplate> before;
    for (int i = 0; i < 3; ++i)
        before.push_back(*set.table[i]);
    auto out = blank_template();
    Context ctx = engine_context();
    ASSERT_GE(alg_merge_templates(3, set.table, out.get(), ctx.get()), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(std::memcmp(&before[(size_t)i], set.table[i], sizeof(AlgTemplate)), 0) << i;
}

// The six ordered matches of a merge with threshold 0, as the merge makes
// them: the smallest score.
int smallest_merge_score(const AlgTemplate *const table[3], AlgContext *ctx)
{
    // Read column by column: (0, 1), (0, 2), (1, 0), (1, 2), (2, 0), (2, 1). Both orders of a pair
    // are matched because the score may depend on which template comes first.
    static const int FIRST[6] = {0, 0, 1, 1, 2, 2}, SECOND[6] = {1, 2, 0, 2, 0, 1};
    EXPECT_EQ(ensure_match_workspace(ctx), ALG_OK);
    AlgWorkspace *ws = ctx->workspace;
    set_rotation_mask(ws, ctx->rotation_tolerance);
    auto result = std::make_unique<AlgMatchResult>();
    // Starts high so that the first score replaces it.
    int smallest = 1 << 30;
    for (int m = 0; m < 6; ++m) {
        copy_alg_template(&ws->first.tmpl, table[FIRST[m]]);
        EXPECT_EQ(prepare_first(ctx, &ws->first), ALG_OK);
        copy_alg_template(&ws->second.tmpl, table[SECOND[m]]);
        // The first template must be prepared before the second, because prepare_second takes the
        // distance bound found for the first and whether that one has a core.
        EXPECT_EQ(prepare_second(ctx, &ws->second, ws->first.distance_bound, ws->first.core_index != -1),
                  ALG_OK);
        result->size = MATCH_RESULT_EXTENDED_SIZE;
        smallest = std::min(smallest, match_score(&ws->first, &ws->second, 0, result.get(), ctx));
    }
    return smallest;
}

TEST(merge_templates_test, a_score_equal_to_the_merge_threshold_passes_one_below_fails)
{
    for (uint64_t seed : {10, 11, 12}) {
        SCOPED_TRACE(seed);
        Impressions set = genuine_impressions(seed, 3);
        Context ctx = engine_context();
        const int smallest = smallest_merge_score(set.table, ctx.get());
        ASSERT_GT(smallest, 0);
        auto out = blank_template();
        // Both sides of the limit are tested on the same data. If the smallest score were 70, a
        // threshold of 70 must merge and 71 must give ALG_NO_MATCH, which pins the comparison as
        // score >= threshold.
        ASSERT_EQ(alg_set_param(ALG_PARAM_MERGE_THRESHOLD, smallest, ctx.get()), ALG_OK);
        EXPECT_GE(alg_merge_templates(3, set.table, out.get(), ctx.get()), 0);
        ASSERT_EQ(alg_set_param(ALG_PARAM_MERGE_THRESHOLD, smallest + 1, ctx.get()), ALG_OK);
        EXPECT_EQ(alg_merge_templates(3, set.table, out.get(), ctx.get()), ALG_NO_MATCH);
    }
}

TEST(merge_templates_test, matching_stops_at_the_first_pair_below_the_threshold)
{
    // An impostor as sample 0 fails the first pair, (0, 1): the workspace
    // then still holds that match, not the last pair's (2, 1).
    Impressions set = genuine_impressions(13, 3);
    // A separate generator with its own seed makes the other finger, so the genuine set stays the
    // same whatever is drawn here.
    Rng rng(14);
    MinutiaeFinger other = make_minutiae_finger(rng);
    MinutiaeImpression impostor = make_minutiae_impression(other, random_minutiae_transform(rng), rng);
    const AlgTemplate *table[3] = {impostor.tmpl.get(), set.table[1], set.table[2]};
    auto out = blank_template();
    Context ctx = engine_context();
    ASSERT_EQ(alg_merge_templates(3, table, out.get(), ctx.get()), ALG_NO_MATCH);
    const AlgTemplate &first = ctx->workspace->first.tmpl;
    // Equal counts are required first, because the count from the workspace sets how many
    // coordinates memcmp reads from both arrays.
    ASSERT_EQ(first.minutia_count, table[0]->minutia_count);
    EXPECT_EQ(std::memcmp(first.minutia_x, table[0]->minutia_x, sizeof(int32_t) * (size_t)first.minutia_count), 0);
}

// One ordered match as the merge makes it, with threshold 0.
void match_as_merge(AlgContext *ctx, const AlgTemplate *first, const AlgTemplate *second, AlgMatchResult *result)
{
    // The workspace must already exist: the caller runs ensure_match_workspace beforehand. Each
    // call overwrites both prepared templates in it, so only the result struct outlives the next
    // match.
    AlgWorkspace *ws = ctx->workspace;
    set_rotation_mask(ws, ctx->rotation_tolerance);
    copy_alg_template(&ws->first.tmpl, first);
    ASSERT_EQ(prepare_first(ctx, &ws->first), ALG_OK);
    copy_alg_template(&ws->second.tmpl, second);
    // The last argument is fixed at 0 here, where smallest_merge_score passes whether the first
    // template has a core.
    ASSERT_EQ(prepare_second(ctx, &ws->second, ws->first.distance_bound, 0), ALG_OK);
    result->size = MATCH_RESULT_EXTENDED_SIZE;
    result->count = 0;
    ASSERT_GE(match_score(&ws->first, &ws->second, 0, result, ctx), 0);
}

TEST(merge_templates_test, dense_templates_unite_beyond_1024_correspondences)
{
    // Three impressions of 1024 minutiae, 5 px apart in x with 1 px jitter,
    // matched with the pair limits raised: each order reports the full
    // 1024 correspondences, and the two orders disagree on a few, so the
    // united list of a pair holds more than 1024.
    Rng rng(1024);
    auto finger = blank_template();
    finger->minutia_count = ALG_MAX_MINUTIAE;
    for (int i = 0; i < ALG_MAX_MINUTIAE; ++i) {
        finger->minutia_x[i] = rng.uniform(0, 700);
        finger->minutia_y[i] = rng.uniform(0, 700);
        finger->minutia_dir[i] = rng.uniform(0, 239);
        finger->minutia_dev[i] = rng.uniform(0, 40);
    }
    std::vector<std::unique_ptr<AlgTemplate>> impressions;
    for (int k = 0; k < 3; ++k) {
        impressions.push_back(std::make_unique<AlgTemplate>(*finger));
        for (int i = 0; i < ALG_MAX_MINUTIAE; ++i) {
            // Impression k is shifted by 5 * k px, so sample 2 lies 10 px to the right of the
            // finger, give or take the jitter. The check of the merged positions at the end relies
            // on this shift.
            impressions.back()->minutia_x[i] += 5 * k + rng.uniform(-1, 1);
            impressions.back()->minutia_y[i] += rng.uniform(-1, 1);
        }
    }
    Context ctx = engine_context();
    // Both limits are raised before the first match and on the context that also runs the merge
    // below, so the direct matches and the merge work under the same settings.
    ASSERT_EQ(alg_set_param(20003, 5000, ctx.get()), ALG_OK);
    ASSERT_EQ(alg_set_param(20004, 5000, ctx.get()), ALG_OK);
    ASSERT_EQ(ensure_match_workspace(ctx.get()), ALG_OK);

    auto forward = std::make_unique<AlgMatchResult>(), backward = std::make_unique<AlgMatchResult>();
    match_as_merge(ctx.get(), impressions[0].get(), impressions[1].get(), forward.get());
    match_as_merge(ctx.get(), impressions[1].get(), impressions[0].get(), backward.get());
    auto lists = std::make_unique<MergeLists>();
    // The slots follow the order of the six matches: 0 is (0, 1) and 2 is the same pair reversed,
    // (1, 0).
    CorrespondenceList *ab = &lists->clean[0], *ba = &lists->clean[2];
    ab->count = ba->count = 0;
    for (int k = 0; k < forward->count; ++k)
        correspondence_append(ab, forward->first_index[k], forward->second_index[k]);
    // In the backward match the first index belongs to impression 1 and the second to impression
    // 0, the reverse of the forward list.
    for (int k = 0; k < backward->count; ++k)
        correspondence_append(ba, backward->first_index[k], backward->second_index[k]);
    // The counts are tested before merge_correspondences, which is handed both lists to modify.
    // Afterwards they would no longer show what each match reported.
    EXPECT_EQ(ab->count, MATCH_MAX_CORRESPONDENCES);
    EXPECT_EQ(ba->count, MATCH_MAX_CORRESPONDENCES);
    merge_correspondences(ab, ba, &lists->conflicts[0], &lists->conflicts[2]);
    // The united list is the clean part plus the conflicts, so the two counts are added. Storage
    // sized for the correspondences of one match would be too small for it.
    EXPECT_GT(ba->count + lists->conflicts[2].count, MATCH_MAX_CORRESPONDENCES);

    const AlgTemplate *table[3] = {impressions[0].get(), impressions[1].get(), impressions[2].get()};
    auto out = blank_template();
    int base = alg_merge_templates(3, table, out.get(), ctx.get());
    ASSERT_GE(base, 0);
    EXPECT_GE(out->minutia_count, 900);
    int near = 0;
    for (int k = 0; k < out->minutia_count; ++k) {
        bool found = false;
        // The truth is the finger moved into the base's frame: if the base is 2, x + 10 is
        // compared with the merged x. The 3 px tolerance leaves 2 px beyond the 1 px jitter. The
        // search stops at the first minutia close enough.
        for (int i = 0; i < ALG_MAX_MINUTIAE && !found; ++i)
            found = std::abs(finger->minutia_x[i] + 5 * base - out->minutia_x[k]) <= 3 &&
                    std::abs(finger->minutia_y[i] - out->minutia_y[k]) <= 3;
        near += found;
    }
    // Multiplying both sides keeps the percentage in integers: 1000 merged minutiae need at least
    // 950 near a true one.
    EXPECT_GE(near * 100, out->minutia_count * 95) << near << " of " << out->minutia_count;
}

// Distance from (x, y) to the nearest of the finger's minutiae as the
// impression shows them, without jitter.
double distance_to_truth(const Impressions &set, int impression, int x, int y)
{
    double best = 1e9;
    for (const FingerMinutia &m : set.finger.minutiae) {
        double tx, ty;
        // The finger's minutiae have coordinates of their own, so each is carried through the
        // impression's transform before it is compared with a point of that impression.
        map_finger_point(set.all[(size_t)impression].transform, m.x, m.y, &tx, &ty);
        best = std::min(best, std::hypot(tx - x, ty - y));
    }
    return best;
}

TEST(merge_templates_test, genuine_impressions_merge_near_the_truth_in_the_base_frame)
{
    const int FINGERS = 30;
    int merges = 0, minutiae = 0, near = 0;
    for (int f = 0; f < FINGERS; ++f) {
        SCOPED_TRACE(f);
        // Seeds 1000 to 1029 give thirty sets. The two tests below draw from 2000 and from 3000
        // and 4000 upwards, so the three do not share seeds.
        Impressions set = genuine_impressions(1000 + (uint64_t)f, 3);
        auto out = blank_template();
        Context ctx = engine_context();
        int base = alg_merge_templates(3, set.table, out.get(), ctx.get());
        // A failed merge is not an error by itself. It is left out of the minutia statistics and
        // limited by the count of merges after the loop, which must reach 27 of 30.
        if (base < 0)
            continue;
        ++merges;
        ASSERT_LE(base, 2);
        // The base indexes the table here, which is why its upper bound is asserted just before.
        // The half is rounded down: a base with 41 minutiae asks for at least 20.
        EXPECT_GE(out->minutia_count, set.table[base]->minutia_count / 2);
        for (int k = 0; k < out->minutia_count; ++k) {
            ++minutiae;
            // The merged minutiae are in the coordinates of the base, so the truth is mapped with
            // the base's transform. Another impression's transform would make good merges look
            // wrong.
            near += distance_to_truth(set, base, out->minutia_x[k], out->minutia_y[k]) <= 4.0;
        }
    }
    EXPECT_GE(merges, FINGERS * 9 / 10);
    // The 95 percent applies to the minutiae of all merges pooled, so one weak finger can be
    // balanced by the others.
    EXPECT_GE(near * 100, minutiae * 95) << near << " of " << minutiae << " within 4 px";
}

TEST(merge_templates_test, merged_template_verifies_against_a_fourth_impression)
{
    const int FINGERS = 30;
    int merges = 0, accepted = 0;
    for (int f = 0; f < FINGERS; ++f) {
        SCOPED_TRACE(f);
        // Four impressions are made but the table holds the first three, so the last one takes no
        // part in the merge and is an independent probe.
        Impressions set = genuine_impressions(2000 + (uint64_t)f, 4);
        auto out = blank_template();
        Context ctx = engine_context();
        if (alg_merge_templates(3, set.table, out.get(), ctx.get()) < 0)
            continue;
        ++merges;
        accepted += MatchAlgTemplates(out.get(), set.all[3].tmpl.get(), ctx.get()) >= 100;
    }
    EXPECT_GE(merges, FINGERS * 9 / 10);
    // The share is taken of the successful merges, not of all fingers. With 30 merges 29 must be
    // accepted, as 28 * 100 falls short of 30 * 95.
    EXPECT_GE(accepted * 100, merges * 95) << accepted << " of " << merges;
}

TEST(merge_templates_test, an_impostor_among_the_three_fails_the_merge)
{
    const int FINGERS = 30;
    for (int f = 0; f < FINGERS; ++f) {
        SCOPED_TRACE(f);
        Impressions set = genuine_impressions(3000 + (uint64_t)f, 2);
        Rng rng(4000 + (uint64_t)f);
        MinutiaeFinger other = make_minutiae_finger(rng);
        MinutiaeImpression impostor = make_minutiae_impression(other, random_minutiae_transform(rng), rng);
        // The place decides which match fails first. An impostor at 0 or 1 already spoils (0, 1);
        // at 2 that pair is genuine and the merge has to go on to (0, 2) to notice.
        for (int place = 0; place < 3; ++place) {
            const AlgTemplate *table[3];
            // g counts the genuine impressions used so far and advances only where the impostor
            // does not sit. For place 1 the table is genuine 0, impostor, genuine 1.
            for (int i = 0, g = 0; i < 3; ++i)
                table[i] = i == place ? impostor.tmpl.get() : set.all[(size_t)g++].tmpl.get();
            auto out = poisoned_template();
            Context ctx = engine_context();
            EXPECT_EQ(alg_merge_templates(3, table, out.get(), ctx.get()), ALG_NO_MATCH) << "place " << place;
            EXPECT_TRUE(untouched(*out));
        }
    }
}

} // namespace
