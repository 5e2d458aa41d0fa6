// The two stages of a one-to-many search: the own stage's walk and
// decisions driven by a stand-in matcher with chosen scores, the library's
// session behind the engine's matcher, and the vendor stage driven by
// chosen verdicts.
#include "identification_search.h"

#include "control_template.h"
#include "template_cache.h"

#include "control_template_samples.h"
#include "minutiae_sets.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace xq;
using xq::test::Bytes;
using xq::test::feature_bytes;
using xq::test::packed_template;
using xq::test::with_vendor_block;

// What the stand-in matcher knows of one entry (by FPID).
struct Scripted {
    // The defaults matter: looking up an FPID without a script inserts this entry, which unpacks
    // and scores 0.
    int32_t score = 0;
    bool unpacks = true;
};

// An own-stage matcher whose scores are chosen per FPID; density is the
// entry's key. It records what it was asked.
class ScriptedMatcher : public OwnSearchMatcher
{
  public:
    std::map<int32_t, Scripted> script;
    bool refuseBegin = false;
    // -1 marks a mode that was never set, as the search itself sets 0 or 256.
    int32_t mode = -1;
    int begins = 0, ends = 0;
    std::vector<int32_t> scored; // FPIDs in the order scored

    void SetSearchMode(int32_t m) override { mode = m; }
    bool Begin(const AlgTemplate &) override
    {
        ++begins;
        return !refuseBegin;
    }
    // The density is written even when the entry is reported as not unpacking. A search that
    // tested the key regardless of the result would therefore show up in its count.
    bool Load(const TFPCacheEntry &entry, uint8_t &density) override
    {
        loaded_ = entry.FPID;
        density = entry.Key;
        return script[entry.FPID].unpacks;
    }
    // Scores the entry of the latest Load, so the order in scored is the order in which the search
    // reached this step.
    int32_t Score() override
    {
        scored.push_back(loaded_);
        return script[loaded_].score;
    }
    void End() override { ++ends; }

  private:
    int32_t loaded_ = -1;
};

// A snapshot of entries with the given keys, FPIDs 100, 101, ... in key
// order.
CFPMEMBASE::EntryList entries_with_keys(const std::vector<int> &keys)
{
    // The keys are not sorted here; callers pass them in ascending order, as the walk expects. The
    // position in the list is the index that candidates refer to, so FPID 101 is index 1.
    CFPMEMBASE::EntryList list;
    for (size_t i = 0; i < keys.size(); ++i) {
        auto e = std::make_shared<TFPCacheEntry>();
        e->FPID = static_cast<int32_t>(100 + i);
        e->Key = static_cast<uint8_t>(keys[i]);
        list.push_back(std::move(e));
    }
    return list;
}

// A probe's own part with the given density byte.
Bytes probe_with_key(int key, int version = 26)
{
    return packed_template(7, version, 1, true, key);
}

// The -7 values cannot come from a search, so a field that was left unwritten is recognisable.
struct Search {
    int32_t id = -1;
    bool searched = false;
    int32_t score = -7, processed = -7;
    std::vector<int32_t> candidates;
};

// Runs one search over a fresh walk. The caller's score goes in twice: by value as the acceptance
// bar, and as the starting content of the score that the search overwrites.
Search run_own(ScriptedMatcher &m, const std::vector<int> &keys, int probeKey, int32_t threshold,
               int32_t callerScore)
{
    TFPCacheWalk walk(entries_with_keys(keys));
    const Bytes probe = probe_with_key(probeKey);
    Search s;
    s.score = callerScore;
    OwnStageResult r = SearchOwnStage(m, walk, probe.data(), probe.size(), threshold, callerScore, s.score,
                                      s.processed, s.candidates);
    s.id = r.id;
    s.searched = r.searched;
    return s;
}

