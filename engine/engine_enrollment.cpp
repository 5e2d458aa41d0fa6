// Enrollment and capture completion: a good image becomes one sample of
// the running enrollment (the last sample completes it: vendor
// registration features, the merge of the own samples or its fallback,
// the registration template), or a capture (a verification template, or
// an identification in the auto-identify cache with the vendor as second
// stage). The result is stored and handed to the host thread by a sent
// message, whose handlers here write the result files and raise the
// events.
//
// The steps run on the image's thread. The enrollment state is read and
// written under FEnrollLock, against the snapshot the image took when it
// entered the pipeline (its enrollment's generation and feature length):
// a sample whose enrollment has ended is dropped, a slot is used only
// within 0..3, and what the completion needs is copied out before the lock
// is left. The merge and the vendor calls run under FEngineLock; no lock
// is held while a message is sent.
#include "xqfpeng.h"

#include "control_template.h"
#include "guarded_call.h"
#include "uru_manager.h"

#include <array>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

namespace
{

// The result of an enrollment that ended without a template.
xq::EngineValue enrollment_failure()
{
    return xq::EngineValue::from_int32s({255});
}

// What the completion of an enrollment takes from the enrollment state,
// copied out under FEnrollLock.
struct CompletionInputs {
    int count = 0;
    int32_t vendorOptions = 0;
    std::vector<uint8_t> verFeatures; // empty: none
    bool hasVerFeatures = false;
    // Every vendor slot holds features of this enrollment, of its length.
    bool vendorComplete = false;
    std::array<std::vector<uint8_t>, 4> vendorSamples;
    std::array<AlgTemplate, 4> samples;
};

// The own part of the completion: the three samples merged or, when that
// is not possible, the best single sample (the fallback). Under
// FEngineLock. Returns the template and sets verScore and fallback.
void merge_samples(const CompletionInputs &in, int32_t mergeScore, AlgContext *ctx, AlgTemplate &merged,
                   int32_t &verScore, bool &fallback)
{
    // The merge's pair limits follow the search mode, which a large
    // identification may have left at 256: an enrollment is judged alike
    // whatever was searched before.
    alg_set_param(ALG_PARAM_SEARCH_MODE, 0, ctx);
    alg_set_param(ALG_PARAM_MATCH_LEVEL, 0, ctx);
    const AlgTemplate *const table[3] = {&in.samples[0], &in.samples[1], &in.samples[2]};
    if (in.count != 1 && alg_merge_templates(3, table, &merged, ctx) >= 0) {
        fallback = false;
        verScore = mergeScore / 10;
        return;
    }
    // The fallback over the count's samples: the first pair with the
    // strictly largest score (a pair scoring 0 is never chosen).
    fallback = true;
    int best = 0, bestI = -1, bestJ = -1;
    for (int i = 0; i < in.count; ++i)
        for (int j = i + 1; j < in.count; ++j) {
            const int score = MatchAlgTemplates(&in.samples[i], &in.samples[j], ctx);
            if (score > best) {
                best = score;
                bestI = i;
                bestJ = j;
            }
        }
    int chosen;
    if (bestI >= 0 && best >= mergeScore) {
        chosen = in.samples[bestJ].minutia_count > in.samples[bestI].minutia_count ? bestJ : bestI;
    } else {
        chosen = 0;
        for (int i = 1; i < in.count; ++i)
            if (in.samples[i].minutia_count > in.samples[chosen].minutia_count)
                chosen = i;
    }
    alg_template_copy(&merged, &in.samples[chosen]);
    verScore = best / 10;
}

} // namespace

void TXQFPEng::ProcessFeatures(TImageJob &job, const uint8_t *features, int32_t size, uint8_t *templ,
                               int32_t templLength)
{
    if (job.enrolling)
        EnrollmentStep(job, features, templ, templLength);
    else
        CaptureStep(job, features, size, templ, templLength);
}

