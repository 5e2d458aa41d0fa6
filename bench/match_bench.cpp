// Speed of the matcher on template-level fixtures: one comparison of a
// prepared first side with a 40-minutia template (copy, second-side
// preparation and match_score, the per-candidate cost of identification),
// genuine and impostor, in both search modes; and alg_verify.
#include "matching/match_internal.h"

#include "matcher_context.h"
#include "minutiae_sets.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

using namespace xq::test;

const int PAIRS = 64;

struct Fixture {
    std::vector<std::unique_ptr<AlgTemplate>> first, genuine, impostor;
};

// 40-minutia templates: each first template has a genuine partner (rotated
// within 45 degrees, shifted, jittered, with dropped and added minutiae)
// and an impostor from another finger.
const Fixture &fixture()
{
    static const Fixture f = [] {
        Fixture out;
        Rng rng(4040);
        MinutiaeFingerOptions fo;
        fo.min_minutiae = fo.max_minutiae = 46;
        ImpressionOptions io;
        io.exact_count = 40;
        for (int k = 0; k < PAIRS; ++k) {
            MinutiaeFinger finger = make_minutiae_finger(rng, fo);
            MinutiaeFinger other = make_minutiae_finger(rng, fo);
            out.first.push_back(make_minutiae_impression(finger, {}, rng, io).tmpl);
            out.genuine.push_back(
                make_minutiae_impression(finger, random_minutiae_transform(rng, io), rng, io).tmpl);
            out.impostor.push_back(
                make_minutiae_impression(other, random_minutiae_transform(rng, io), rng, io).tmpl);
        }
        return out;
    }();
    return f;
}

// A context with its work area in the given search mode, the rotation mask
// set as a match sets it.
Context search_context(int search_mode)
{
    Context ctx = matcher_context();
    alg_set_param(ALG_PARAM_SEARCH_MODE, search_mode, ctx.get());
    set_rotation_mask(ctx->workspace, ctx->rotation_tolerance);
    return ctx;
}

// Each iteration prepares one first side and compares it REPEATS times with
// its partner; the preparation is a small share of the time.
const int REPEATS = 64;

void compare(benchmark::State &state, bool genuine)
{
    const Fixture &f = fixture();
    Context holder = search_context((int)state.range(0));
    AlgContext *ctx = holder.get();
    AlgWorkspace *ws = ctx->workspace;
    const auto &partners = genuine ? f.genuine : f.impostor;
    int k = 0;
    int64_t total = 0;
    for (auto _ : state) {
        copy_alg_template(&ws->first.tmpl, f.first[k].get());
        prepare_first(ctx, &ws->first);
        for (int rep = 0; rep < REPEATS; ++rep) {
            copy_alg_template(&ws->second.tmpl, partners[k].get());
            prepare_second(ctx, &ws->second, ws->first.distance_bound, ws->first.has_core_distances);
            total += match_score(&ws->first, &ws->second, ctx->match_threshold, nullptr, ctx);
        }
        k = (k + 1) % PAIRS;
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * REPEATS);
}

void BM_compare_genuine(benchmark::State &state) { compare(state, true); }
void BM_compare_impostor(benchmark::State &state) { compare(state, false); }

void verify(benchmark::State &state, bool genuine)
{
    const Fixture &f = fixture();
    Context ctx = search_context((int)state.range(0));
    const auto &partners = genuine ? f.genuine : f.impostor;
    int k = 0;
    int64_t total = 0;
    long allocations = alg_alloc_count();
    for (auto _ : state) {
        total += MatchAlgTemplates(partners[k].get(), f.first[k].get(), ctx.get());
        k = (k + 1) % PAIRS;
    }
    benchmark::DoNotOptimize(total);
    state.counters["allocations"] =
        benchmark::Counter((double)(alg_alloc_count() - allocations), benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(state.iterations());
}

void BM_verify_genuine(benchmark::State &state) { verify(state, true); }
void BM_verify_impostor(benchmark::State &state) { verify(state, false); }

} // namespace

BENCHMARK(BM_compare_genuine)->Arg(0)->Arg(256);
BENCHMARK(BM_compare_impostor)->Arg(0)->Arg(256);
BENCHMARK(BM_verify_genuine)->Arg(0)->Arg(256);
BENCHMARK(BM_verify_impostor)->Arg(0)->Arg(256);
