// Speed of one enrollment merge: three genuine impressions of a synthetic
// finger (25 to 58 minutiae, as the engine's samples hold) merged with the
// engine's merge threshold, six matches and the merge itself, on a context
// whose workspace already exists. Also the impostor case, which stops at the
// first failing match.
#include "alg.h"

#include "context_holder.h"
#include "minutiae_sets.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace xq::test;

const int SETS = 32;

struct Fixture {
    std::vector<std::vector<MinutiaeImpression>> genuine; // three impressions each
    std::vector<std::unique_ptr<AlgTemplate>> impostor;   // replaces the third
};

const Fixture &fixture()
{
    static const Fixture f = [] {
        Fixture out;
        Rng rng(118);
        for (int k = 0; k < SETS; ++k) {
            MinutiaeFinger finger = make_minutiae_finger(rng);
            out.genuine.push_back(make_minutiae_impressions(finger, 3, rng));
            MinutiaeFinger other = make_minutiae_finger(rng);
            out.impostor.push_back(make_minutiae_impression(other, random_minutiae_transform(rng), rng).tmpl);
        }
        return out;
    }();
    return f;
}

void run_merges(benchmark::State &state, bool with_impostor)
{
    const Fixture &f = fixture();
    Context ctx = make_context();
    alg_set_param(ALG_PARAM_MERGE_THRESHOLD, 50, ctx.get()); // as the engine sets it
    auto out = blank_template();
    std::vector<const AlgTemplate *> tables;
    for (int k = 0; k < SETS; ++k)
        for (int i = 0; i < 3; ++i)
            tables.push_back(with_impostor && i == 2 ? f.impostor[(size_t)k].get()
                                                     : f.genuine[(size_t)k][(size_t)i].tmpl.get());
    // First use creates the workspace; that is not part of a merge.
    alg_merge_templates(3, &tables[0], out.get(), ctx.get());
    int k = 0, merged = 0;
    for (auto _ : state) {
        int base = alg_merge_templates(3, &tables[(size_t)(3 * k)], out.get(), ctx.get());
        merged += base >= 0;
        benchmark::DoNotOptimize(base);
        k = (k + 1) % SETS;
    }
    state.counters["merged"] = benchmark::Counter((double)merged / (double)state.iterations());
}

void BM_merge_genuine(benchmark::State &state)
{
    run_merges(state, false);
}
BENCHMARK(BM_merge_genuine);

void BM_merge_with_impostor(benchmark::State &state)
{
    run_merges(state, true);
}
BENCHMARK(BM_merge_with_impostor);

} // namespace
