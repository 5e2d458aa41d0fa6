// The engine's life cycle: construction, start and stop of the reader
// manager, closing, the enrollment and capture switches, the property
// writers, the reader texts and the window's message dispatch.
#include "xqfpeng.h"

#include "engine_error.h"
#include "guarded_call.h"
#include "uru_manager.h"

#include <algorithm>
#include <chrono>

namespace
{

constexpr int32_t DEFAULT_THRESHOLD = 10;
constexpr int32_t LEAST_THRESHOLD = 1;
constexpr int32_t GREATEST_THRESHOLD = 100;
constexpr int32_t LEAST_ENROLL_COUNT = 1;
constexpr int32_t GREATEST_ENROLL_COUNT = 4;
constexpr int32_t GREATEST_MATCH_SECURITY = 2;
// The option bit of vendor run times of 2.5 and later.
constexpr int32_t NEW_SDK_OPTION = 0x40000000;
// The vendor matcher's security level for a one-to-one threshold.
constexpr double SECURITY_LEVEL_NUMERATOR = 0.1;
// How long a delivery waits for InitEngine to finish opening the reader,
// in milliseconds (it takes no longer than the open itself).
constexpr int OPENING_WAIT_MS = 3000;
constexpr int OPENING_WAIT_STEP_MS = 10;
const char ENGINE_VERSION[] = "Ravlen 4.0";

int32_t threshold_or_default(int32_t value)
{
    return value >= LEAST_THRESHOLD && value <= GREATEST_THRESHOLD ? value : DEFAULT_THRESHOLD;
}

// Marks InitEngine's open for its scope; deliveries wait until it ends.
class OpeningScope
{
  public:
    OpeningScope(std::mutex &lock, std::condition_variable &done, bool &opening)
        : lock_(lock), done_(done), opening_(opening)
    {
        std::lock_guard<std::mutex> held(lock_);
        opening_ = true;
    }
    ~OpeningScope()
    {
        {
            std::lock_guard<std::mutex> held(lock_);
            opening_ = false;
        }
        done_.notify_all();
    }
    OpeningScope(const OpeningScope &) = delete;
    OpeningScope &operator=(const OpeningScope &) = delete;

  private:
    std::mutex &lock_;
    std::condition_variable &done_;
    bool &opening_;
};

} // namespace

// The window's way to the engine: cut by the destructor, so that a message
// reaching a window that outlived its engine finds nobody.
struct TXQFPEng::WindowLink {
    std::mutex Lock;
    TXQFPEng *Engine = nullptr;
};

// ---- life ------------------------------------------------------------------------

TXQFPEng::TXQFPEng() : FHostThread(std::this_thread::get_id()), FWindowLink(std::make_shared<WindowLink>())
{
    for (size_t i = 0; i < FSamples.size(); ++i)
        FSamplePtrs[i] = &FSamples[i];
    FTemplate = xq::EngineValue::null();
    FImage.reserve(static_cast<size_t>(xq::kDisplayWidth) * xq::kDisplayHeight);
    FAutoIdentifyScore.store(FThreshold.load());
    FVendorOptions = FDoLearning + NEW_SDK_OPTION;
    FAlgContext = alg_context_create();
    alg_set_param(ALG_PARAM_MERGE_THRESHOLD, FMergeScore, FAlgContext);

    FWindowLink->Engine = this;
    std::shared_ptr<WindowLink> link = FWindowLink;
    FWindow = std::make_unique<xq::MessageWindow>(
        [link](unsigned message, uintptr_t wParam, intptr_t lParam) -> intptr_t {
            std::shared_ptr<TXQFPEng> engine;
            {
                std::lock_guard<std::mutex> held(link->Lock);
                if (link->Engine)
                    engine = link->Engine->weak_from_this().lock();
            }
            // The engine is held for the handler: one that releases it
            // returns into a live object.
            return engine ? engine->HandleMessage(message, wParam, lParam) : 0;
        });
    FWindowHandle.store(FWindow->handle());
}

