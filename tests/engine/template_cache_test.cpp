// Template caches: entries built from control templates, the sorted list,
// the nearest-key walk and the handle registry.
#include "template_cache.h"

#include "control_template.h"
#include "engine_error.h"

#include "control_template_samples.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace
{

using namespace xq;
using xq::test::Bytes;
using xq::test::compact_header;
using xq::test::feature_bytes;
using xq::test::packed_template;
using xq::test::slice;
using xq::test::with_vendor_block;

// A snapshot of entries with the given keys (the walk looks at nothing
// else).
CFPMEMBASE::EntryList entries_with_keys(const std::vector<int> &keys)
{
    // Nothing is sorted here, so callers pass the keys in ascending order, as a cache would hold
    // them. FPID repeats the position in the list.
    CFPMEMBASE::EntryList list;
    for (size_t i = 0; i < keys.size(); ++i) {
        auto e = std::make_shared<TFPCacheEntry>();
        e->FPID = static_cast<int32_t>(i);
        e->Key = static_cast<uint8_t>(keys[i]);
        list.push_back(std::move(e));
    }
    return list;
}

// One expected step: the index the walk returns, with -1 for its end, and the value of WalkState()
// right after that call.
struct WalkStep {
    int index;
    int state;
};

// In the rows below, state 0 means the next entry comes from below, 1 from above, and 2 or 3 that
// only the lower or only the upper side is left. The sides take turns whatever the distance: for
// keys 10, 50, 51 and probe 50 the walk goes 50, 10, 51, though 51 is nearer. At the last entry
// the state is 2 even if nothing lies below, as the one-entry and empty rows show.
TEST(template_cache_test, nearest_key_walks)
{
    struct Case {
        const char *label;
        std::vector<int> keys;
        int probe;
        WalkStep start;
        std::vector<WalkStep> then;
    } cases[] = {
        {"equal keys: the last of them starts",
         {10, 20, 20, 30},
         20,
         {2, 0},
         {{1, 1}, {3, 2}, {0, 2}, {-1, 2}}},
        {"equal distances: the later entry starts", {10, 20}, 15, {1, 2}, {{0, 2}, {-1, 2}}},
        {"probe below every key", {5, 6, 7}, 0, {0, 3}, {{1, 3}, {2, 3}, {-1, 3}}},
        {"probe above every key", {5, 6, 7}, 200, {2, 2}, {{1, 2}, {0, 2}, {-1, 2}}},
        {"one entry", {42}, 7, {0, 2}, {{-1, 2}}},
        {"empty", {}, 7, {-1, 2}, {{-1, 2}}},
        {"below used up first", {1, 2, 3, 4, 5}, 2, {1, 0}, {{0, 3}, {2, 3}, {3, 3}, {4, 3}, {-1, 3}}},
        {"start at the lowest key, above only", {50, 51, 90}, 50, {0, 3}, {{1, 3}, {2, 3}, {-1, 3}}},
        {"start in the middle", {10, 50, 51}, 50, {1, 0}, {{0, 3}, {2, 3}, {-1, 3}}},
        {"alternating to the end",
         {1, 2, 3, 4, 5, 6},
         3,
         {2, 0},
         {{1, 1}, {3, 0}, {0, 3}, {4, 3}, {5, 3}, {-1, 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        TFPCacheWalk walk(entries_with_keys(c.keys));
        // FirstNearest has to come first, since it places the walk that NextNearest then
        // continues.
        EXPECT_EQ(walk.FirstNearest(static_cast<uint8_t>(c.probe)), c.start.index);
        EXPECT_EQ(walk.WalkState(), c.start.state);
        for (size_t i = 0; i < c.then.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(walk.NextNearest(), c.then[i].index);
            EXPECT_EQ(walk.WalkState(), c.then[i].state);
        }
        // Over for good.
        EXPECT_EQ(walk.NextNearest(), -1);
        // Asked again after the end, the walk must keep answering -1 and not start over.
        EXPECT_EQ(walk.NextNearest(), -1);
    }
}

// Checks random lists against the one property a search depends on: no entry is skipped and none
// comes twice, whatever the probe and however many keys are equal.
TEST(template_cache_test, every_walk_visits_each_index_once)
{
    xq::test::Rng rng(5);
    // Starts at no entries, where FirstNearest must return -1 at once and both compared vectors
    // are empty.
    for (int n = 0; n < 40; ++n) {
        std::vector<int> keys(static_cast<size_t>(n));
        for (int &k : keys)
            k = rng.uniform(0, 255);
        // The walk needs ascending keys, and entries_with_keys keeps the order it is given.
        std::sort(keys.begin(), keys.end());
        for (int probe : {0, 100, 255, rng.uniform(0, 255)}) {
            SCOPED_TRACE(std::to_string(n) + " entries, probe " + std::to_string(probe));
            TFPCacheWalk walk(entries_with_keys(keys));
            std::vector<int> seen(static_cast<size_t>(n), 0);
            for (int i = walk.FirstNearest(static_cast<uint8_t>(probe)); i != -1; i = walk.NextNearest()) {
                // These two stop the test before a stray index could write outside `seen`.
                ASSERT_GE(i, 0);
                ASSERT_LT(i, n);
                ++seen[static_cast<size_t>(i)];
            }
            EXPECT_EQ(seen, std::vector<int>(static_cast<size_t>(n), 1));
        }
    }
}

TEST(template_cache_test, an_entry_holds_the_own_copy_the_key_and_the_unmasked_block)
{
    const Bytes own = packed_template(31, 27, 1, true, 123);
    const Bytes features = feature_bytes(350, 8);
    // The joined array is a temporary that dies at the end of this statement, so the checks below
    // hold only if the entry made its own copies.
    auto e = NewFPCacheEntry(77, with_vendor_block(own, features).data(), own.size() + features.size());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->FPID, 77);
    EXPECT_EQ(e->Key, 123);
    EXPECT_TRUE(e->HasBlockRows);
    EXPECT_EQ(e->OwnCopy, own);
    EXPECT_EQ(e->VendorFeatures, features);
    EXPECT_EQ(e->VendorLength, 350);
    EXPECT_TRUE(e->OneToOne);
}

// Version 26 does not make a one-to-one entry even with a block, yet the block must still be
// stored in full.
TEST(template_cache_test, a_400_byte_block_is_kept_whole)
{
    const Bytes own = packed_template(32, 26);
    const Bytes features = feature_bytes(400, 2);
    const Bytes templ = with_vendor_block(own, features);
    CFPMEMBASE cache;
    ASSERT_EQ(AddTemplateToCache(cache, 1, templ.data(), templ.size()), 1);
    TFPCacheWalk walk(cache);
    ASSERT_EQ(walk.Count(), 1);
    EXPECT_EQ(walk.Entry(0).VendorFeatures, features);
    EXPECT_FALSE(walk.Entry(0).OneToOne);
}

// In these rows only versions 25 and 27 count as one-to-one, and 27 loses that without a block.
TEST(template_cache_test, one_to_one_rules)
{
    const Bytes features = feature_bytes(300);
    struct Case {
        const char *label;
        int version;
        bool withBlock;
        bool oneToOne;
    } cases[] = {
        {"27 with a block", 27, true, true},
        {"27 without a block", 27, false, false},
        {"26 with a block", 26, true, false},
        {"25 with a block", 25, true, true},
        {"24 with a block", 24, true, false},
        {"29 with a block", 29, true, false},
        {"22: a version without blocks", 22, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        Bytes templ = packed_template(33, c.version);
        if (c.withBlock)
            templ = with_vendor_block(templ, features);
        CFPMEMBASE cache;
        ASSERT_EQ(AddTemplateToCache(cache, 5, EngineValue::from_bytes(templ)), 1);
        // Starting at -1, which is no valid count, shows that GetTemplateCount wrote both results.
        int32_t oneToOne = -1, total = -1;
        cache.GetTemplateCount(oneToOne, total);
        EXPECT_EQ(total, 1);
        EXPECT_EQ(oneToOne, c.oneToOne ? 1 : 0);
        // A version without blocks takes none, but counts the bytes behind.
        TFPCacheWalk walk(cache);
        EXPECT_EQ(walk.Entry(0).VendorFeatures.empty(), !c.withBlock || c.version == 22);
        // For version 22 the two checks part: no features are stored, but the length still reports
        // the 300 bytes that follow the template.
        EXPECT_EQ(walk.Entry(0).VendorLength, c.withBlock ? 300 : 0);
    }
}

TEST(template_cache_test, add_remove_and_count)
{
    CFPMEMBASE cache;
    const Bytes a = with_vendor_block(packed_template(40, 27, 1, true, 30), feature_bytes(300));
    const Bytes b = packed_template(41, 26, 1, false, 10);
    // One FPID may be added repeatedly; each call makes a further entry and does not replace the
    // earlier one.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(AddTemplateToCache(cache, 9, a.data(), a.size()), 1);
    EXPECT_EQ(AddTemplateToCache(cache, 4, b.data(), b.size()), 1);
    int32_t oneToOne = 0, total = 0;
    cache.GetTemplateCount(oneToOne, total);
    EXPECT_EQ(total, 4);
    EXPECT_EQ(oneToOne, 3);

    // The result says whether something was removed, not how much: three entries go, the total
    // falls from 4 to 1, and the call returns 1. With no match it returns 0.
    EXPECT_EQ(cache.RemoveEntries(9), 1);
    cache.GetTemplateCount(oneToOne, total);
    EXPECT_EQ(total, 1);
    EXPECT_EQ(oneToOne, 0);
    EXPECT_EQ(cache.RemoveEntries(9), 0);
    EXPECT_EQ(cache.RemoveEntries(12345), 0);
    EXPECT_EQ(cache.Count(), 1);

    cache.Clear();
    EXPECT_EQ(cache.Count(), 0);
}

TEST(template_cache_test, entries_stay_sorted_by_key_and_equal_keys_in_order_of_adding)
{
    CFPMEMBASE cache;
    // The position in this array becomes the FPID, so the three 50s carry 0, 2 and 5. Including 0
    // and 255 checks that keys compare as unsigned; as a signed byte 255 would be -1 and sort
    // first.
    const int keys[] = {50, 20, 50, 80, 20, 50, 0, 255};
    for (int i = 0; i < 8; ++i) {
        Bytes t = packed_template(static_cast<uint64_t>(50 + i), 26, 1, true, keys[i]);
        ASSERT_EQ(AddTemplateToCache(cache, i, t.data(), t.size()), 1);
    }
    ASSERT_EQ(cache.RemoveEntries(3), 1); // the 80
    std::vector<std::pair<int, int>> order;
    for (const auto &e : cache.Snapshot())
        order.emplace_back(e->Key, e->FPID);
    EXPECT_EQ(order, (std::vector<std::pair<int, int>>{
                         {0, 6}, {20, 1}, {20, 4}, {50, 0}, {50, 2}, {50, 5}, {255, 7}}));
}

TEST(template_cache_test, arrays_without_an_own_part_are_not_added)
{
    CFPMEMBASE cache;
    // States 400 bytes while the array holds 300, so trusting the header would read past the end.
    Bytes beyond = compact_header(26, 400);
    beyond.resize(300, 0x11);
    // States 5 bytes, fewer than the 7 that a bare header states and is accepted with below.
    Bytes below = compact_header(26, 5);
    below.resize(300, 0x11);
    const Bytes header = compact_header(26, 7);
    struct Case {
        const char *label;
        Bytes bytes;
    } cases[] = {
        {"a 300-byte bare vendor feature set", feature_bytes(300)},
        {"empty", {}},
        {"1 byte", slice(header, 0, 1)},
        {"2 bytes", slice(header, 0, 2)},
        {"6 bytes", slice(header, 0, 6)},
        {"stated length beyond the array", beyond},
        {"stated length below the header", below},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The empty case may pass a null pointer, as data() of an empty vector can be null, so the
        // length has to be checked before any byte is read.
        EXPECT_EQ(AddTemplateToCache(cache, 1, c.bytes.data(), c.bytes.size()), 0);
        EXPECT_EQ(cache.Count(), 0);
    }
    EXPECT_EQ(AddTemplateToCache(cache, 1, header.data(), header.size()), 1); // a bare header is a template
}

// Without block rows the length comes from the header alone, and the key is still picked up from
// it.
TEST(template_cache_test, a_1023_byte_template_without_rows_is_copied_whole)
{
    Bytes big = compact_header(26, 1023, 0, 0, 63, 1, 99);
    big.resize(1023, 0x44);
    CFPMEMBASE cache;
    ASSERT_EQ(AddTemplateToCache(cache, 2, big.data(), big.size()), 1);
    TFPCacheWalk walk(cache);
    EXPECT_FALSE(walk.Entry(0).HasBlockRows);
    EXPECT_EQ(walk.Entry(0).OwnCopy, big);
    EXPECT_EQ(walk.Entry(0).Key, 99);
}

// A value of the wrong type throws, unlike a byte array with bad contents, which is turned down
// with 0. Either way the cache stays as it was.
TEST(template_cache_test, a_value_that_is_not_a_byte_array_raises)
{
    CFPMEMBASE cache;
    EXPECT_THROW(AddTemplateToCache(cache, 1, EngineValue::null()), EngineError);
    EXPECT_THROW(AddTemplateToCache(cache, 1, EngineValue::from_int32s({1})), EngineError);
    EXPECT_EQ(cache.Count(), 0);
}

TEST(template_cache_test, a_walk_keeps_its_snapshot)
{
    CFPMEMBASE cache;
    const Bytes t = packed_template(60, 26, 1, true, 40);
    AddTemplateToCache(cache, 1, t.data(), t.size());
    AddTemplateToCache(cache, 2, t.data(), t.size());
    // The snapshot is taken here, so the removal and the clearing that follow must not reach it.
    // Both keys are equal, hence entry 0 is the one added first.
    TFPCacheWalk walk(cache);
    cache.RemoveEntries(1);
    cache.Clear();
    ASSERT_EQ(walk.Count(), 2);
    EXPECT_EQ(walk.Entry(0).FPID, 1);
    EXPECT_EQ(walk.Entry(1).OwnCopy, t);
}

// Zero is never a handle here, which leaves it free to mean no cache. Freeing one handle must not
// disturb the other.
TEST(template_cache_test, handles_name_live_caches)
{
    FPCacheRegistry registry;
    int32_t a = registry.Create(), b = registry.Create();
    EXPECT_NE(a, 0);
    EXPECT_NE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_EQ(registry.LiveCount(), 2);
    ASSERT_NE(registry.Find(a), nullptr);
    EXPECT_NE(registry.Find(a), registry.Find(b));
    EXPECT_EQ(registry.Get(a), registry.Find(a));

    registry.Free(a);
    EXPECT_EQ(registry.Find(a), nullptr);
    EXPECT_NE(registry.Find(b), nullptr);
    EXPECT_EQ(registry.LiveCount(), 1);
    EXPECT_NE(registry.Create(), a); // not given out again at once
}

TEST(template_cache_test, unknown_and_freed_handles_are_errors)
{
    FPCacheRegistry registry;
    int32_t h = registry.Create();
    registry.Free(h);
    // Covers a handle already freed, zero, one never given out and a negative one. Find answers
    // null for them, while Get throws.
    for (int32_t bad : {h, 0, 12345, -1}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(registry.Find(bad), nullptr);
        try {
            registry.Get(bad);
            FAIL() << "no error";
        } catch (const EngineError &e) {
            EXPECT_EQ(e.ole_code(), OLE_E_INVALIDARG);
        }
        // Zero is left out because Free accepts it without an error, as checked after the loop.
        if (bad != 0) {
            EXPECT_THROW(registry.Free(bad), EngineError);
        }
    }
    registry.Free(0); // names no cache: nothing happens
    EXPECT_EQ(registry.LiveCount(), 0);
}

TEST(template_cache_test, a_freed_cache_lives_while_a_search_holds_it)
{
    FPCacheRegistry registry;
    int32_t h = registry.Create();
    const Bytes t = packed_template(61, 26);
    std::shared_ptr<CFPMEMBASE> held = registry.Get(h);
    AddTemplateToCache(*held, 3, t.data(), t.size());
    // The weak pointer does not keep the cache alive, so it shows exactly when the last owner lets
    // go: not at Free, which drops only the registry's share, but at held.reset().
    std::weak_ptr<CFPMEMBASE> watch = held;
    registry.Free(h);
    ASSERT_FALSE(watch.expired());
    EXPECT_EQ(held->Count(), 1);
    held.reset();
    EXPECT_TRUE(watch.expired());
}

TEST(template_cache_test, the_process_registry_is_one)
{
    FPCacheRegistry &registry = ProcessFPCacheRegistry();
    EXPECT_EQ(&registry, &ProcessFPCacheRegistry());
    int32_t h = registry.Create();
    EXPECT_NE(registry.Find(h), nullptr);
    // The registry outlives this test and is shared by the whole process, so the handle is given
    // back.
    registry.Free(h);
}

} // namespace
