// The image pipeline: a reader's or a host's grey image is normalised to
// 500 dpi, kept as the last image, rectified into the vendor input record,
// reduced to the vendor's features and the engine's own compact template,
// reported to the host thread with its quality code, and, when good, handed
// to the enrollment or capture step (engine_enrollment.cpp).
//
// It runs whole on the thread that delivered the image (the capture
// thread, the maker's library thread, or the host thread for host images)
// and reaches the host thread only through the engine's window: +201 and
// +210 posted, +202 sent. Every use of the algorithm context and of the
// vendor extractor is under FEngineLock, which is never held across a
// send; after each send the image is abandoned unless it is still wanted.
#include "xqfpeng.h"

#include "control_template.h"
#include "extract.h"
#include "guarded_call.h"
#include "image_normalise.h"
#include "uru_manager.h"
#include "vendor_header.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

namespace
{

// The outputs of one FX_extractFeatures call.
struct VendorExtraction {
    int32_t imageQuality = 0;
    int32_t featuresQuality = 0;
    int32_t created = 0;
    bool good() const { return created == 1 && imageQuality == 0 && featuresQuality == 0; }
};

// One vendor extraction into length zeroed bytes at out, under the guard;
// false when the library raised (or the export is missing). The caller
// holds FEngineLock.
bool extract_vendor_features(const TURUManager &manager, const uint8_t *record, int32_t size, int32_t purpose,
                             uint8_t *out, int32_t length, VendorExtraction &result)
{
    const FX_extractFeatures_t extract = manager.FtrEx.FX_extractFeatures;
    if (!extract)
        return false;
    std::memset(out, 0, static_cast<size_t>(length));
    result = VendorExtraction{};
    const uint32_t context = manager.FxContext;
    return xq::guarded([&] {
        extract(context, size, record, purpose, length, out, &result.imageQuality, &result.featuresQuality,
                &result.created);
    });
}

} // namespace

TXQFPEng::TImageJob TXQFPEng::NewImageJob(std::shared_ptr<TURUManager> manager, bool fromReader)
{
    TImageJob job;
    job.window = WindowHandle();
    job.fromReader = fromReader;
    job.suppressed = !fromReader;
    job.engineValid = manager && EngineValid;
    job.isImageChange = FIsImageChange;
    job.autoIdentify = FAutoIdentify;
    if (manager) {
        job.newDpSdk = manager->NewDpSdk;
        job.maxFeaturesLen = std::max<int32_t>(manager->MaxFeaturesLen, 0);
    }
    {
        std::lock_guard<std::mutex> lock(FEnrollLock);
        job.enrolling = IsRegister;
        job.generation = FEnrollGeneration;
    }
    job.manager = std::move(manager);
    return job;
}

bool TXQFPEng::ImageWanted(const TImageJob &job) const
{
    if (!job.fromReader)
        return HostImageWanted();
    return job.manager && ReaderImageWanted(*job.manager);
}

void TXQFPEng::ReaderImageCallback(const uint8_t *, int32_t, const uint8_t *pixels)
{
    // Nothing may leave a reader callback: an image that cannot be
    // processed (memory, a library fault reported as an error) is dropped.
    std::shared_ptr<TURUManager> manager;
    try {
        manager = Manager();
        if (!manager)
            return;
        const int width = manager->RawWidth, height = manager->RawHeight, kind = manager->SensorKind;
        // 1-2. Only the resolutions the pipeline can scale from are taken;
        // any other would be divided by, so the image is dropped.
        if (pixels && width > 0 && height > 0 && xq::IsSupportedDpi(kind) && !FCaptureCancelled && !FClosed) {
            TImageJob job = NewImageJob(manager, true);
            xq::GreyImage image(width, height);
            std::memcpy(image.data(), pixels, image.size());
            // 3. The turn of IsImageChange; ProcessImage turns the last
            // image's rows back once more.
            if (job.isImageChange)
                xq::TurnImageHalf(image);
            // 4. The rest of the pipeline.
            ProcessImage(job, image, kind);
        }
    } catch (...) {
        // Dropped; the restart below still follows.
    }
    // 5. The restart follows every image while capture runs, a dropped one
    // too.
    if (manager && manager->UserParam.Stop == 0)
        xq::post_message(WindowHandle(), WM_XQ_RESTART_CAPTURE);
}

void TXQFPEng::ProcessImage(TImageJob &job, const xq::GreyImage &image, int dpi)
{
    // 1-5. Scale, centre, last image, rectification, vendor image.
    xq::NormalisedImage normalised;
    if (!xq::NormaliseImage(image, dpi, job.isImageChange, &normalised))
        return;
    StoreLastImage(normalised.lastImage);
    // 6. The vendor input record behind the run time's header.
    std::vector<uint8_t> record;
    if (!xq::BuildVendorRecord(job.newDpSdk, normalised.vendorImage.data(), &record))
        return;
    // 7. Both extractions and the hand-off.
    ProcessImageData(job, record.data(), static_cast<int32_t>(record.size()), normalised.lastImage);
}