TXQFPEng::~TXQFPEng()
{
    {
        std::lock_guard<std::mutex> held(FWindowLink->Lock);
        FWindowLink->Engine = nullptr;
    }
    try {
        // Nothing is waited for here: this may be the capture thread, and
        // whoever still captures holds the manager.
        std::shared_ptr<TURUManager> manager;
        {
            std::lock_guard<std::mutex> held(FManagerLock);
            manager = std::move(FURUManager);
        }
        if (manager)
            manager->RequestStop();
        manager.reset();
        FDeferredStops.clear();
        // Close() destroys the window on the host thread; a window still
        // here is destroyed only there, and left to the link elsewhere.
        if (FWindow && std::this_thread::get_id() == FHostThread)
            FWindow.reset();
        else
            static_cast<void>(FWindow.release());
    } catch (...) {
        // Releasing failed; the context below still goes.
    }
    alg_context_free(FAlgContext);
}

void TXQFPEng::Close()
{
    FClosed.store(true);
    FOnCapture = nullptr;
    FOnEnroll = nullptr;
    FOnImageReceived = nullptr;
    FOnFeatureInfo = nullptr;
    FOnCaptureToFile = nullptr;
    FOnEnrollToFile = nullptr;
    FOnFingerTouching = nullptr;
    FOnFingerLeaving = nullptr;
    EndEngine();
    if (FHostPipelineDepth > 0) {
        FCloseDeferred = true;
        return;
    }
    DestroyWindow();
}

void TXQFPEng::DestroyWindow()
{
    FWindowHandle.store(0);
    FWindow.reset();
}

TXQFPEng::HostPipelineCall::HostPipelineCall(TXQFPEng &engine)
    : FEngine(engine), FHold(engine.weak_from_this().lock())
{
    ++FEngine.FHostPipelineDepth;
}

TXQFPEng::HostPipelineCall::~HostPipelineCall()
{
    if (--FEngine.FHostPipelineDepth == 0)
        FEngine.FinishHostPipelineCall();
}

void TXQFPEng::FinishHostPipelineCall()
{
    try {
        std::vector<std::shared_ptr<TURUManager>> stops = std::move(FDeferredStops);
        FDeferredStops.clear();
        for (const std::shared_ptr<TURUManager> &manager : stops)
            if (HostMayWait())
                manager->StopCapture();
        stops.clear(); // each goes now, or when its capture thread ends
        if (FCloseDeferred) {
            FCloseDeferred = false;
            DestroyWindow();
        }
    } catch (...) {
        // Nothing leaves the end of a pipeline call.
    }
}

bool TXQFPEng::HostMayWait() const
{
    return FHostPipelineDepth == 0 && !xq::in_cross_thread_send();
}

std::shared_ptr<TURUManager> TXQFPEng::Manager() const
{
    std::lock_guard<std::mutex> held(FManagerLock);
    return FURUManager;
}

int TXQFPEng::RequireMaxFeaturesLen() const
{
    std::shared_ptr<TURUManager> manager = Manager();
    if (!manager)
        throw xq::EngineError("The fingerprint engine has not been started.");
    return manager->MaxFeaturesLen.load();
}

void TXQFPEng::ReleaseVendorSamples()
{
    for (size_t i = 0; i < FVendorSamples.size(); ++i) {
        std::vector<uint8_t>().swap(FVendorSamples[i]);
        FVendorSampleGeneration[i] = 0;
        FSamplePtrs[i] = &FSamples[i];
    }
}

// ---- start and stop --------------------------------------------------------------

int32_t TXQFPEng::InitEngine()
{
    std::shared_ptr<TURUManager> manager = Manager();
    if (!manager) {
        manager = std::make_shared<TURUManager>();
        manager->SecurityLevel = SECURITY_LEVEL_NUMERATOR / FOneToOneThreshold.load();
        {
            // Learning chosen before the start counts from it on.
            std::lock_guard<std::mutex> held(FEnrollLock);
            FVendorOptions = FDoLearning + NEW_SDK_OPTION;
            manager->UpdateMaxFeaturesLen(FVendorOptions);
        }
        std::weak_ptr<TXQFPEng> engine = weak_from_this();
        TURUManager *delivering = manager.get(); // alive whenever it raises OnImage
        manager->OnImage = [engine, delivering](const uint8_t *rawBuffer, int32_t rawSize,
                                                const uint8_t *pixels) {
            if (std::shared_ptr<TXQFPEng> held = engine.lock())
                held->DeliverReaderImage(*delivering, rawBuffer, rawSize, pixels);
        };
        std::lock_guard<std::mutex> held(FManagerLock);
        FURUManager = manager;
    }
    if (EngineValid.load()) {
        Active.store(true);
        return TURUManager::OPEN_OK;
    }

    // The window and the last image exist before the reader opens, and the
    // first images wait until the engine's state below is set.
    bool madeImage = false;
    {
        std::lock_guard<std::mutex> held(FImageLock);
        if (FImage.empty()) {
            FImage.assign(static_cast<size_t>(xq::kDisplayWidth) * xq::kDisplayHeight, xq::kWhite);
            madeImage = true;
        }
    }
    manager->UserParam.Wnd.store(WindowHandle());
    OpeningScope opening(FOpenLock, FOpenDone, FOpening);
    const int32_t result = manager->OpenReader(FSensorIndex.load());
    if (result == TURUManager::OPEN_OK || result == TURUManager::OPEN_MAKER_READER_FAILED) {
        ImageWidth.store(manager->ImageWidth);
        ImageHeight.store(manager->ImageHeight);
    } else if (madeImage) {
        std::lock_guard<std::mutex> held(FImageLock);
        FImage.clear(); // no reader opened: still no last image
    }
    EngineValid.store(result != TURUManager::OPEN_LIBRARIES_NOT_READY);
    Active.store(result == TURUManager::OPEN_OK);
    return result;
}

