// Accuracy through the engine's whole road on a generated database: each
// finger enrolled from three impressions handed in as host images (the
// engine's normalisation, both extractions, the merge and the vendor's
// registration features), each of its remaining impressions captured the
// same way and verified against that registration template, and the
// registration templates against other fingers' captures. Measured with
// the own stage alone and with the vendor stage behind it, at the default
// threshold; beside it the algorithm library on the same impressions, one
// impression against one: the protocol of the accuracy harness (all pairs)
// and the engine's protocol with a single enrollment impression. The
// figures are printed.
#include "engine_test_support.h"

#include "accuracy.h"
#include "extract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>

namespace
{

using namespace xq;
using namespace xq::test;
using xq::GreyImage;

constexpr uint64_t kSeed = 41;
// Under the sanitizers the prints are made and read many times slower
// (under ThreadSanitizer a master print takes some twenty seconds): fewer
// fingers, the same protocol.
#if defined(__SANITIZE_THREAD__)
constexpr int kFingers = 3;
#elif defined(__SANITIZE_ADDRESS__)
constexpr int kFingers = 6;
#else
constexpr int kFingers = 20;
#endif
constexpr int kImpressions = 8;
constexpr int kEnrolled = 3;
constexpr int kAccept = 100; // the default threshold, 10, in the matcher's units

// Scores and decisions of one comparison protocol.
struct Figures {
    std::vector<int> genuine, impostor;            // own scores, in the matcher's units
    int genuineRejected = 0, impostorAccepted = 0; // decisions with the vendor stage

