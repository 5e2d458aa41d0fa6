// One-to-one verification: the byte-array core, its file and text forms,
// and the own stage on two compact templates. Everything that touches the
// algorithm context or the vendor matcher runs under FEngineLock.
#include "xqfpeng.h"

#include "control_template.h"
#include "engine_error.h"
#include "one_to_one_verification.h"
#include "vendor_verification.h"

#include <utility>

bool TXQFPEng::VerFinger(xq::EngineValue &regTemplate, const xq::EngineValue &verTemplate, bool aDoLearning,
                         bool &aRegFeatureChanged)
{
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        VerScore = 0;
    }
    // One feature length for the whole call: the split buffers, the vendor
    // call and the rebuild agree on it even if it grows meanwhile.
    const int32_t maxFeaturesLen = RequireMaxFeaturesLen();
    xq::TemplateParts reg = xq::SplitTemplate(regTemplate, maxFeaturesLen);
    const xq::TemplateParts ver = xq::SplitTemplate(verTemplate, maxFeaturesLen);

    const int32_t threshold = FThreshold;
    auto own = [this, threshold](const uint8_t *regOwn, size_t regSize, const uint8_t *verOwn, size_t verSize,
                                 int32_t &score) {
        return MatchTemplates(regOwn, regSize, verOwn, verSize, threshold, score);
    };
    xq::VerifyOutcome outcome;
    aRegFeatureChanged = false;
    try {
        std::lock_guard<std::recursive_mutex> lock(FEngineLock);
        xq::VerifyParts(reg, ver, maxFeaturesLen, own, xq::ManagerVendorVerifier(Manager()), aDoLearning,
                        FMatchSecurity, outcome);
    } catch (...) {
        // The own score stands when the vendor stage then fails.
        std::lock_guard<std::mutex> lock(FResultLock);
        VerScore = outcome.verScore;
        throw;
    }
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        VerScore = outcome.verScore;
    }
    aRegFeatureChanged = outcome.regFeatureChanged;
    if (outcome.rebuilt)
        regTemplate = std::move(outcome.regTemplate);
    return outcome.accepted;
}

bool TXQFPEng::VerRegFingerFile(const std::string &regTemplateFile, const xq::EngineValue &verTemplate,
                                bool aDoLearning, bool &aRegFeatureChanged)
{
    try {
        xq::EngineValue regTemplate = xq::LoadTemplateFile(regTemplateFile);
        bool result = VerFinger(regTemplate, verTemplate, aDoLearning, aRegFeatureChanged);
        // The write replaces the file whole or leaves it as it was; its
        // result is not reported.
        if (result && aRegFeatureChanged)
            xq::SaveTemplate(regTemplateFile, regTemplate);
        return result;
    } catch (...) {
        return false;
    }
}

bool TXQFPEng::VerFingerFromFile(const std::string &regTemplateFile, const std::string &verTemplateFile,
                                 bool aDoLearning, bool &aRegFeatureChanged)
{
    try {
        xq::EngineValue regTemplate = xq::LoadTemplateFile(regTemplateFile);
        const xq::EngineValue verTemplate = xq::LoadTemplateFile(verTemplateFile);
        bool result = VerFinger(regTemplate, verTemplate, aDoLearning, aRegFeatureChanged);
        if (result && aRegFeatureChanged)
            xq::SaveTemplate(regTemplateFile, regTemplate);
        return result;
    } catch (...) {
        return false;
    }
}

bool TXQFPEng::VerFingerFromStr(std::string &regTemplateStr, const std::string &verTemplateStr,
                                bool aDoLearning, bool &aRegFeatureChanged)
{
    try {
        xq::EngineValue regTemplate = xq::DecodeTemplate1(regTemplateStr);
        const xq::EngineValue verTemplate = xq::DecodeTemplate1(verTemplateStr);
        bool result = VerFinger(regTemplate, verTemplate, aDoLearning, aRegFeatureChanged);
        if (result && aRegFeatureChanged)
            regTemplateStr = xq::EncodeTemplate1(regTemplate);
        return result;
    } catch (...) {
        return false;
    }
}

int32_t TXQFPEng::MatchTemplates(const uint8_t *regOwn, size_t regSize, const uint8_t *verOwn, size_t verSize,
                                 int32_t threshold, int32_t &score)
{
    std::lock_guard<std::recursive_mutex> lock(FEngineLock);
    return xq::MatchOwnTemplates(FAlgContext, regOwn, regSize, verOwn, verSize, threshold, score);
}