void TXQFPEng::EndEngine()
{
    {
        // A running enrollment ends: no later step works on the released
        // vendor buffers.
        std::lock_guard<std::mutex> held(FEnrollLock);
        IsRegister.store(false);
        ++FEnrollGeneration;
        ReleaseVendorSamples();
    }
    EngineValid.store(false);
    Active.store(false);
    std::shared_ptr<TURUManager> manager;
    {
        std::lock_guard<std::mutex> held(FManagerLock);
        manager = std::move(FURUManager);
    }
    if (!manager)
        return;
    manager->RequestStop();
    if (FHostPipelineDepth > 0)
        FDeferredStops.push_back(std::move(manager));
    else if (HostMayWait())
        manager->StopCapture();
    // Otherwise (inside a message the capture thread sent) its thread lets
    // the manager go when it ends.
}

void TXQFPEng::DeliverReaderImage(TURUManager &manager, const uint8_t *rawBuffer, int32_t rawSize,
                                  const uint8_t *pixels)
{
    {
        // Also given up when the capture is stopped meanwhile: a stop must
        // never wait for an image held here.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(OPENING_WAIT_MS);
        std::unique_lock<std::mutex> held(FOpenLock);
        while (FOpening && !manager.CaptureStopped() && std::chrono::steady_clock::now() < deadline)
            FOpenDone.wait_for(held, std::chrono::milliseconds(OPENING_WAIT_STEP_MS));
    }
    if (!ReaderImageWanted(manager) || Manager().get() != &manager)
        return;
    ReaderImageCallback(rawBuffer, rawSize, pixels);
}

bool TXQFPEng::ReaderImageWanted(const TURUManager &manager) const
{
    return !FClosed.load() && !manager.CaptureStopped();
}

// ---- enrollment and capture switches -------------------------------------------

void TXQFPEng::BeginEnroll()
{
    std::lock_guard<std::mutex> held(FEnrollLock);
    ++FEnrollGeneration; // the running enrollment, if any, ends
    EnrollIndex.store(FEnrollCount);
    IsRegister.store(true);
    FCaptureCancelled.store(false);
}

void TXQFPEng::CancelEnroll()
{
    std::lock_guard<std::mutex> held(FEnrollLock);
    IsRegister.store(false);
    ++FEnrollGeneration;
}

void TXQFPEng::BeginCapture()
{
    if (EngineValid.load())
        FCaptureCancelled.store(false);
}

void TXQFPEng::CancelCapture()
{
    if (EngineValid.load())
        FCaptureCancelled.store(true);
}

void TXQFPEng::FlushFPImages()
{
    std::shared_ptr<TURUManager> manager = Manager();
    if (!EngineValid.load() || !manager)
        return;
    const FT_flushFpImages_t flush = manager->FpFns.FT_flushFpImages;
    const uint32_t context = manager->FtContext;
    if (flush)
        xq::guarded([&] { flush(context); });
}