void TXQFPEng::ProcessImageData(TImageJob &job, const uint8_t *data, int32_t size,
                                const xq::GreyImage &lastImage)
{
    // 1-2. The last result is Null until this image gives one.
    if (!data)
        return;
    {
        std::lock_guard<std::mutex> lock(FResultLock);
        FTemplate = xq::EngineValue::null();
    }
    xq::post_message(job.window, WM_XQ_IMAGE_RECEIVED);

    // 3-4. The vendor's features, by the purpose of what the image is for.
    int32_t quality = FEATURE_QUALITY_GOOD;
    bool good = true;
    const int32_t length = job.maxFeaturesLen;
    std::vector<uint8_t> features;
    if (job.engineValid) {
        features.assign(static_cast<size_t>(length), 0);
        const TURUManager &manager = *job.manager;
        if (job.enrolling || !job.autoIdentify) {
            const int32_t purpose = job.enrolling ? DP_PURPOSE_PRE_REGISTRATION : DP_PURPOSE_VERIFICATION;
            VendorExtraction result;
            bool returned;
            {
                // A call that raises is made once more.
                std::lock_guard<std::recursive_mutex> lock(FEngineLock);
                returned =
                    extract_vendor_features(manager, data, size, purpose, features.data(), length, result) ||
                    extract_vendor_features(manager, data, size, purpose, features.data(), length, result);
            }
            good = returned && result.good();
            if (!returned)
                xq::post_message(job.window, WM_XQ_EXTRACT_ERROR);
            if (good && job.enrolling && IsRegister) {
                // The verification features of an enrollment capture, kept
                // for the enrollment's verification template; not repeated.
                std::vector<uint8_t> verification(static_cast<size_t>(length));
                VendorExtraction ignored;
                bool verificationReturned;
                {
                    std::lock_guard<std::recursive_mutex> lock(FEngineLock);
                    verificationReturned = extract_vendor_features(
                        manager, data, size, DP_PURPOSE_VERIFICATION, verification.data(), length, ignored);
                }
                if (!verificationReturned) {
                    xq::post_message(job.window, WM_XQ_EXTRACT_ERROR);
                    good = false;
                } else {
                    std::lock_guard<std::mutex> lock(FEnrollLock);
                    if (IsRegister && FEnrollGeneration == job.generation)
                        FVerFeatures = xq::EngineValue::from_bytes(std::move(verification));
                }
            }
        }
        // Auto-identify: no vendor extraction here; the second stage makes
        // one only when it needs it.
    }

    // 5. The own extraction, only for an image the vendor took.
    std::array<uint8_t, xq::COMPACT_MAX_LENGTH + 1> templ{};
    int32_t templLength = 0;
    if (good) {
        TImagePoints rows;
        templLength = xq::BitmapToRows(lastImage, rows)
                          ? ExtractTemplate(rows, lastImage.width(), lastImage.height(), templ.data())
                          : ALG_ERR_NO_MEMORY;
        if (templLength <= 0)
            quality = FEATURE_QUALITY_OWN_FAILED;
    } else {
        quality = FEATURE_QUALITY_VENDOR_FAILED;
    }

    // 6. The host may do anything while it handles the quality, the
    // engine's end included.
    xq::send_message(job.window, WM_XQ_FEATURE_INFO, static_cast<uintptr_t>(quality));
    if (!ImageWanted(job) || quality != FEATURE_QUALITY_GOOD)
        return;

    // 7. Enrollment and plain capture take the vendor features;
    // auto-identify takes the record itself for a second stage.
    const uint8_t *vendor = job.engineValid ? features.data() : nullptr;
    if (job.enrolling || !job.autoIdentify)
        ProcessFeatures(job, vendor, 0, templ.data(), templLength);
    else
        ProcessFeatures(job, data, size, templ.data(), templLength);
}

int32_t TXQFPEng::ExtractTemplate(TImagePoints &rows, int width, int height, uint8_t *templ)
{
    // 1. At most the centred 512 x 512 window.
    TImagePoints window;
    TImagePoints *source = &rows;
    if (width > xq::kExtractionWindowSide || height > xq::kExtractionWindowSide) {
        const int copied = xq::CopyExtractionWindow(rows, width, height, window);
        if (copied != ALG_OK)
            return copied;
        source = &window;
        width = window.Width();
        height = window.Height();
    }
    // 2-3. Always at 500 dpi; an image rejected for its quality still
    // gives a template.
    std::unique_ptr<AlgTemplate> extracted(new (std::nothrow) AlgTemplate());
    if (!extracted)
        return ALG_ERR_NO_MEMORY;
    int result;
    {
        std::lock_guard<std::recursive_mutex> lock(FEngineLock);
        result = ExtractAlgTemplate(width, height, *source, xq::kPipelineDpi, extracted.get(), FAlgContext);
    }
    if (result == ALG_OK || result == ALG_ERR_IMAGE_REJECTED)
        result = PackTemplate(0, 1, extracted.get(), templ, 29);
    // 4. The template length, or the extraction's error.
    return result;
}

void TXQFPEng::WMExtractError() {}
