// Template caches: entries, the sorted list, the nearest-key walk and the
// handle registry.
#include "template_cache.h"

#include "control_template.h"
#include "engine_error.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <utility>

namespace xq
{

// Turns packed control templates into immutable entries, keeps them in key order, and hands them
// to searches as snapshots. AddTemplateToCache builds the entry before the cache's lock is taken,
// so parsing and copying never hold up other users of the list. A walk then works on its own copy
// of the pointer list: FirstNearest sets both ends and the state, and NextNearest widens from
// there. The registry's lock covers only its handle map; each cache guards its own list
// separately.
std::unique_ptr<TFPCacheEntry> NewFPCacheEntry(int32_t FPID, const uint8_t *data, size_t size)
{
    int length = OwnPartLength(data, size);
    if (length == 0)
        return nullptr;
    auto entry = std::make_unique<TFPCacheEntry>();
    entry->FPID = FPID;
    entry->Key = data[6];
    entry->HasBlockRows = PackedTemplateHasBlockRows(data, size) == 1;
    entry->OwnCopy.assign(data, data + length);
    entry->VendorLength = static_cast<int32_t>(size - static_cast<size_t>(length));
    int version = PackedTemplateVersion(data, size);
    if (entry->VendorLength > 0 && VersionTakesVendorBlock(version)) {
        // The whole block, whatever MaxFeaturesLen is now: the vendor
        // matcher is told its length at search time.
        entry->VendorFeatures.assign(data + length, data + size);
        // Unmasks the entry's own copy in place; the caller's bytes stay masked.
        XorBuffer(entry->VendorFeatures.data(), entry->VendorLength, VENDOR_BLOCK_MASK);
        entry->OneToOne = IsOneToOneVersion(version);
    }
    return entry;
}

int CompareFPCacheEntries(const TFPCacheEntry &a, const TFPCacheEntry &b)
{
    return a.Key > b.Key ? 1 : a.Key < b.Key ? -1 : 0;
}

void CFPMEMBASE::AddEntry(std::unique_ptr<TFPCacheEntry> entry)
{
    std::shared_ptr<const TFPCacheEntry> shared(std::move(entry));
    std::lock_guard<std::mutex> lock(FLock);
    // After the last entry whose key is not greater: the place a stable
    // sort of the list with the new entry appended would give it.
    auto at = std::upper_bound(FEntries.begin(), FEntries.end(), shared, [](const auto &a, const auto &b) {
        // Finds the first entry with a greater key: adding key 20 to 10, 20, 20, 30 inserts at
        // index 3, behind its equals.
        return CompareFPCacheEntries(*a, *b) < 0;
    });
    FEntries.insert(at, std::move(shared));
}

int CFPMEMBASE::RemoveEntries(int32_t FPID)
{
    // Declared before the lock guard, so it is destroyed after it, and entries whose last
    // reference is here are freed with the list unlocked.
    EntryList removed; // released after the lock
    std::lock_guard<std::mutex> lock(FLock);
    // The partition must be stable: the kept entries stay sorted by key, which AddEntry's binary
    // search and the walk rely on.
    auto keep = std::stable_partition(FEntries.begin(), FEntries.end(),
                                      [FPID](const auto &e) { return e->FPID != FPID; });
    removed.assign(std::make_move_iterator(keep), std::make_move_iterator(FEntries.end()));
    FEntries.erase(keep, FEntries.end());
    return removed.empty() ? 0 : 1;
}

void CFPMEMBASE::Clear()
{
    EntryList removed;
    std::lock_guard<std::mutex> lock(FLock);
    removed.swap(FEntries);
}

void CFPMEMBASE::GetTemplateCount(int32_t &oneToOneCnt, int32_t &totalCnt) const
{
    std::lock_guard<std::mutex> lock(FLock);
    totalCnt = static_cast<int32_t>(FEntries.size());
    oneToOneCnt = static_cast<int32_t>(
        std::count_if(FEntries.begin(), FEntries.end(), [](const auto &e) { return e->OneToOne; }));
}

int CFPMEMBASE::Count() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<int>(FEntries.size());
}

CFPMEMBASE::EntryList CFPMEMBASE::Snapshot() const
{
    std::lock_guard<std::mutex> lock(FLock);
    // Copies pointers, not templates; each copy keeps its entry alive after removal from the
    // cache.
    return FEntries;
}

int AddTemplateToCache(CFPMEMBASE &cache, int32_t FPID, const uint8_t *data, size_t size)
{
    try {
        std::unique_ptr<TFPCacheEntry> entry = NewFPCacheEntry(FPID, data, size);
        if (!entry)
            return 0;
        cache.AddEntry(std::move(entry));
        return 1;
    } catch (const std::bad_alloc &) {
        return 0;
    }
}