// The walk starts at the key nearest the probe's and alternates outwards, lower neighbour first.
// With probe key 50 and keys 10, 50, 51 it goes 50, then 10, which is 40 away and ends everything,
// although 51 was still to come. Key 66 is exactly 16 away and is still scored.
TEST(identification_search_test, the_walk_ends_at_the_first_key_more_than_16_away)
{
    struct Case {
        const char *label;
        std::vector<int> keys;
        std::vector<int32_t> scored;
        int32_t processed;
    } cases[] = {
        {"keys 50, 51, 90: 51 is visited, 90 ends the walk", {50, 51, 90}, {100, 101}, 2},
        {"keys 10, 50, 51: 10 ends the walk before 51 is scored", {10, 50, 51}, {101}, 1},
        {"keys all near: every entry", {45, 50, 66}, {101, 100, 102}, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedMatcher m;
        Search s = run_own(m, c.keys, 50, 10, 10);
        EXPECT_TRUE(s.searched);
        EXPECT_EQ(s.id, -1);
        EXPECT_EQ(m.scored, c.scored);
        // The entry that ends the walk is not counted: keys 50, 51, 90 give 2.
        EXPECT_EQ(s.processed, c.processed);
        // Nothing was accepted, yet the caller's 10 has been replaced by the best score found,
        // here 0.
        EXPECT_EQ(s.score, 0);
        EXPECT_EQ(m.begins, 1);
        EXPECT_EQ(m.ends, 1);
    }
}

// The reported score is the matcher's divided by ten, rounded down: 99 gives 9. An entry is
// accepted when the best score reaches the lower of threshold and caller score, but only the
// threshold ends the walk early. With 130, threshold 15 and caller 12, 13 passes the caller's bar
// after both entries were visited.
TEST(identification_search_test, decisions_by_threshold_and_caller_score)
{
    // Keys 49, 50 with probe key 50: the walk visits FPID 101, then 100.
    struct Case {
        const char *label;
        int32_t first, second; // scores of FPID 101 and 100
        int32_t threshold, callerScore;
        int32_t id, score, processed;
        // Indexes into the snapshot, not FPIDs: {1, 0} means FPID 101 before FPID 100. A matcher
        // score of 24 stays out of the list, 26 gets in.
        std::vector<int32_t> candidates;
    } cases[] = {
        {"a tie below the threshold: the first visited stays", 180, 180, 20, 18, 101, 18, 2, {1, 0}},
        {"a tie: the first reaches the threshold and ends the walk", 180, 180, 15, 18, 101, 18, 1, {1}},
        {"best 130, threshold 15, caller 12: the caller's bar accepts", 130, 40, 15, 12, 101, 13, 2, {1, 0}},
        {"best 130, threshold 15, caller 14: no bar reached", 130, 40, 15, 14, -1, 13, 2, {1, 0}},
        {"caller 0 accepts any candidate", 30, 0, 10, 0, 101, 3, 2, {1}},
        {"a score of 24 is no candidate, and caller 0 accepts nothing then", 24, 0, 10, 0, -1, 0, 2, {}},
        {"the later, better entry wins and comes first", 40, 90, 10, 10, -1, 9, 2, {0, 1}},
        {"exactly the threshold accepts", 26, 100, 10, 10, 100, 10, 2, {0, 1}},
        {"one below the threshold does not", 26, 99, 10, 10, -1, 9, 2, {0, 1}},
        {"a caller score above the threshold does not raise the bar", 26, 100, 10, 50, 100, 10, 2, {0, 1}},
        {"the largest caller score does not overflow", 26, 99, 10, INT32_MAX, -1, 9, 2, {0, 1}},
    };
    // In the row with INT32_MAX, a bar multiplied by ten in 32 bits would typically wrap to -10
    // and let the 99 through; the expected -1 guards against that.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedMatcher m;
        m.script[101].score = c.first;
        m.script[100].score = c.second;
        Search s = run_own(m, {49, 50}, 50, c.threshold, c.callerScore);
        EXPECT_EQ(s.id, c.id);
        EXPECT_EQ(s.score, c.score);
        EXPECT_EQ(s.processed, c.processed);
        EXPECT_EQ(s.candidates, c.candidates);
    }
}