void TXQFPEng::EnrollmentStep(TImageJob &job, const uint8_t *features, const uint8_t *templ,
                              int32_t templLength)
{
    const int32_t length = job.maxFeaturesLen;
    const bool withVendor = job.engineValid && features;
    std::unique_ptr<CompletionInputs> in(new CompletionInputs());
    {
        std::lock_guard<std::mutex> lock(FEnrollLock);
        // A sample of an enrollment that has ended (cancelled, begun anew,
        // or the engine ended) is dropped.
        if (!IsRegister || FEnrollGeneration != job.generation)
            return;
        // 1. The capture's slot.
        int index = EnrollIndex;
        if (index > 0)
            EnrollIndex = --index;
        const int count = FEnrollCount;
        const int slot = count - index - 1;
        if (slot < 0 || slot > 3)
            return;
        // 2-3. The sample: the vendor features and the own template.
        if (withVendor) {
            FVendorSamples[static_cast<size_t>(slot)].assign(features, features + length);
            FVendorSampleGeneration[static_cast<size_t>(slot)] = job.generation;
        }
        UnpackTemplate(templ, static_cast<size_t>(templLength), &FSamples[static_cast<size_t>(slot)], 2);
        // 4. More captures to come: the host follows through OnFeatureInfo
        // and EnrollIndex.
        if (index > 0)
            return;
        // 5b-c. Four vendor samples and three own ones always exist.
        for (int s = count; s < 4 && withVendor; ++s) {
            FVendorSamples[static_cast<size_t>(s)].assign(features, features + length);
            FVendorSampleGeneration[static_cast<size_t>(s)] = job.generation;
        }
        for (int s = count; s < 3; ++s)
            UnpackTemplate(templ, static_cast<size_t>(templLength), &FSamples[static_cast<size_t>(s)], 2);
        in->count = count;
        in->vendorOptions = FVendorOptions;
        if (const std::vector<uint8_t> *ver = FVerFeatures.bytes()) {
            in->verFeatures = *ver;
            in->hasVerFeatures = true;
        }
        // Every sample needs vendor features taken in this enrollment at
        // this length; one missing (taken while the engine was not valid)
        // fails the enrollment rather than handing the vendor a missing
        // buffer.
        in->vendorComplete = withVendor;
        for (size_t s = 0; s < 4 && in->vendorComplete; ++s)
            in->vendorComplete = FVendorSampleGeneration[s] == job.generation &&
                                 FVendorSamples[s].size() == static_cast<size_t>(length);
        if (in->vendorComplete)
            in->vendorSamples = FVendorSamples;
        in->samples = FSamples;
    }

    // 5a. The verification template of the enrollment: the last capture's
    // own template with its verification features.
    const xq::EngineValue verTemplate = xq::ComposeTemplate(
        in->hasVerFeatures ? in->verFeatures.data() : nullptr, in->verFeatures.size(), templ,
        static_cast<size_t>(templLength), length, job.engineValid && in->hasVerFeatures);

    // 5d. The vendor's registration features.
    bool created = true;
    int32_t verScore = 0;
    std::vector<uint8_t> registration(static_cast<size_t>(length));
    if (job.engineValid) {
        created = false;
        const MC_generateRegFeatures_t generate = job.manager->Match.MC_generateRegFeatures;
        if (in->vendorComplete && generate) {
            uint8_t *table[4];
            for (size_t s = 0; s < 4; ++s)
                table[s] = in->vendorSamples[s].data();
            int32_t perSample[4] = {};
            int32_t flag = 0;
            const uint32_t context = job.manager->McContext;
            const int32_t options = in->vendorOptions;
            uint8_t *out = registration.data();
            bool returned;
            {
                std::lock_guard<std::recursive_mutex> lock(FEngineLock);
                returned = xq::guarded(
                    [&] { generate(context, options, 4, length, table, length, out, perSample, &flag); });
            }
            created = returned && flag == 1;
        }
        if (created)
            verScore = 10;
    }

    // 5e-f. The registration template, or the failure array.
    xq::EngineValue result = enrollment_failure();
    if (created) {
        std::unique_ptr<AlgTemplate> merged(new AlgTemplate()); // zero-filled: every minutia type 0
        bool fallback = false;
        {
            std::lock_guard<std::recursive_mutex> lock(FEngineLock);
            merge_samples(*in, FMergeScore, FAlgContext, *merged, verScore, fallback);
        }
        std::array<uint8_t, xq::COMPACT_MAX_LENGTH + 1> packed{};
        const int packedLength = PackTemplate(1, 1, merged.get(), packed.data(), 26);
        if (job.engineValid && fallback)
            SetPackedTemplateHeader(packed.data(), packed.size(), 27);
        result = xq::ComposeTemplate(registration.data(), registration.size(), packed.data(),
                                     static_cast<size_t>(packedLength), length, job.engineValid);
    }

    // 5g. Stored only while the image is wanted and its enrollment still
    // runs.
    if (!ImageWanted(job))
        return;
    {
        std::lock_guard<std::mutex> lock(FEnrollLock);
        if (!IsRegister || FEnrollGeneration != job.generation)
            return;
    }
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        FVerTemplate = verTemplate;
        if (created)
            VerScore = verScore;
        FTemplate = std::move(result);
        FLastResult = created;
    }
    // 5h. The host thread raises the events while this waits.
    if (!job.suppressed)
        xq::send_message(job.window, WM_XQ_ENROLL_DONE, created ? 1 : 0);
    // 5i. The enrollment is over, unless a handler began a new one (or
    // ended this one) meanwhile: that one is left as it is.
    {
        std::lock_guard<std::mutex> lock(FEnrollLock);
        if (IsRegister && FEnrollGeneration == job.generation && EnrollIndex == 0) {
            IsRegister = false;
            ++FEnrollGeneration;
        }
    }
}

