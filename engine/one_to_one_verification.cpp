// One-to-one verification: the own stage, the vendor stage and the rebuild
// of a learned registration template.
#include "one_to_one_verification.h"

#include "engine_error.h"

#include <memory>

namespace xq
{

int32_t MatchOwnTemplates(AlgContext *ctx, const uint8_t *regOwn, size_t regSize, const uint8_t *verOwn,
                          size_t verSize, int32_t threshold, int32_t &score)
{
    return MatchOwnTemplates(ctx, regOwn, regSize, verOwn, verSize, threshold, score,
                             [](const AlgTemplate &reg, const AlgTemplate &ver, AlgContext *c) {
                                 return static_cast<int32_t>(MatchAlgTemplates(&reg, &ver, c));
                             });
}

int32_t MatchOwnTemplates(AlgContext *ctx, const uint8_t *regOwn, size_t regSize, const uint8_t *verOwn,
                          size_t verSize, int32_t threshold, int32_t &score, const AlgPairScorer &scorer)
{
    score = 0;
    // A nil context would be the library's default one.
    if (!ctx)
        return 0;
    alg_set_param(ALG_PARAM_SEARCH_MODE, 0, ctx);
    try {
        auto reg = std::make_unique<AlgTemplate>();
        auto ver = std::make_unique<AlgTemplate>();
        if (!UnpackAnyTemplate(regOwn, regSize, *reg) || !UnpackAnyTemplate(verOwn, verSize, *ver))
            return 0;
        // The block-map term needs rows on both sides.
        struct LevelBack {
            AlgContext *ctx;
            ~LevelBack() { alg_set_param(ALG_PARAM_MATCH_LEVEL, 0, ctx); }
        } levelBack{ctx};
        if (PackedTemplateHasBlockRows(regOwn, regSize) != 1 ||
            PackedTemplateHasBlockRows(verOwn, verSize) != 1)
            alg_set_param(ALG_PARAM_MATCH_LEVEL, 1, ctx);
        const int32_t s = scorer(*reg, *ver, ctx);
        score = s / 10;
        return int64_t{s} >= int64_t{threshold} * 10 ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

void VerifyParts(TemplateParts &reg, const TemplateParts &ver, int32_t maxFeaturesLen, const OwnStage &own,
                 const VendorVerifier &vendor, bool doLearning, int32_t matchSecurity, VerifyOutcome &out)
{
    out = VerifyOutcome();
    if (reg.HasOwn && ver.HasOwn) {
        int32_t score = 0;
        out.accepted = own(reg.Own.data(), static_cast<size_t>(reg.OwnLength), ver.Own.data(),
                           static_cast<size_t>(ver.OwnLength), score) > 0;
        out.verScore = score;
    }
    if (out.accepted || !reg.HasVendor || !ver.HasVendor)
        return;

    if (!vendor)
        throw EngineError("The vendor matcher is not ready.");
    VendorVerdict verdict;
    if (!vendor(maxFeaturesLen, reg.Vendor.data(), maxFeaturesLen, ver.Vendor.data(), doLearning ? 1 : 0,
                verdict))
        throw EngineError("The vendor matcher failed.");
    // The level is unsigned; the match security is 0..2.
    out.accepted = verdict.decision == 1 && verdict.achievedLevel >= static_cast<uint32_t>(matchSecurity);
    out.regFeatureChanged = out.accepted && verdict.changed == 1;
    if (out.accepted)
        out.verScore = 10;
    if (!out.regFeatureChanged)
        return;

    // The learned features are the registration vendor buffer as the
    // matcher left it. The vendor stage ran, so the reader layer is valid:
    // the learned block is always written behind the own part.
    if (reg.HasOwn)
        out.regTemplate = ComposeTemplate(reg.Vendor.data(), reg.Vendor.size(), reg.Own.data(),
                                          static_cast<size_t>(reg.OwnLength), maxFeaturesLen, true);
    else
        out.regTemplate = EngineValue::from_bytes(reg.Vendor.data(), static_cast<size_t>(maxFeaturesLen));
    out.rebuilt = true;
}

} // namespace xq