// Sorting must be stable. FPIDs 101 and 104 both score 70 and 101 was visited first, so index 1
// precedes 4; likewise 102 precedes 100 at 50. FPID 103 with 10 is no candidate.
TEST(identification_search_test, candidates_are_best_first_with_ties_in_the_order_visited)
{
    ScriptedMatcher m;
    // Visit order for keys 40..44 and probe key 42: 102, 101, 103, 100, 104.
    m.script[100].score = 50;
    m.script[101].score = 70;
    m.script[102].score = 50;
    m.script[103].score = 10;
    m.script[104].score = 70;
    Search s = run_own(m, {40, 41, 42, 43, 44}, 42, 10, 10);
    EXPECT_EQ(s.candidates, (std::vector<int32_t>{1, 4, 2, 0}));
    EXPECT_EQ(s.id, -1);
    // The best score of 70 becomes 7, below both bars of 10, so the list is filled although no
    // entry is accepted.
    EXPECT_EQ(s.score, 7);
}

// The search does not clear the list it is given: 7 and 8 stay in front, and index 0 of the only
// entry follows. A caller that reuses a list has to empty it first.
TEST(identification_search_test, candidates_are_appended_to_the_callers_list)
{
    ScriptedMatcher m;
    m.script[100].score = 60;
    TFPCacheWalk walk(entries_with_keys({50}));
    const Bytes probe = probe_with_key(50);
    int32_t score = 10, processed = 0;
    std::vector<int32_t> candidates = {7, 8};
    SearchOwnStage(m, walk, probe.data(), probe.size(), 10, 10, score, processed, candidates);
    EXPECT_EQ(candidates, (std::vector<int32_t>{7, 8, 0}));
}

// The key test needs the density that Load delivers, so an entry that fails to unpack is counted
// and passed before any distance is looked at. Key 60 is 21 away from 81: if it unpacks, the walk
// ends with a count of 2, otherwise the count is 3.
TEST(identification_search_test, entries_that_do_not_unpack_are_skipped_but_counted)
{
    // Keys 60, 80, 81 and probe key 81: the walk visits 102, 101, 100.
    struct Case {
        const char *label;
        bool lastUnpacks;
        int32_t processed;
    } cases[] = {
        {"a far entry that unpacks ends the walk uncounted", true, 2},
        {"a far entry that does not unpack is not key-tested, but counted", false, 3},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedMatcher m;
        m.script[101].unpacks = false;
        m.script[100].unpacks = c.lastUnpacks;
        m.script[102].score = 40;
        Search s = run_own(m, {60, 80, 81}, 81, 10, 10);
        // FPID 101 lies within reach at key 80 but did not unpack, so it must not be scored.
        EXPECT_EQ(m.scored, std::vector<int32_t>{102});
        EXPECT_EQ(s.processed, c.processed);
        EXPECT_EQ(s.candidates, std::vector<int32_t>{2});
    }
}

TEST(identification_search_test, the_search_mode_switches_at_800_entries)
{
    // 799 and 800 sit on either side of the switch, which goes by the number of entries in the
    // snapshot.
    for (int n : {1, 799, 800, 1200}) {
        SCOPED_TRACE(n);
        ScriptedMatcher m;
        // The round brackets matter: they give n entries of key 50, where braces would give a list
        // of the two numbers.
        run_own(m, std::vector<int>(static_cast<size_t>(n), 50), 50, 10, 10);
        EXPECT_EQ(m.mode, n >= 800 ? 256 : 0);
    }
}

