// A template cache searched on other threads while the host adds, removes
// and frees it: every walk sees a whole, sorted snapshot of intact entries,
// and nothing is freed under a search. Meant for ThreadSanitizer as much as
// for the result checks.
#include "template_cache.h"

#include "control_template.h"

#include "control_template_samples.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{

using namespace xq;
using xq::test::Bytes;
using xq::test::feature_bytes;
using xq::test::packed_template;
using xq::test::with_vendor_block;

constexpr int TEMPLATES = 24;
constexpr int WALKS_PER_SEARCHER = 300;
constexpr int HOST_ROUNDS = 300;

// Control templates of several keys, every other one with a vendor block
// whose features are the pattern of its FPID.
std::vector<Bytes> make_templates()
{
    std::vector<Bytes> list;
    for (int i = 0; i < TEMPLATES; ++i) {
        Bytes own =
            packed_template(static_cast<uint64_t>(100 + i), i % 3 ? 26 : 27, 1, i % 2 == 0, 10 * (i % 7));
        list.push_back(i % 2 ? own : with_vendor_block(own, feature_bytes(300, static_cast<uint8_t>(i))));
    }
    return list;
}

// One search's look at its snapshot: false when an index comes twice or
// goes astray, the list is not sorted, or an entry is not what was added.
bool walk_is_sound(TFPCacheWalk &walk, uint8_t probe)
{
    const int n = walk.Count();
    std::vector<int> seen(static_cast<size_t>(n), 0);
    for (int i = walk.FirstNearest(probe); i != -1; i = walk.NextNearest()) {
        if (i < 0 || i >= n || seen[static_cast<size_t>(i)]++)
            return false;
        const TFPCacheEntry &e = walk.Entry(i);
        if (i > 0 && walk.Entry(i - 1).Key > e.Key)
            return false;
        if (e.OwnCopy.size() < 7 || e.OwnCopy[6] != e.Key ||
            static_cast<size_t>(PackedTemplateLength(e.OwnCopy.data(), e.OwnCopy.size())) != e.OwnCopy.size())
            return false;
        int id = e.FPID % TEMPLATES;
        if (!e.VendorFeatures.empty() && e.VendorFeatures != feature_bytes(300, static_cast<uint8_t>(id)))
            return false;
    }
    for (int s : seen)
        if (s != 1)
            return false;
    return true;
}

TEST(template_cache_threads_test, searches_run_while_the_host_changes_and_frees_the_cache)
{
    const std::vector<Bytes> templates = make_templates();
    FPCacheRegistry registry;
    const int32_t handle = registry.Create();
    for (int i = 0; i < TEMPLATES; ++i)
        AddTemplateToCache(*registry.Get(handle), i, templates[static_cast<size_t>(i)].data(),
                           templates[static_cast<size_t>(i)].size());

    std::atomic<int> ready{0};
    std::atomic<int> badWalks{0};
    std::atomic<int> walks{0};
    auto searcher = [&](uint8_t probe) {
        // Holds the cache as a running search does; looks it up again
        // before each walk while the handle lives.
        std::shared_ptr<CFPMEMBASE> held = registry.Get(handle);
        ready.fetch_add(1);
        while (ready.load() < 3) {
        }
        for (int w = 0; w < WALKS_PER_SEARCHER; ++w) {
            if (std::shared_ptr<CFPMEMBASE> now = registry.Find(handle))
                held = std::move(now);
            TFPCacheWalk walk(*held);
            if (!walk_is_sound(walk, static_cast<uint8_t>(probe + w)))
                badWalks.fetch_add(1);
            walks.fetch_add(1);
        }
    };
    std::thread capture(searcher, 0), hostSearch(searcher, 128);

    ready.fetch_add(1);
    while (ready.load() < 3) {
    }
    for (int round = 0; round < HOST_ROUNDS; ++round) {
        std::shared_ptr<CFPMEMBASE> cache = registry.Get(handle);
        int i = round % TEMPLATES;
        const Bytes &t = templates[static_cast<size_t>(i)];
        AddTemplateToCache(*cache, i + TEMPLATES * (round + 1), t.data(), t.size());
        cache->RemoveEntries(i + TEMPLATES * (round % 3 == 0 ? round : round + 1));
        int32_t oneToOne = 0, total = 0;
        cache->GetTemplateCount(oneToOne, total);
        EXPECT_LE(oneToOne, total);
        if (round == HOST_ROUNDS / 2) {
            std::shared_ptr<CFPMEMBASE> last = registry.Get(handle);
            last->Clear();
        }
    }
    registry.Free(handle);
    capture.join();
    hostSearch.join();

    EXPECT_EQ(walks.load(), 2 * WALKS_PER_SEARCHER);
    EXPECT_EQ(badWalks.load(), 0);
    EXPECT_EQ(registry.Find(handle), nullptr);
}

TEST(template_cache_threads_test, caches_are_created_and_freed_from_several_threads)
{
    FPCacheRegistry registry;
    const Bytes t = packed_template(7, 26);
    std::atomic<int> failures{0};
    auto worker = [&] {
        for (int i = 0; i < 200; ++i) {
            int32_t h = registry.Create();
            std::shared_ptr<CFPMEMBASE> cache = registry.Find(h);
            if (!cache || AddTemplateToCache(*cache, i, t.data(), t.size()) != 1 || cache->Count() != 1)
                failures.fetch_add(1);
            registry.Free(h);
            if (registry.Find(h))
                failures.fetch_add(1);
        }
    };
    std::thread a(worker), b(worker), c(worker);
    a.join();
    b.join();
    c.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(registry.LiveCount(), 0);
}

} // namespace
