// One-to-many identification: the three members, the two stages for one
// probe, and the two stages as the auto-identify step calls them on the
// capture thread. FEngineLock is held across each stage (the identification
// session from begin to end, every vendor call), never while a message is
// sent.
#include "xqfpeng.h"

#include "control_template.h"
#include "engine_error.h"
#include "identification_search.h"
#include "template_cache.h"
#include "uru_manager.h"
#include "vendor_verification.h"

// The template value goes straight on. A handle for which the registry gives no cache is rejected
// in Identify, not here.
int32_t TXQFPEng::IdentificationInFPCacheDB(int32_t fpcHandle, const xq::EngineValue &pVerTemplate,
                                            int32_t &score, int32_t &processedFPNumber)
{
    return Identify(xq::ProcessFPCacheRegistry().Get(fpcHandle), pVerTemplate, FThreshold, score,
                    processedFPNumber);
}

int32_t TXQFPEng::IdentificationFromStrInFPCacheDB(int32_t fpcHandle, const std::string &aVerTemplateStr,
                                                   int32_t &score, int32_t &processedFPNumber)
{
    // Decoding finishes before Identify tests the cache, so an error raised by the decoding comes
    // ahead of the one for a bad handle.
    std::shared_ptr<xq::CFPMEMBASE> cache = xq::ProcessFPCacheRegistry().Get(fpcHandle);
    return Identify(cache, xq::DecodeTemplate1(aVerTemplateStr), FThreshold, score, processedFPNumber);
}

int32_t TXQFPEng::IdentificationFromFileInFPCacheDB(int32_t fpcHandle, const std::string &pVerTemplateFile,
                                                    int32_t &score, int32_t &processedFPNumber)
{
    std::shared_ptr<xq::CFPMEMBASE> cache = xq::ProcessFPCacheRegistry().Get(fpcHandle);
    return Identify(cache, xq::LoadTemplateFile(pVerTemplateFile), FThreshold, score, processedFPNumber);
}

// Answers the id from the own stage, or from the vendor stage when the first gives a negative one;
// negative means no match. score is not reset here, so the caller's value on entry is handed on.
int32_t TXQFPEng::Identify(const std::shared_ptr<xq::CFPMEMBASE> &cache, const xq::EngineValue &templ,
                           int32_t threshold, int32_t &score, int32_t &processed)
{
    // Thrown before any output is written: processed and score keep the caller's values.
    if (!cache)
        throw xq::EngineError("The handle names no template cache.", xq::OLE_E_INVALIDARG);
    processed = 0;
    const int32_t maxFeaturesLen = RequireMaxFeaturesLen();
    const xq::TemplateParts parts = xq::SplitTemplate(templ, maxFeaturesLen);
    // Both stages walk one snapshot, so the candidates' indexes stay valid
    // whatever the host or the capture thread does to the cache meanwhile.
    xq::TFPCacheWalk walk(*cache);
    std::vector<int32_t> candidates;
    // Stands when the template has neither part, as then no stage runs.
    int32_t result = -1;
    if (parts.HasOwn)
        result = IdentifyInCache(walk, parts.Own.data(), static_cast<size_t>(parts.OwnLength), threshold,
                                 score, processed, candidates);
    // A match in the own stage skips this one. Without an own part, candidates is still empty
    // here.
    if (result < 0 && parts.HasVendor) {
        int32_t count = 0;
        result = SecondMatchInCache(walk, candidates, parts.Vendor.data(), count, maxFeaturesLen);
        // Adds to the own stage's number: 500 walked there and 20 compared here give 520. score
        // stays as the own stage left it.
        processed += count;
    }
    return result;
}

int32_t TXQFPEng::IdentifyInCache(xq::TFPCacheWalk &walk, const uint8_t *probeOwn, size_t probeSize,
                                  int32_t threshold, int32_t &score, int32_t &processed,
                                  std::vector<int32_t> &candidates)
{
    xq::OwnStageResult result;
    {
        std::lock_guard<std::recursive_mutex> lock(FEngineLock);
        // Declared after the lock, so it is destroyed while the lock is still held.
        xq::AlgSessionMatcher matcher(FAlgContext);
        result = xq::SearchOwnStage(matcher, walk, probeOwn, probeSize, threshold, score, score, processed,
                                    candidates);
    }
    // FEngineLock is already released, so the two locks are not nested here. Without a search,
    // VerScore keeps its earlier value.
    if (result.searched) {
        std::lock_guard<std::mutex> lock(FResultLock);
        VerScore = score;
    }
    return result.id;
}

int32_t TXQFPEng::SecondMatchInCache(const xq::TFPCacheWalk &walk, const std::vector<int32_t> &candidates,
                                     const uint8_t *vendorProbe, int32_t &count, int32_t vendorProbeLength)
{
    // Set before the early return, since Identify adds it whatever the result.
    count = 0;
    std::shared_ptr<TURUManager> manager = Manager();
    if (!manager)
        return -1;
    // A negative length selects the manager's own; 0 is passed on as 0. Read before manager is
    // moved away below.
    const int32_t probeLength = vendorProbeLength >= 0 ? vendorProbeLength : manager->MaxFeaturesLen.load();
    std::lock_guard<std::recursive_mutex> lock(FEngineLock);
    return xq::SearchVendorStage(walk, candidates, vendorProbe, probeLength, FForceSecondMatch,
                                 xq::ManagerVendorVerifier(std::move(manager)), count);
}
