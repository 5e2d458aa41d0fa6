// Template caches for one-to-many identification: CFPMEMBASE holds
// registration templates in memory, sorted by a one-byte key (the compact
// template's ridge-density byte), under IDs the host chooses (FPID, not
// unique). A search walks a cache nearest key first (TFPCacheWalk), and the
// host names caches by handles (FPCacheRegistry).
//
// Threads: a search may run on the capture thread while the host adds,
// removes or frees. Each cache has its own lock, held only for the short
// list operations below and never while matching. A search takes a
// snapshot of the entry list and walks that, with a walk state of its own;
// entries are immutable once built and shared, so neither an add, a remove
// nor freeing the cache disturbs a running search, and the indexes it hands
// between its stages stay valid for its snapshot. Caches are shared too: a
// cache whose handle the host frees lives until the last search holding it
// lets it go.
#ifndef XQ_ENGINE_TEMPLATE_CACHE_H
#define XQ_ENGINE_TEMPLATE_CACHE_H

#include "alg.h"
#include "engine_value.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace xq
{

// One cached control template. Built whole before it enters a cache and
// never changed afterwards (a search reads it without the cache's lock).
// A prepared form for faster identification, if one is added, belongs
// here too, made when the entry is built (a few kilobytes at most).
struct TFPCacheEntry {
    int32_t FPID = 0;
    uint8_t Key = 0;                     // byte 6 of the compact template: its ridge density
    bool HasBlockRows = false;           // the compact template stores block-map rows
    std::vector<uint8_t> OwnCopy;        // the compact template: exactly its L bytes
    std::vector<uint8_t> VendorFeatures; // the whole vendor block, unmasked; empty when none
    bool OneToOne = false;               // a vendor block was taken and the version is 25 or 27
    int32_t VendorLength = 0;            // N - L: the bytes behind the own part, taken or not
    // The own copy's registration template prepared for identification
    // (3 to 5 KB); nil when it holds none that unpacks, or when the entry
    // was not prepared: a search then unpacks the own copy.
    std::shared_ptr<const AlgPreparedCandidate> Prepared;
};

// An entry from size bytes of a control template under FPID; nil when the
// array has no own part (a bare vendor feature set, or a header that does
// not fit the array). Raises std::bad_alloc when memory runs out.
std::unique_ptr<TFPCacheEntry> NewFPCacheEntry(int32_t FPID, const uint8_t *data, size_t size);

// 1 when a's key is greater than b's, -1 when smaller, 0 when equal.
int CompareFPCacheEntries(const TFPCacheEntry &a, const TFPCacheEntry &b);

class CFPMEMBASE
{
  public:
    using EntryList = std::vector<std::shared_ptr<const TFPCacheEntry>>;

    CFPMEMBASE() = default;
    CFPMEMBASE(const CFPMEMBASE &) = delete;
    CFPMEMBASE &operator=(const CFPMEMBASE &) = delete;

    // Takes the entry into the list, which stays sorted by key ascending;
    // among equal keys the entries keep the order they were added in (a
    // stable sort after every add and remove, done as one insertion).
    void AddEntry(std::unique_ptr<TFPCacheEntry> entry);

    // Removes every entry with this FPID: 1 when at least one went, else 0.
    int RemoveEntries(int32_t FPID);

    // Removes every entry.
    void Clear();

    // Numbers of one-to-one entries and of all entries, read together.
    void GetTemplateCount(int32_t &oneToOneCnt, int32_t &totalCnt) const;
    int Count() const;

    // The entries as they are now, in key order: the list a search walks.
    EntryList Snapshot() const;

  private:
    mutable std::mutex FLock;
    EntryList FEntries;
};

// Adds size bytes of a control template under FPID: 1 added, 0 not (no own
// part, or memory ran out; the cache is then unchanged).
int AddTemplateToCache(CFPMEMBASE &cache, int32_t FPID, const uint8_t *data, size_t size);
// The same for a value; EngineError when it is not a byte array.
int AddTemplateToCache(CFPMEMBASE &cache, int32_t FPID, const EngineValue &templ);

// The nearest-key walk of one search over one snapshot: FirstNearest
// starts at the entry whose key is nearest the probe's (the last of the
// first run of entries whose distance does not grow), NextNearest then
// alternates one below, one above, and goes on along one side when the
// other is used up; every index comes once, then -1 (and -1 for ever
// after). Only the start looks at keys. Owned by one search; no lock.
class TFPCacheWalk
{
  public:
    explicit TFPCacheWalk(CFPMEMBASE::EntryList entries);
    explicit TFPCacheWalk(const CFPMEMBASE &cache) : TFPCacheWalk(cache.Snapshot()) {}

    int Count() const { return static_cast<int>(FEntries.size()); }
    const TFPCacheEntry &Entry(int index) const { return *FEntries[static_cast<size_t>(index)]; }
    const CFPMEMBASE::EntryList &Entries() const { return FEntries; }

    // The start index, or -1 for an empty snapshot.
    int FirstNearest(uint8_t key);
    // The next index, or -1 when the walk is over.
    int NextNearest();

    // 0 alternate (below next), 1 alternate (above next), 2 below only,
    // 3 above only.
    int WalkState() const { return FWalkState; }

  private:
    CFPMEMBASE::EntryList FEntries;
    int FHigh = 0;
    int FLow = 0;
    int FWalkState = 0;
};

// The handles by which hosts name caches: non-zero 32-bit integers, each
// naming one live cache; 0 names none. A handle is not given out again
// while its cache lives, nor soon after (numbers are used in turn).
class FPCacheRegistry
{
  public:
    // A new empty cache; returns its handle.
    int32_t Create();

    // The cache a handle names; nil for 0 or a handle that names no live
    // cache (never given out, or freed).
    std::shared_ptr<CFPMEMBASE> Find(int32_t handle) const;

    // The same, but EngineError for 0 or a handle that names no live cache.
    std::shared_ptr<CFPMEMBASE> Get(int32_t handle) const;

    // Ends the handle; the cache and its entries go once no search holds
    // them any more. 0 does nothing; a handle that names no live cache is
    // an EngineError.
    void Free(int32_t handle);

    int LiveCount() const;

  private:
    mutable std::mutex FLock;
    std::map<int32_t, std::shared_ptr<CFPMEMBASE>> FCaches;
    int32_t FLastHandle = 0;
};

// The registry of the process. Caches outlive the engine that made them
// (the host frees each one), and a handle means the same cache to every
// engine of the process.
FPCacheRegistry &ProcessFPCacheRegistry();

} // namespace xq

#endif
