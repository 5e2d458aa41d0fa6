// Identification in template caches of 1,000 and 10,000 entries, as the
// engine searches them (a snapshot of the cache, the own stage's walk in an
// identification session on one core), with the memory each entry takes.
//
// Entries are registration templates packed from template-level fixtures
// (25 to 58 minutiae with block maps), with a 1000-byte vendor block as
// the stand-in reader gives. Two key spreads: the fixtures' ridge
// densities (90..180, so the walk ends at the first key more than 16 from
// the probe's), and every key within 16 of the probe's, where a probe of
// an unknown finger scores every entry: the worst case.
#include "control_template.h"
#include "identification_search.h"
#include "template_cache.h"

#include "minutiae_sets.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <utility>
#include <vector>

namespace
{

using namespace xq;
using namespace xq::test;

const int VENDOR_LENGTH = 1000;

// What an entry holds besides its fields and its two copies.
size_t prepared_bytes(const TFPCacheEntry &entry)
{
    return alg_candidate_size(entry.Prepared.get());
}

std::vector<uint8_t> pack_registration(const AlgTemplate &t)
{
    std::vector<uint8_t> out(1024);
    out.resize(static_cast<size_t>(PackTemplate(1, 1, &t, out.data(), 26)));
    return out;
}

struct Gallery {
    CFPMEMBASE cache;
    std::vector<uint8_t> unknownProbe, knownProbe; // own parts
    double bytesPerEntry = 0;
};

// entries templates; with nearKeys every key within 16 of the probes'.
const Gallery &gallery(int entries, bool nearKeys)
{
    static std::map<std::pair<int, bool>, std::unique_ptr<Gallery>> made;
    std::unique_ptr<Gallery> &g = made[{entries, nearKeys}];
    if (g)
        return *g;
    g = std::make_unique<Gallery>();
    Rng rng(static_cast<uint64_t>(entries) * 2 + (nearKeys ? 1 : 0));
    MinutiaeFinger known = make_minutiae_finger(rng), unknown = make_minutiae_finger(rng);
    auto probeOf = [&](const MinutiaeFinger &f) {
        auto t = make_minutiae_impression(f, {}, rng).tmpl;
        t->density = 135;
        return pack_registration(*t);
    };
    g->knownProbe = probeOf(known);
    g->unknownProbe = probeOf(unknown);
    std::vector<uint8_t> vendor(VENDOR_LENGTH);
    for (size_t i = 0; i < vendor.size(); ++i)
        vendor[i] = static_cast<uint8_t>(i * 13 + 5);
    size_t bytes = 0;
    // As the engine adds entries: prepared under a context's pair lengths.
    std::unique_ptr<AlgContext, decltype(&alg_context_free)> context(alg_context_create(), alg_context_free);
    for (int k = 0; k < entries; ++k) {
        // The known finger's enrolled template sits two thirds of the way
        // through the walk's order of keys.
        const bool isKnown = k == entries * 2 / 3;
        MinutiaeFinger other = isKnown ? known : make_minutiae_finger(rng);
        auto t = make_minutiae_impression(other, random_minutiae_transform(rng), rng).tmpl;
        if (nearKeys)
            t->density = static_cast<uint8_t>(135 + rng.uniform(-16, 16));
        if (isKnown)
            t->density = 135;
        const std::vector<uint8_t> own = pack_registration(*t);
        EngineValue templ =
            ComposeTemplate(vendor.data(), vendor.size(), own.data(), own.size(), VENDOR_LENGTH, true);
        std::unique_ptr<TFPCacheEntry> entry =
            NewFPCacheEntry(k, templ.bytes()->data(), templ.bytes()->size());
        PrepareFPCacheEntry(*entry, context.get());
        bytes += sizeof(TFPCacheEntry) + entry->OwnCopy.capacity() + entry->VendorFeatures.capacity() +
                 prepared_bytes(*entry);
        g->cache.AddEntry(std::move(entry));
    }
    // The list's pointer and the shared entry's control block.
    bytes += static_cast<size_t>(entries) * (sizeof(std::shared_ptr<const TFPCacheEntry>) + 16);
    g->bytesPerEntry = static_cast<double>(bytes) / entries;
    return *g;
}

void BM_identify_in_cache(benchmark::State &state)
{
    const int entries = static_cast<int>(state.range(0));
    const bool nearKeys = state.range(1) != 0;
    const bool knownProbe = state.range(2) != 0;
    const Gallery &g = gallery(entries, nearKeys);
    const std::vector<uint8_t> &probe = knownProbe ? g.knownProbe : g.unknownProbe;
    AlgContext *ctx = alg_context_create();
    int32_t processed = 0, id = -1;
    for (auto _ : state) {
        TFPCacheWalk walk(g.cache);
        AlgSessionMatcher matcher(ctx);
        int32_t score = 10;
        std::vector<int32_t> candidates;
        id =
            SearchOwnStage(matcher, walk, probe.data(), probe.size(), 10, score, score, processed, candidates)
                .id;
        benchmark::DoNotOptimize(candidates.data());
    }
    state.counters["processed"] = processed;
    state.counters["found"] = id;
    state.counters["entries_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * processed, benchmark::Counter::kIsRate);
    state.counters["bytes_per_entry"] = g.bytesPerEntry;
    alg_context_free(ctx);
}

} // namespace

// entries, every key near the probe's, the probe's finger enrolled.
BENCHMARK(BM_identify_in_cache)
    ->ArgNames({"entries", "near_keys", "known"})
    ->Args({1000, 0, 0})
    ->Args({1000, 1, 0})
    ->Args({1000, 1, 1})
    ->Args({10000, 0, 0})
    ->Args({10000, 1, 0})
    ->Args({10000, 1, 1})
    ->Unit(benchmark::kMillisecond);