void TXQFPEng::SetOneToOnePara(int32_t aDoLearning, int32_t aMatchSecurity)
{
    std::lock_guard<std::mutex> held(FEnrollLock);
    if (IsRegister.load())
        return; // the sample tables are never reset under a running enrollment
    FMatchSecurity.store(std::clamp(aMatchSecurity, 0, GREATEST_MATCH_SECURITY));
    FDoLearning = aDoLearning != 0 ? 1 : 0;
    std::shared_ptr<TURUManager> manager = Manager();
    if (!manager)
        return; // the option word is set at the next start
    // The feature length may change below: the buffers are made again at
    // the next enrollment.
    ReleaseVendorSamples();
    FVendorOptions = FDoLearning + (manager->NewDpSdk ? NEW_SDK_OPTION : 0);
    manager->UpdateMaxFeaturesLen(FVendorOptions);
}

void TXQFPEng::UsingXTFTemplate(bool) {}

// ---- reader texts ----------------------------------------------------------------

std::string TXQFPEng::GetFPEngineVersion() const
{
    return ENGINE_VERSION;
}

int32_t TXQFPEng::GetSensorCount() const
{
    std::shared_ptr<TURUManager> manager = Manager();
    return EngineValid.load() && manager ? manager->DeviceCount : 0;
}

std::string TXQFPEng::GetSensorSN() const
{
    std::shared_ptr<TURUManager> manager = Manager();
    return Active.load() && manager ? manager->SerialNumber : std::string();
}

std::string TXQFPEng::GetVendor() const
{
    std::shared_ptr<TURUManager> manager = Manager();
    return Active.load() && manager ? manager->VendorName : std::string();
}

std::string TXQFPEng::GetProduceName() const
{
    std::shared_ptr<TURUManager> manager = Manager();
    return Active.load() && manager ? manager->ProductName : std::string();
}

// ---- properties ------------------------------------------------------------------

int32_t TXQFPEng::EnrollCount() const
{
    std::lock_guard<std::mutex> held(FEnrollLock);
    return FEnrollCount;
}

void TXQFPEng::SetEnrollCount(int32_t value)
{
    std::lock_guard<std::mutex> held(FEnrollLock);
    if (IsRegister.load())
        return; // the count of a running enrollment never changes
    FEnrollCount = std::clamp(value, LEAST_ENROLL_COUNT, GREATEST_ENROLL_COUNT);
}

void TXQFPEng::SetSensorIndex(int32_t value)
{
    FSensorIndex.store(value);
}

void TXQFPEng::SetThreshold(int32_t value)
{
    FThreshold.store(threshold_or_default(value));
}

void TXQFPEng::SetOneToOneThreshold(int32_t value)
{
    const int32_t stored = threshold_or_default(value);
    FOneToOneThreshold.store(stored);
    std::shared_ptr<TURUManager> manager = Manager();
    if (!EngineValid.load() || !manager)
        return;
    const MC_setSecurityLevel_t setLevel = manager->Match.MC_setSecurityLevel;
    const uint32_t context = manager->McContext;
    const double level = SECURITY_LEVEL_NUMERATOR / stored;
    if (setLevel) {
        std::lock_guard<std::recursive_mutex> held(FEngineLock);
        xq::guarded([&] { setLevel(context, level); });
    }
}

// ---- messages --------------------------------------------------------------------

intptr_t TXQFPEng::HandleMessage(unsigned message, uintptr_t wParam, intptr_t)
{
    if (FClosed.load())
        return 0;
    try {
        switch (message) {
        case WM_XQ_RESTART_CAPTURE:
            WMRestartCapture();
            break;
        case WM_XQ_IMAGE_RECEIVED:
            WMImageReceived();
            break;
        case WM_XQ_FEATURE_INFO:
            WMFeatureInfo(wParam);
            break;
        case WM_XQ_ENROLL_DONE:
            WMEnrollDone(wParam);
            break;
        case WM_XQ_CAPTURE_DONE:
            WMCaptureDone();
            break;
        case WM_XQ_EXTRACT_ERROR:
            WMExtractError();
            break;
        case WM_XQ_FINGER_TOUCHING:
            WMFingerTouching();
            break;
        case WM_XQ_FINGER_LEAVING:
            WMFingerLeaving();
            break;
        default:
            break;
        }
    } catch (...) {
        // Nothing leaves the window's handler.
    }
    return 0;
}

void TXQFPEng::WMRestartCapture()
{
    // The manager keeps to one capture thread and starts none after an
    // explicit stop.
    if (std::shared_ptr<TURUManager> manager = Manager())
        manager->RestartCapture();
}
