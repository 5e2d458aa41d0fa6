// An identification session over 10,000 candidate templates (template-level
// fixtures of 25 to 58 minutiae; 1 % of them impressions of the probe's
// finger), in both search modes: the time of one whole session and the
// candidates per second on one core.
#include "alg.h"

#include "context_holder.h"
#include "minutiae_sets.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace xq::test;

const int CANDIDATES = 10000;

struct Gallery {
    std::unique_ptr<AlgTemplate> probe;
    std::vector<std::unique_ptr<AlgTemplate>> candidates;
};

const Gallery &gallery()
{
    // Built once and shared by the runs of both search modes, so they compare identical
    // candidates; the fixed seed repeats the same set in every process.
    static const Gallery g = [] {
        Gallery out;
        Rng rng(10000);
        MinutiaeFinger finger = make_minutiae_finger(rng);
        out.probe = make_minutiae_impression(finger, {}, rng).tmpl;
        for (int k = 0; k < CANDIDATES; ++k) {
            // True for k = 50, 150, ... 9950, which spreads 100 impressions of the probe's finger
            // evenly over the 10,000 candidates.
            if (k % 100 == 50) {
                out.candidates.push_back(
                    make_minutiae_impression(finger, random_minutiae_transform(rng), rng).tmpl);
            } else {
                MinutiaeFinger other = make_minutiae_finger(rng);
                out.candidates.push_back(
                    make_minutiae_impression(other, random_minutiae_transform(rng), rng).tmpl);
            }
        }
        return out;
    }();
    return g;
}

void BM_identify_session(benchmark::State &state)
{
    const Gallery &g = gallery();
    Context holder = make_context();
    AlgContext *ctx = holder.get();
    alg_set_param(ALG_PARAM_SEARCH_MODE, (int32_t)state.range(0), ctx);
    int hits = 0;
    for (auto _ : state) {
        // Begin and end lie inside the timed loop, so the figure includes setting up and closing
        // the session as well as the matches.
        alg_identify_begin(g.probe.get(), ctx);
        AlgMatchResult result;
        result.size = 20;
        // One result struct serves all candidates and is not read back; only the return code
        // counts.
        for (const auto &c : g.candidates)
            hits += alg_identify_match(c.get(), &result, ctx) == ALG_OK;
        alg_identify_end(ctx);
    }
    benchmark::DoNotOptimize(hits);
    // kIsRate divides the total by the elapsed time: 2 sessions in 8 seconds give 20,000 / 8 =
    // 2,500.
    state.counters["candidates_per_second"] =
        benchmark::Counter((double)state.iterations() * CANDIDATES, benchmark::Counter::kIsRate);
    // Hits add up over all sessions, so the division gives hits per session, to be held against
    // the 100 genuine candidates.
    state.counters["hits"] = (double)hits / (double)state.iterations();
}

} // namespace

BENCHMARK(BM_identify_session)->Arg(0)->Arg(256)->Unit(benchmark::kMillisecond);