void TXQFPEng::CaptureStep(TImageJob &job, const uint8_t *features, int32_t size, uint8_t *templ,
                           int32_t templLength)
{
    const int32_t length = job.maxFeaturesLen;
    // 1. A capture template is version 26 while the engine is valid.
    if (job.engineValid)
        SetPackedTemplateHeader(templ, static_cast<size_t>(templLength), 26);
    xq::EngineValue result;
    if (!job.autoIdentify) {
        // 2. The verification template.
        result = xq::ComposeTemplate(features, features ? static_cast<size_t>(length) : 0, templ,
                                     static_cast<size_t>(templLength), length, job.engineValid);
    } else {
        // 3a. Auto-identify: a search of its own.
        std::vector<int32_t> candidates;
        int32_t lastID = -1, processed = 0, secondStage = 0;
        int32_t score = FAutoIdentifyScore;
        // 3b. A snapshot of the cache: the host may add, remove or free
        // meanwhile.
        if (const std::shared_ptr<xq::CFPMEMBASE> cache =
                xq::ProcessFPCacheRegistry().Find(FAutoIdentifyCache)) {
            xq::TFPCacheWalk walk(*cache);
            {
                std::lock_guard<std::recursive_mutex> lock(FEngineLock);
                lastID = IdentifyInCache(walk, templ, static_cast<size_t>(templLength), FThreshold, score,
                                         processed, candidates);
            }
            // 3c. The vendor's second stage over the candidates.
            if (lastID < 0 && !candidates.empty() && job.engineValid && features) {
                std::vector<uint8_t> probe(static_cast<size_t>(length), 0);
                const FX_extractFeatures_t extract = job.manager->FtrEx.FX_extractFeatures;
                const uint32_t context = job.manager->FxContext;
                int32_t imageQuality = 0, featuresQuality = 0, created = 0;
                uint8_t *out = probe.data();
                std::lock_guard<std::recursive_mutex> lock(FEngineLock);
                const bool returned = extract && xq::guarded([&] {
                                          extract(context, size, features, DP_PURPOSE_VERIFICATION, length,
                                                  out, &imageQuality, &featuresQuality, &created);
                                      });
                if (!returned)
                    xq::post_message(job.window, WM_XQ_EXTRACT_ERROR);
                else if (created == 1 && imageQuality == 0 && featuresQuality == 0)
                    lastID = SecondMatchInCache(walk, candidates, probe.data(), secondStage, length);
            }
        }
        {
            std::lock_guard<std::mutex> lock(FResultLock);
            FCandidates = candidates;
            FLastID = lastID;
            FLastProcessed = processed;
            FLastSecondStage = secondStage;
        }
        // 3d. The result array.
        result = xq::EngineValue::from_int32s({lastID, score, processed, secondStage});
    }
    if (!ImageWanted(job))
        return;
    // 4. The result.
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        FTemplate = std::move(result);
        FLastResult = true;
    }
    // 5. The host thread raises the events while this waits.
    if (!job.suppressed)
        xq::send_message(job.window, WM_XQ_CAPTURE_DONE, 0);
}

// ---- message handlers (host thread) ----

void TXQFPEng::WMImageReceived()
{
    // Posted: the handler's answer has no further effect.
    bool imageValid = true;
    RaiseEvent(FOnImageReceived, imageValid);
}

void TXQFPEng::WMFeatureInfo(uintptr_t wParam)
{
    RaiseEvent(FOnFeatureInfo, static_cast<int32_t>(wParam));
}

void TXQFPEng::WMEnrollDone(uintptr_t wParam)
{
    const bool success = wParam == 1;
    if (FEventsSuppressed)
        return;
    // A file only with a handler of its event, and only for a template;
    // the event reports whether the template got into the file.
    if (FOnEnrollToFile) {
        bool written = true;
        if (success && xq::NamesAFile(FRegTplFileName))
            written = SaveTemplate(FRegTplFileName, GetTemplate());
        RaiseEvent(FOnEnrollToFile, success && written);
    }
    RaiseEvent(FOnEnroll, success, GetTemplate());
}

void TXQFPEng::WMCaptureDone()
{
    if (FEventsSuppressed)
        return;
    if (FOnCaptureToFile) {
        // The auto-identify result array is no template: it is not written.
        bool written = true;
        if (xq::NamesAFile(FVerTplFileName)) {
            const xq::EngineValue result = GetTemplate();
            written = result.is_bytes() && SaveTemplate(FVerTplFileName, result);
        }
        RaiseEvent(FOnCaptureToFile, written);
    }
    if (!FEventsSuppressed)
        RaiseEvent(FOnCapture, true, GetTemplate());
}

void TXQFPEng::WMFingerTouching()
{
    RaiseEvent(FOnFingerTouching);
}

void TXQFPEng::WMFingerLeaving()
{
    RaiseEvent(FOnFingerLeaving);
}