// The order of checks shows in begins: an empty cache and an unreadable probe are turned away
// before a session is requested, and only the third case gets as far as Begin.
TEST(identification_search_test, nothing_is_searched_or_written_without_a_walk)
{
    struct Case {
        const char *label;
        std::vector<int> keys;
        Bytes probe;
        bool refuse;
        int begins;
    } cases[] = {
        {"an empty cache", {}, probe_with_key(50), false, 0},
        {"a probe that does not unpack", {50}, Bytes{0x9a, 0xca, 1, 2}, false, 0},
        {"a session another search holds", {50}, probe_with_key(50), true, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedMatcher m;
        m.refuseBegin = c.refuse;
        // This score would be accepted at once, so a search that ran by mistake could not go
        // unnoticed.
        m.script[100].score = 500;
        TFPCacheWalk walk(entries_with_keys(c.keys));
        // Arbitrary starting values; all three outputs must come back exactly as they were when
        // searched is false.
        int32_t score = 33, processed = 44;
        std::vector<int32_t> candidates = {5};
        OwnStageResult r =
            SearchOwnStage(m, walk, c.probe.data(), c.probe.size(), 10, 10, score, processed, candidates);
        EXPECT_EQ(r.id, -1);
        EXPECT_FALSE(r.searched);
        EXPECT_EQ(score, 33);
        EXPECT_EQ(processed, 44);
        EXPECT_EQ(candidates, std::vector<int32_t>{5});
        EXPECT_EQ(m.begins, c.begins);
        EXPECT_EQ(m.ends, 0); // a refused session is not the search's to close
        EXPECT_TRUE(m.scored.empty());
    }
}

// ---- the library's session behind the engine's matcher ----

struct ContextHolder {
    AlgContext *ctx = alg_context_create();
    ~ContextHolder() { alg_context_free(ctx); }
};

int add(CFPMEMBASE &cache, int32_t fpid, const Bytes &templ)
{
    return AddTemplateToCache(cache, fpid, templ.data(), templ.size());
}

// The tests dereference the result unchecked, so the bytes passed in have to form a valid entry.
std::shared_ptr<const TFPCacheEntry> entry_of(int32_t fpid, const Bytes &templ)
{
    return std::shared_ptr<const TFPCacheEntry>(NewFPCacheEntry(fpid, templ.data(), templ.size()));
}

TEST(identification_search_test, the_engines_matcher_scores_like_verification_of_candidate_and_probe)
{
    ContextHolder c;
    // Verification runs in a context of its own, so that the reference scores are computed apart
    // from the session open in c.
    ContextHolder reference;
    const Bytes probe = packed_template(1, 26, 0, true, 80);
    auto p = std::make_unique<AlgTemplate>();
    ASSERT_TRUE(UnpackAnyTemplate(probe.data(), probe.size(), *p));
    AlgSessionMatcher m(c.ctx);
    ASSERT_TRUE(m.Begin(*p));
    for (uint64_t seed : {1, 2, 3, 4, 5}) {
        SCOPED_TRACE(seed);
        const Bytes candidate = packed_template(seed, 26, 1, seed % 2 == 0, 80);
        auto entry = entry_of(static_cast<int32_t>(seed), candidate);
        uint8_t density = 0;
        ASSERT_TRUE(m.Load(*entry, density));
        EXPECT_EQ(density, 80);
        auto t = std::make_unique<AlgTemplate>();
        ASSERT_TRUE(UnpackAnyTemplate(candidate.data(), candidate.size(), *t));
        // The argument order counts: the candidate comes first and the probe second, matching the
        // roles they have in the session.
        EXPECT_EQ(m.Score(), MatchAlgTemplates(t.get(), p.get(), reference.ctx));
    }
    m.End();
    // Ending a session that is no longer open reports an error, which proves that End really
    // closed it.
    EXPECT_EQ(alg_identify_end(c.ctx), ALG_ERR_SESSION); // closed
}

TEST(identification_search_test, every_score_of_a_prepared_cache_equals_verification_of_entry_and_probe)
{
    // Impressions of the probe's finger among others, so that scores reach
    // the doubtful window and beyond.
    xq::test::Rng rng(77);
    const xq::test::MinutiaeFinger finger = xq::test::make_minutiae_finger(rng);
    auto probeTemplate = xq::test::make_minutiae_impression(finger, {}, rng).tmpl;
    Bytes probe(1024);
    // Packing writes into the 1024-byte buffer first and returns the length used; the resize then
    // cuts the buffer down to it.
    probe.resize(static_cast<size_t>(PackTemplate(0, 1, probeTemplate.get(), probe.data(), 29)));
    auto p = std::make_unique<AlgTemplate>();
    ASSERT_TRUE(UnpackAnyTemplate(probe.data(), probe.size(), *p));
    for (int mode : {0, 256}) {
        SCOPED_TRACE(mode);
        ContextHolder c, reference;
        // Both contexts need the same mode, otherwise session and verification would be compared
        // under different settings.
        alg_set_param(ALG_PARAM_SEARCH_MODE, mode, c.ctx);
        alg_set_param(ALG_PARAM_SEARCH_MODE, mode, reference.ctx);
        AlgSessionMatcher m(c.ctx);
        ASSERT_TRUE(m.Begin(*p));
        int reached = 0;
        for (int k = 0; k < 120; ++k) {
            SCOPED_TRACE(k);
            // Every fourth entry is an impression of the probe's finger, 30 of the 120, and the
            // rest come from fingers newly made.
            const xq::test::MinutiaeFinger other = k % 4 == 0 ? finger : xq::test::make_minutiae_finger(rng);
            auto t =
                xq::test::make_minutiae_impression(other, xq::test::random_minutiae_transform(rng), rng).tmpl;
            Bytes own(1024);
            own.resize(static_cast<size_t>(PackTemplate(1, k % 3 != 0, t.get(), own.data(), 26)));
            std::unique_ptr<TFPCacheEntry> entry = NewFPCacheEntry(k, own.data(), own.size());
            ASSERT_TRUE(entry);
            // Preparation has to precede Load here, since the test is about the prepared form
            // giving the same scores as templates unpacked afresh.
            PrepareFPCacheEntry(*entry, c.ctx);
            ASSERT_TRUE(entry->Prepared);
            uint8_t density = 0;
            ASSERT_TRUE(m.Load(*entry, density));
            auto unpacked = std::make_unique<AlgTemplate>();
            ASSERT_TRUE(UnpackAnyTemplate(own.data(), own.size(), *unpacked));
            EXPECT_EQ(density, unpacked->density);
            const int32_t expected = MatchAlgTemplates(unpacked.get(), p.get(), reference.ctx);
            EXPECT_EQ(m.Score(), expected);
            reached += expected >= 20;
        }
        m.End();
        // Without this check the test could pass with low scores alone and say nothing about the
        // higher range.
        EXPECT_GT(reached, 0);
    }
}

// Such a template still gets a cache entry. Preparing it leaves Prepared false without any other
// signal, and Load refuses it later, which is why a search can count it but not score it.
TEST(identification_search_test, entries_that_are_no_registration_templates_are_not_prepared)
{
    ContextHolder c;
    const Bytes t = packed_template(3, 29, 0);
    std::unique_ptr<TFPCacheEntry> capture = NewFPCacheEntry(1, t.data(), t.size());
    ASSERT_TRUE(capture);
    PrepareFPCacheEntry(*capture, c.ctx);
    EXPECT_FALSE(capture->Prepared);
    AlgSessionMatcher m(c.ctx);
    uint8_t density = 0;
    EXPECT_FALSE(m.Load(*capture, density));
}

// The third argument of packed_template decides, not the version: version 26 loads with 1 and is
// refused with 0.
TEST(identification_search_test, the_engines_matcher_takes_registration_templates_only)
{
    ContextHolder c;
    AlgSessionMatcher m(c.ctx);
    uint8_t density = 0;
    EXPECT_TRUE(m.Load(*entry_of(1, packed_template(3, 26, 1)), density));
    EXPECT_TRUE(m.Load(*entry_of(1, packed_template(3, 27, 1)), density));
    EXPECT_FALSE(m.Load(*entry_of(1, packed_template(3, 29, 0)), density));
    EXPECT_FALSE(m.Load(*entry_of(1, packed_template(3, 26, 0)), density));
}

// Being a capture template is no obstacle for the probe, only for entries. Entry 1 has the probe's
// key 60 and comes first, fails to load and is counted; entry 2 at key 61 is then scored, so
// processed is 2 and the candidate is index 1.
TEST(identification_search_test, a_capture_probe_searches_and_capture_entries_are_counted)
{
    ContextHolder c;
    const Bytes probe = packed_template(11, 29, 0, true, 60);
    CFPMEMBASE cache;
    // The capture entry is visited first (its key is the probe's).
    ASSERT_EQ(add(cache, 1, packed_template(11, 29, 0, true, 60)), 1);
    ASSERT_EQ(add(cache, 2, packed_template(11, 26, 1, true, 61)), 1);
    TFPCacheWalk walk(cache);
    AlgSessionMatcher m(c.ctx);
    int32_t score = 10, processed = 0;
    std::vector<int32_t> candidates;
    OwnStageResult r =
        SearchOwnStage(m, walk, probe.data(), probe.size(), 10, 10, score, processed, candidates);
    EXPECT_TRUE(r.searched);
    EXPECT_EQ(r.id, 2); // the same features, as a registration template
    EXPECT_EQ(processed, 2);
    EXPECT_EQ(candidates, std::vector<int32_t>{1});
}

TEST(identification_search_test, a_session_held_by_another_search_is_left_alone)
{
    ContextHolder c;
    auto other = std::make_unique<AlgTemplate>();
    const Bytes otherProbe = packed_template(21, 26, 1, true, 60);
    ASSERT_TRUE(UnpackAnyTemplate(otherProbe.data(), otherProbe.size(), *other));
    // This session stands for another search on the same context and stays open while the second
    // one is attempted.
    ASSERT_EQ(alg_identify_begin(other.get(), c.ctx), ALG_OK);

    CFPMEMBASE cache;
    ASSERT_EQ(add(cache, 5, otherProbe), 1);
    TFPCacheWalk walk(cache);
    AlgSessionMatcher m(c.ctx);
    const Bytes probe = packed_template(22, 26, 1, true, 60);
    int32_t score = 10, processed = 0;
    std::vector<int32_t> candidates;
    OwnStageResult r =
        SearchOwnStage(m, walk, probe.data(), probe.size(), 10, 10, score, processed, candidates);
    // Scoring against the other probe would have found FPID 5.
    EXPECT_EQ(r.id, -1);
    EXPECT_FALSE(r.searched);
    // ALG_OK shows the session survived the refused search. The call also closes it, before the
    // context is freed.
    EXPECT_EQ(alg_identify_end(c.ctx), ALG_OK); // still open: the other search's
}

// The mode is a parameter of the context and is not restored afterwards, so whatever uses the same
// context next works with the value the search left behind.
TEST(identification_search_test, the_mode_stays_set_after_a_search)
{
    ContextHolder c;
    for (int n : {799, 800}) {
        SCOPED_TRACE(n);
        CFPMEMBASE cache;
        const Bytes t = packed_template(31, 26, 1, true, 70);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(add(cache, i, t), 1);
        TFPCacheWalk walk(cache);
        AlgSessionMatcher m(c.ctx);
        int32_t score = 10, processed = 0;
        std::vector<int32_t> candidates;
        SearchOwnStage(m, walk, t.data(), t.size(), 10, 10, score, processed, candidates);
        // -1 is neither of the two modes, so a read that failed would not pass for a result.
        int32_t mode = -1;
        alg_get_param(ALG_PARAM_SEARCH_MODE, &mode, c.ctx);
        EXPECT_EQ(mode, n >= 800 ? 256 : 0);
    }
}

// ---- the vendor stage ----

struct Verdict {
    int32_t decision = 0;
    uint32_t level = 0;
    // Makes the call itself fail; decision and level are then never handed over.
    bool raises = false;
};

// A vendor matcher whose verdicts are chosen by the first byte of the
// registration features (each entry's features start with its own byte).
struct ScriptedVendor {
    std::map<uint8_t, Verdict> script;
    std::vector<uint8_t> asked; // first bytes, in call order
    std::vector<int32_t> regLengths, verLengths, learnings;

    // The returned function refers to this object and records into it, so the object has to
    // outlive each call.
    VendorVerifier verifier()
    {
        return [this](int32_t regLength, uint8_t *reg, int32_t verLength, const uint8_t *, int32_t learning,
                      VendorVerdict &v) {
            // The first byte is noted before it is flipped below, so asked holds the original
            // values.
            asked.push_back(reg[0]);
            regLengths.push_back(regLength);
            verLengths.push_back(verLength);
            learnings.push_back(learning);
            reg[0] ^= 0xff; // a matcher that writes must not reach the cache
            // The second flip restores the original byte for the lookup. A byte without a script
            // yields the default verdict, decision 0 at level 0.
            const Verdict &s = script[static_cast<uint8_t>(reg[0] ^ 0xff)];
            if (s.raises)
                return false;
            v.decision = s.decision;
            v.achievedLevel = s.level;
            return true;
        };
    }
};

// Entries: (key, version, vendor bytes or 0 for none); each entry's
// features start with its index + 1.
CFPMEMBASE::EntryList vendor_entries(const std::vector<std::pair<int, int>> &versions,
                                     size_t featureLength = 400)
{
    // In each pair, first is the template version and second only tells whether there are
    // features, so its size does not matter. The key is 50 throughout.
    CFPMEMBASE::EntryList list;
    for (size_t i = 0; i < versions.size(); ++i) {
        Bytes own = packed_template(41, versions[i].first, 1, true, 50);
        Bytes templ = own;
        if (versions[i].second) {
            Bytes features = feature_bytes(featureLength, 3);
            // Index 3 therefore shows up as byte 4 in asked, and its FPID is 203.
            features[0] = static_cast<uint8_t>(i + 1);
            templ = with_vendor_block(own, features);
        }
        list.push_back(entry_of(static_cast<int32_t>(200 + i), templ));
    }
    return list;
}

// Acceptance takes decision 1 together with level 2 exactly, and it ends the stage. The count
// covers calls that returned a verdict: if the call for byte 4 raises and byte 1 accepts, both
// were asked but the count is 1.
TEST(identification_search_test, the_vendor_stage_asks_the_candidates_best_first)
{
    TFPCacheWalk walk(vendor_entries({{26, 1}, {26, 1}, {26, 0}, {26, 1}}));
    const Bytes probe = feature_bytes(600);
    struct Case {
        const char *label;
        std::map<uint8_t, Verdict> script;
        // Indexes in the order to be tried, as the own stage leaves them: {3, 0} asks byte 4
        // before byte 1.
        std::vector<int32_t> candidates;
        int32_t id, count;
        std::vector<uint8_t> asked;
    } cases[] = {
        {"decision 1 at level 2 accepts", {{4, {1, 2}}}, {3, 0}, 203, 1, {4}},
        {"level 1 does not accept", {{4, {1, 1}}, {1, {1, 2}}}, {3, 0}, 200, 2, {4, 1}},
        {"level 3 does not accept either", {{4, {1, 3}}}, {3, 0}, -1, 2, {4, 1}},
        {"decision 0 at level 2 does not accept", {{4, {0, 2}}}, {3, 0}, -1, 2, {4, 1}},
        {"a raising call is skipped uncounted", {{4, {1, 2, true}}, {1, {1, 2}}}, {3, 0}, 200, 1, {4, 1}},
        {"an entry without features is passed over", {}, {2, 1}, -1, 1, {2}},
        {"indexes outside the snapshot are passed over", {}, {-1, 9, 1}, -1, 1, {2}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        ScriptedVendor v;
        v.script = c.script;
        // Starts at -1 so that the stage is seen to set the count itself, without relying on a
        // zero from the caller.
        int32_t count = -1;
        EXPECT_EQ(SearchVendorStage(walk, c.candidates, probe.data(), 600, false, v.verifier(), count), c.id);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(v.asked, c.asked);
    }
}

// The forced pass follows the candidates and takes entries of versions 27 and 25 that have
// features, in snapshot order, leaving out version 26. An entry already asked as a candidate is
// not asked again, so index 0 appears once.
TEST(identification_search_test, force_second_match_tries_the_one_to_one_entries_that_were_no_candidates)
{
    // 0: v27 with features (a candidate), 1: v26 with features, 2: v27
    // without, 3: v27 with features, 4: v25 with features.
    TFPCacheWalk walk(vendor_entries({{27, 1}, {26, 1}, {27, 0}, {27, 1}, {25, 1}}));
    const Bytes probe = feature_bytes(600);
    ScriptedVendor v;
    // Byte 4 would be accepted if asked. Unforced, it is no candidate and the result stays -1.
    v.script[4] = {1, 2};
    int32_t count = -1;
    EXPECT_EQ(SearchVendorStage(walk, {0}, probe.data(), 600, false, v.verifier(), count), -1);
    EXPECT_EQ(v.asked, std::vector<uint8_t>{1});
    EXPECT_EQ(count, 1);

    ScriptedVendor forced;
    forced.script[4] = {1, 2};
    // Index 3 accepts and the pass stops there, so byte 5 of index 4 is never asked.
    EXPECT_EQ(SearchVendorStage(walk, {0}, probe.data(), 600, true, forced.verifier(), count), 203);
    EXPECT_EQ(forced.asked, (std::vector<uint8_t>{1, 4}));
    EXPECT_EQ(count, 2);

    ScriptedVendor all;
    // With no candidates and no accepting verdict, the forced pass alone runs through all that
    // qualify: indexes 0, 3 and 4.
    EXPECT_EQ(SearchVendorStage(walk, {}, probe.data(), 600, true, all.verifier(), count), -1);
    EXPECT_EQ(all.asked, (std::vector<uint8_t>{1, 4, 5}));
    EXPECT_EQ(count, 3);
}

TEST(identification_search_test, the_vendor_is_given_a_copy_of_each_whole_block_without_learning)
{
    TFPCacheWalk walk(vendor_entries({{26, 1}}, 400));
    // Taken before the search, because the scripted matcher flips the first byte of the block it
    // receives. Equality afterwards means it worked on a copy.
    const std::vector<uint8_t> before = walk.Entry(0).VendorFeatures;
    const Bytes probe = feature_bytes(700);
    ScriptedVendor v;
    int32_t count = 0;
    SearchVendorStage(walk, {0}, probe.data(), 700, false, v.verifier(), count);
    EXPECT_EQ(v.regLengths, std::vector<int32_t>{400});
    EXPECT_EQ(v.verLengths, std::vector<int32_t>{700});
    EXPECT_EQ(v.learnings, std::vector<int32_t>{0});
    EXPECT_EQ(walk.Entry(0).VendorFeatures, before);
}

// An empty function stands for a matcher that is not ready. Neither the candidate nor the forced
// pass may call it, and the count is still set, to 0.
TEST(identification_search_test, a_matcher_that_is_not_ready_is_never_called)
{
    TFPCacheWalk walk(vendor_entries({{27, 1}}));
    const Bytes probe = feature_bytes(600);
    int32_t count = -1;
    EXPECT_EQ(SearchVendorStage(walk, {0}, probe.data(), 600, true, VendorVerifier(), count), -1);
    EXPECT_EQ(count, 0);
}

} // namespace