    double fnmr() const
    {
        return rate(genuine, [](int s) { return s < kAccept; });
    }
    double fmr() const
    {
        return rate(impostor, [](int s) { return s >= kAccept; });
    }
    template <class P> static double rate(const std::vector<int> &scores, P p)
    {
        return scores.empty() ? 0 : double(std::count_if(scores.begin(), scores.end(), p)) / scores.size();
    }
};

std::string spread(std::vector<int> s)
{
    if (s.empty())
        return "-";
    std::sort(s.begin(), s.end());
    char text[96];
    std::snprintf(text, sizeof text, "min %d, 10th %d, median %d, 90th %d, max %d", s.front(),
                  s[s.size() / 10], s[s.size() / 2], s[s.size() * 9 / 10], s.back());
    return text;
}

GreyImage impression(int finger, int index)
{
    return impression_image(finger, index, kSeed);
}

// The own template the library makes of one impression, as the pipeline
// keeps it (extracted at 500 dpi, packed with block rows, unpacked).
std::unique_ptr<AlgTemplate> library_template(const GreyImage &image, AlgContext *ctx)
{
    TImagePoints rows;
    BitmapToRows(image, rows);
    AlgTemplate extracted{};
    ExtractAlgTemplate(image.width(), image.height(), rows, 500, &extracted, ctx);
    uint8_t packed[1024];
    const int length = PackTemplate(0, 1, &extracted, packed, 29);
    auto t = std::make_unique<AlgTemplate>();
    UnpackTemplate(packed, static_cast<size_t>(length), t.get(), 2);
    return t;
}

class engine_accuracy_test : public EngineFixture
{
  protected:
    // The own score of two control templates, as verification computes it.
    int own_score(const EngineValue &reg, const EngineValue &ver)
    {
        const TemplateParts r = SplitTemplate(reg, max_features_len());
        const TemplateParts v = SplitTemplate(ver, max_features_len());
        int32_t score = 0;
        engine->MatchTemplates(r.Own.data(), static_cast<size_t>(r.OwnLength), v.Own.data(),
                               static_cast<size_t>(v.OwnLength), engine->Threshold(), score);
        return score * 10;
    }
    bool verified(const EngineValue &reg, const EngineValue &ver)
    {
        EngineValue copy = reg;
        bool changed = false;
        return engine->VerFinger(copy, ver, false, changed);
    }
};

TEST_F(engine_accuracy_test, three_impression_enrollment_against_single_impressions)
{
    // The engine's road: enrollment and captures as host images.
    std::vector<EngineValue> registration(kFingers);
    std::vector<std::vector<EngineValue>> captures(kFingers);
    int fallbacks = 0;
    for (int f = 0; f < kFingers; ++f) {
        engine->BeginEnroll();
        std::vector<int32_t> codes;
        for (int i = 0; i < kEnrolled; ++i)
            codes.push_back(extract(impression(f, i)));
        ASSERT_EQ(codes, (std::vector<int32_t>{2, 2, 0})) << "finger " << f;
        registration[static_cast<size_t>(f)] = engine->GetTemplate();
        fallbacks += template_version(registration[static_cast<size_t>(f)]) == 27;
        for (int i = kEnrolled; i < kImpressions; ++i) {
            extract(impression(f, i));
            captures[static_cast<size_t>(f)].push_back(engine->GetTemplate());
            ASSERT_EQ(template_version(captures[static_cast<size_t>(f)].back()), 26) << f << ", " << i;
        }
    }
    Figures road;
    for (int f = 0; f < kFingers; ++f) {
        for (const EngineValue &capture : captures[static_cast<size_t>(f)]) {
            road.genuine.push_back(own_score(registration[static_cast<size_t>(f)], capture));
            road.genuineRejected += !verified(registration[static_cast<size_t>(f)], capture);
        }
        for (int g = 0; g < kFingers; ++g) {
            if (g == f)
                continue;
            const EngineValue &other = captures[static_cast<size_t>(g)].front();
            road.impostor.push_back(own_score(registration[static_cast<size_t>(f)], other));
            road.impostorAccepted += verified(registration[static_cast<size_t>(f)], other);
        }
    }

    // The library, one impression against one: the engine's protocol with
    // impression 0 as the only enrollment impression, and the harness's
    // protocol (all pairs of a finger, first impressions across fingers).
    AlgContext *ctx = alg_context_create();
    std::vector<std::vector<std::unique_ptr<AlgTemplate>>> single(kFingers);
    for (int f = 0; f < kFingers; ++f)
        for (int i = 0; i < kImpressions; ++i)
            single[static_cast<size_t>(f)].push_back(library_template(impression(f, i), ctx));
    auto at = [&](int f, int i) -> const AlgTemplate & {
        return *single[static_cast<size_t>(f)][static_cast<size_t>(i)];
    };
    Figures one;
    for (int f = 0; f < kFingers; ++f) {
        for (int i = kEnrolled; i < kImpressions; ++i)
            one.genuine.push_back(MatchAlgTemplates(&at(f, 0), &at(f, i), ctx));
        for (int g = 0; g < kFingers; ++g)
            if (g != f)
                one.impostor.push_back(MatchAlgTemplates(&at(f, 0), &at(g, kEnrolled), ctx));
    }
    std::vector<FvcImpression> list;
    for (int f = 0; f < kFingers; ++f)
        for (int i = 0; i < kImpressions; ++i)
            list.push_back({f, i, ""});
    AccuracyStages stages;
    stages.read_images = false;
    stages.extract = [&](const FvcImpression &imp, const test::GreyImage &, AlgTemplate *t) {
        *t = at(imp.finger, imp.impression);
        return Extracted::accepted;
    };
    stages.score = [&](const AlgTemplate &a, const AlgTemplate &b) { return MatchAlgTemplates(&a, &b, ctx); };
    const AccuracyReport harness = run_accuracy(list, stages);
    alg_context_free(ctx);
    Figures pairs;
    pairs.genuine = harness.genuine;
    pairs.impostor = harness.impostor;

    std::printf("accuracy on %d generated fingers x %d impressions, accepted at a score of %d:\n", kFingers,
                kImpressions, kAccept);
    std::printf(
        "  engine, 3-impression enrollment (%d fallbacks), own stage: FNMR %.4f (%zu), FMR %.4f (%zu)\n",
        fallbacks, road.fnmr(), road.genuine.size(), road.fmr(), road.impostor.size());
    std::printf("  engine, with the vendor stage: FNMR %.4f, FMR %.4f\n",
                double(road.genuineRejected) / road.genuine.size(),
                double(road.impostorAccepted) / road.impostor.size());
    std::printf("    genuine %s\n    impostor %s\n", spread(road.genuine).c_str(),
                spread(road.impostor).c_str());
    std::printf("  library, impression 0 against the same captures: FNMR %.4f, FMR %.4f\n", one.fnmr(),
                one.fmr());
    std::printf("    genuine %s\n    impostor %s\n", spread(one.genuine).c_str(),
                spread(one.impostor).c_str());
    std::printf("  library, all pairs (the harness): FNMR %.4f (%zu), FMR %.4f (%zu), EER %.4f\n",
                pairs.fnmr(), pairs.genuine.size(), pairs.fmr(), pairs.impostor.size(), harness.metrics.eer);
    std::printf("    genuine %s\n    impostor %s\n", spread(pairs.genuine).c_str(),
                spread(pairs.impostor).c_str());

    // Where the genuine scores begin to fall below the bar: FNMR at
    // stricter thresholds than the default.
    std::printf("  FNMR at stricter thresholds (engine road / impression 0 / all pairs):\n");
    for (const int bar : {200, 300, 400, 500}) {
        auto below = [bar](const std::vector<int> &scores) {
            return double(std::count_if(scores.begin(), scores.end(), [bar](int v) { return v < bar; })) /
                   scores.size();
        };
        std::printf("    %d: %.4f / %.4f / %.4f\n", bar, below(road.genuine), below(one.genuine),
                    below(pairs.genuine));
    }

    RecordProperty("road_fnmr", std::to_string(road.fnmr()));
    RecordProperty("road_fmr", std::to_string(road.fmr()));
    RecordProperty("single_fnmr", std::to_string(one.fnmr()));
    RecordProperty("single_fmr", std::to_string(one.fmr()));
    // On this database enrolling from three does not do worse than one
    // impression against one, at the default threshold.
    EXPECT_LE(road.fnmr(), one.fnmr());
    EXPECT_LE(road.fmr(), one.fmr());
}

} // namespace
