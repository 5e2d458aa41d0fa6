// One-to-one verification apart from the engine object, so that its rules
// can be driven by stand-in scores and verdicts:
//  - the own stage scores the two own parts with the algorithm library and
//    accepts a score that reaches the threshold x 10;
//  - only when it does not accept and both templates carry vendor parts,
//    the vendor matcher decides (decision 1 at an achieved level of at
//    least the match security), learning when asked;
//  - a learned registration template is rebuilt: the own part unchanged
//    and the learned features behind it, masked, or a learned bare set.
// Nothing here locks: the engine holds its lock around both stages.
#ifndef XQ_ENGINE_ONE_TO_ONE_VERIFICATION_H
#define XQ_ENGINE_ONE_TO_ONE_VERIFICATION_H

#include "alg.h"
#include "control_template.h"
#include "engine_value.h"
#include "vendor_verification.h"

#include <cstddef>
#include <cstdint>
#include <functional>

namespace xq
{

// The library score of two unpacked templates (registration first) on
// ctx; MatchAlgTemplates in the engine.
using AlgPairScorer = std::function<int32_t(const AlgTemplate &reg, const AlgTemplate &ver, AlgContext *ctx)>;

// The own stage on two compact templates (either kind, any version): 1
// when the library score reaches threshold x 10, else 0; score := the
// library score div 10 (0 when nothing was scored). The search mode is set
// to 0 and stays so; the match runs at match level 1 when either template
// stores no block rows, and the level is 0 after every match. A template
// that does not unpack, or a nil ctx, gives 0. Raises nothing.
int32_t MatchOwnTemplates(AlgContext *ctx, const uint8_t *regOwn, size_t regSize, const uint8_t *verOwn,
                          size_t verSize, int32_t threshold, int32_t &score);
int32_t MatchOwnTemplates(AlgContext *ctx, const uint8_t *regOwn, size_t regSize, const uint8_t *verOwn,
                          size_t verSize, int32_t threshold, int32_t &score, const AlgPairScorer &scorer);

// The own stage as verification calls it: 1 accepted, 0 not; score in
// the units handed out.
using OwnStage = std::function<int32_t(const uint8_t *regOwn, size_t regSize, const uint8_t *verOwn,
                                       size_t verSize, int32_t &score)>;

struct VerifyOutcome {
    bool accepted = false;
    bool regFeatureChanged = false;
    int32_t verScore = 0; // own score, 10 after a vendor acceptance, 0 when nothing scored
    bool rebuilt = false; // regTemplate holds the learned registration template
    EngineValue regTemplate;
};

// Verification of two templates split with maxFeaturesLen (their vendor
// buffers hold at least that many bytes). The vendor stage, when it is
// needed, calls vendor once with maxFeaturesLen bytes of each side
// (learning 1 when doLearning) and rewrites reg's vendor buffer in place;
// an empty vendor verifier (the matcher not ready) or a call that raises
// is an EngineError. out is filled as the stages pass, so after an error
// it holds what the own stage gave, and nothing has been rebuilt.
void VerifyParts(TemplateParts &reg, const TemplateParts &ver, int32_t maxFeaturesLen, const OwnStage &own,
                 const VendorVerifier &vendor, bool doLearning, int32_t matchSecurity, VerifyOutcome &out);

} // namespace xq

#endif