int AddTemplateToCache(CFPMEMBASE &cache, int32_t FPID, const EngineValue &templ)
{
    const std::vector<uint8_t> *bytes = templ.bytes();
    // A value of the wrong kind throws, while an array without an own part makes the call below
    // return 0.
    if (!bytes)
        throw EngineError("Variant is not an array");
    return AddTemplateToCache(cache, FPID, bytes->data(), bytes->size());
}

TFPCacheWalk::TFPCacheWalk(CFPMEMBASE::EntryList entries) : FEntries(std::move(entries)) {}

int TFPCacheWalk::FirstNearest(uint8_t key)
{
    const int n = Count();
    // With no entries this returns -1, with one it returns 0; state 2 then makes NextNearest give
    // -1 in both cases.
    if (n < 2) {
        FLow = FHigh = n - 1;
        FWalkState = 2;
        return n - 1;
    }
    auto distance = [&](int i) { return std::abs(static_cast<int>(Entry(i).Key) - key); };
    int d = distance(0);
    int i = 1;
    // Keys ascend, so distances fall and then rise, and the first growth ends the search. Keys 10,
    // 20, 20, 40 with probe 22 give 12, 2, 2, 18, so the start is index 2.
    for (; i < n && distance(i) <= d; ++i)
        d = distance(i);
    const int start = i - 1;
    FLow = FHigh = start;
    FWalkState = start == 0 ? 3 : start == n - 1 ? 2 : 0;
    return start;
}

// FirstNearest must have run first. With four entries and start 2, the calls return 1, 3, 0, then
// -1.
int TFPCacheWalk::NextNearest()
{
    const int n = Count();
    switch (FWalkState) {
    case 0:
        // State 0 is only kept while FLow is above 0, so this cannot step below the list.
        --FLow;
        FWalkState = FLow == 0 ? 3 : 1;
        return FLow;
    case 1:
        ++FHigh;
        FWalkState = FHigh == n - 1 ? 2 : 0;
        return FHigh;
    case 2:
        // Once below index 0 the walk stays over.
        if (FLow >= 0)
            --FLow;
        return FLow;
    case 3:
        // FHigh stops at n, so repeated calls after the end keep returning -1.
        if (FHigh < n)
            ++FHigh;
        return FHigh < n ? FHigh : -1;
    default:
        return -1;
    }
}

int32_t FPCacheRegistry::Create()
{
    auto cache = std::make_shared<CFPMEMBASE>();
    std::lock_guard<std::mutex> lock(FLock);
    // Numbers in turn, 1 .. INT32_MAX, skipping any still in use.
    do
        FLastHandle = FLastHandle == INT32_MAX ? 1 : FLastHandle + 1;
    while (FCaches.count(FLastHandle));
    FCaches.emplace(FLastHandle, std::move(cache));
    return FLastHandle;
}

std::shared_ptr<CFPMEMBASE> FPCacheRegistry::Find(int32_t handle) const
{
    std::lock_guard<std::mutex> lock(FLock);
    auto it = FCaches.find(handle);
    // The pointer is copied under the lock, so a later Free cannot destroy the cache while the
    // caller holds it.
    return it == FCaches.end() ? nullptr : it->second;
}

std::shared_ptr<CFPMEMBASE> FPCacheRegistry::Get(int32_t handle) const
{
    std::shared_ptr<CFPMEMBASE> cache = Find(handle);
    if (!cache)
        throw EngineError("The handle names no template cache.", OLE_E_INVALIDARG);
    return cache;
}

void FPCacheRegistry::Free(int32_t handle)
{
    if (handle == 0)
        return;
    std::shared_ptr<CFPMEMBASE> cache; // destroyed after the lock
    {
        std::lock_guard<std::mutex> lock(FLock);
        auto it = FCaches.find(handle);
        if (it != FCaches.end()) {
            cache = std::move(it->second);
            FCaches.erase(it);
        }
    }
    // Reached with the lock released; freeing a handle a second time ends here unless Create has
    // reissued the number.
    if (!cache)
        throw EngineError("The handle names no template cache.", OLE_E_INVALIDARG);
}

int FPCacheRegistry::LiveCount() const
{
    std::lock_guard<std::mutex> lock(FLock);
    return static_cast<int>(FCaches.size());
}

FPCacheRegistry &ProcessFPCacheRegistry()
{
    // Built on the first call; the language makes that initialisation happen once even when
    // threads race.
    static FPCacheRegistry registry;
    return registry;
}

} // namespace xq
