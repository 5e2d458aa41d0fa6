// The reader manager: library start, the feature length, opening either
// reader family, starting and stopping capture, and closing.
#include "uru_manager.h"

#include "guarded_call.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <limits>
#include <new>
#include <unordered_map>

const char TURUManager::MAKER_SERIAL_NUMBER[] = "XQ-READER-0000";
const char TURUManager::DEFAULT_VENDOR_NAME[] = "Tarvessa Inc.";
const char TURUManager::DEFAULT_PRODUCT_NAME[] = "Lumora Fingerprint Scanner";

namespace
{

// The maker's reader: its image format when it reports none, and the size
// of the raw buffer its path keeps.
constexpr int32_t MAKER_RAW_WIDTH = 500;
constexpr int32_t MAKER_RAW_HEIGHT = 550;
constexpr int32_t MAKER_INFO_WIDTH_DEFAULT = 500;
constexpr int32_t MAKER_INFO_HEIGHT_DEFAULT = 400;
constexpr int32_t MAKER_RAW_BUFFER_SIZE = 111808;
// The image the engine keeps from the maker's reader and from 700-dpi
// devices.
constexpr int32_t KEPT_IMAGE_WIDTH = 328;
constexpr int32_t KEPT_IMAGE_HEIGHT = 356;
constexpr int32_t SENSOR_KIND_500 = 500;
constexpr int32_t SENSOR_KIND_700 = 700;
// Largest pixel image or raw image a device may announce, in bytes: a
// record beyond it comes from a faulty library and is not allocated.
constexpr uint64_t LARGEST_READER_IMAGE = 64u << 20;
// The maker's reader information: codes and the buffer size each implies.
struct ReaderInfo {
    int32_t code;
    size_t size;
};
constexpr ReaderInfo INFO_OPENED = {209, 4};
constexpr ReaderInfo INFO_WIDTH = {201, 16};
constexpr ReaderInfo INFO_HEIGHT = {202, 16};
constexpr ReaderInfo INFO_KIND = {204, 16};
constexpr ReaderInfo INFO_SERIAL = {207, 80};
constexpr ReaderInfo INFO_DEVICES = {208, 16};
constexpr ReaderInfo INFO_PRODUCT = {206, 80};
// The granularity of the wait for a running maker's callback.
constexpr int CALLBACK_WAIT_STEP_MS = 10;
// The option bit of run times of 2.5 and later.
constexpr int32_t NEW_SDK_OPTION = 0x40000000;

// Calls an entry of a reader library under the guard: its result, or
// `failed` when it is not bound or raised.
template <class Fn, class... Args> int32_t call_guarded(int32_t failed, Fn fn, Args... args)
{
    if (!fn)
        return failed;
    int32_t result = failed;
    if (!xq::guarded([&] { result = fn(args...); }))
        return failed;
    return result;
}

// The managers the maker's callback may reach, by the pointer given to
// FT_BeginCapture. It takes the place of a "current manager": with several
// engines each callback reaches its own. Never destroyed, as the library
// thread may call in at exit.
struct LiveManagers {
    std::mutex lock;
    std::unordered_map<const void *, std::weak_ptr<TURUManager>> byUser;
};

LiveManagers &live_managers()
{
    static LiveManagers *const instance = new LiveManagers;
    return *instance;
}

// Bytes of a width x height image, when it is one a reader may deliver.
bool reader_image_size(int32_t width, int32_t height, size_t *bytes)
{
    const uint64_t w = static_cast<uint64_t>(std::max(width, 0));
    const uint64_t h = static_cast<uint64_t>(std::max(height, 0));
    if (w * h > LARGEST_READER_IMAGE)
        return false;
    *bytes = static_cast<size_t>(w * h);
    return true;
}

// The buffer holds at least `bytes`; it never shrinks.
void grow_to(std::vector<uint8_t> &buffer, size_t bytes)
{
    if (buffer.size() < bytes)
        buffer.resize(bytes);
}

} // namespace

// ---- the image event -----------------------------------------------------------

TReaderImageHandler &TReaderImageHandler::operator=(TReaderImageEvent handler)
{
    auto next = handler ? std::make_shared<const TReaderImageEvent>(std::move(handler)) : nullptr;
    std::shared_ptr<const TReaderImageEvent> previous;
    {
        std::lock_guard<std::mutex> held(FLock);
        previous = std::move(FHandler);
        FHandler = std::move(next);
    }
    return *this; // the previous handler goes outside the lock
}

TReaderImageHandler::operator bool() const
{
    std::lock_guard<std::mutex> held(FLock);
    return FHandler != nullptr;
}

void TReaderImageHandler::operator()(const uint8_t *rawBuffer, int32_t rawSize, const uint8_t *pixels) const
{
    std::shared_ptr<const TReaderImageEvent> handler;
    {
        std::lock_guard<std::mutex> held(FLock);
        handler = FHandler;
    }
    if (handler)
        (*handler)(rawBuffer, rawSize, pixels);
}

// ---- life ------------------------------------------------------------------------

TURUManager::TURUManager(const std::string &libraryFolder)
    : WorkBuffer(DP_RAW_FRAME_SIZE), ImageBuffer(IMAGE_BUFFER_SIZE), VendorName(DEFAULT_VENDOR_NAME),
      ProductName(DEFAULT_PRODUCT_NAME)
{
    LibrariesReady = LoadLibraries(libraryFolder);
    if (FpFns.FT_getVersionInfo) {
        uint32_t version[4] = {};
        const FT_getVersionInfo_t getVersion = FpFns.FT_getVersionInfo;
        if (xq::guarded([&] { getVersion(version); }))
            NewDpSdk = version[0] >= 3 || (version[0] == 2 && version[1] >= 5);
    }
    SecurityLevel = 0.01;
}

TURUManager::~TURUManager()
{
    {
        LiveManagers &live = live_managers();
        std::lock_guard<std::mutex> held(live.lock);
        live.byUser.erase(this);
    }
    // Whoever could still deliver holds the manager, so nothing is waited
    // for: the capture thread and the maker's callbacks are done with it.
    FCaptureStopped.store(true);
    UserParam.Stop.store(1);
    if (ReaderHandle > 0)
        call_guarded(-1, DevCtl.FT_StopCapture, ReaderHandle);
    CloseLibraries();
}

bool TURUManager::LoadLibraries(const std::string &libraryFolder)
{
    const bool inFolder = !libraryFolder.empty();
    bool bound = inFolder ? xq::LoadDpFpFnsInFolder(libraryFolder, &FpFnsModule, FpFns)
                          : xq::LoadDpFpFns(&FpFnsModule, FpFns);
    bound = bound && (inFolder ? xq::LoadDpFtrExInFolder(libraryFolder, &FtrExModule, FtrEx)
                               : xq::LoadDpFtrEx(&FtrExModule, FtrEx));
    bound = bound && (inFolder ? xq::LoadDpMatchInFolder(libraryFolder, &MatchModule, Match)
                               : xq::LoadDpMatch(&MatchModule, Match));
    if (!bound)
        return false;

    // Each context is kept only when its creation succeeded.
    auto created = [](int32_t result, uint32_t &context) {
        if (result != 0)
            context = 0;
        return result == 0;
    };
    const bool started = call_guarded(-1, FpFns.FT_init) == 0 && call_guarded(-1, FtrEx.FX_init) == 0 &&
                         call_guarded(-1, Match.MC_init) == 0 &&
                         created(call_guarded(-1, FpFns.FT_createContext, &FtContext), FtContext) &&
                         created(call_guarded(-1, FtrEx.FX_createContext, &FxContext), FxContext) &&
                         created(call_guarded(-1, Match.MC_createContext, &McContext), McContext);

    if (inFolder) {
        xq::LoadXQDevCtlInFolder(libraryFolder, &DevCtlModule, DevCtl);
        xq::LoadDewarpInFolder(libraryFolder, Dewarp);
    } else {
        xq::LoadXQDevCtl(&DevCtlModule, DevCtl);
        xq::LoadDewarp(Dewarp);
    }
    return started;
}

void TURUManager::UpdateMaxFeaturesLen(int32_t &options)
{
    if (!LibrariesReady)
        return;
    if (!NewDpSdk)
        options = 0;
    else if (options == 0 || options == 1)
        options += NEW_SDK_OPTION;
    for (int32_t purpose : {DP_PURPOSE_PRE_REGISTRATION, DP_PURPOSE_VERIFICATION, DP_PURPOSE_REGISTRATION}) {
        int32_t length = 0, length2 = 0;
        call_guarded(-1, FpFns.FT_getFeaturesLen, purpose, options, &length, &length2);
        if (length > MaxFeaturesLen.load())
            MaxFeaturesLen.store(length);
    }
}

void TURUManager::CloseLibraries()
{
    if (FtContext != 0) {
        call_guarded(-1, FpFns.FT_disconnectDevice, FtContext);
        call_guarded(-1, FpFns.FT_closeContext, FtContext);
    }
    if (FxContext != 0) {
        call_guarded(-1, FtrEx.FX_uninstallImgPreProcess, FxContext);
        call_guarded(-1, FtrEx.FX_closeContext, FxContext);
    }
    if (McContext != 0)
        call_guarded(-1, Match.MC_closeContext, McContext);
    if (FpFnsModule != 0)
        call_guarded(-1, FpFns.FT_terminate);
    if (FtrExModule != 0)
        call_guarded(-1, FtrEx.FX_terminate);
    if (MatchModule != 0)
        call_guarded(-1, Match.MC_terminate);
    if (DevCtlModule != 0)
        call_guarded(-1, DevCtl.FT_CloseReader, ReaderHandle);
    FtContext = FxContext = McContext = 0;
    FDpDeviceOpen = false;

    xq::free_library(FpFnsModule);
    xq::free_library(FtrExModule);
    xq::free_library(MatchModule);
    // The maker's library is never unloaded from under its own thread: a
    // manager released inside its callback leaves it loaded.
    if (!InMakerCallback())
        xq::free_library(DevCtlModule);
    FpFnsModule = FtrExModule = MatchModule = DevCtlModule = 0;
    FpFns = xq::DpFpFns();
    FtrEx = xq::DpFtrEx();
    Match = xq::DpMatch();
    DevCtl = xq::XQDevCtl();
}

// ---- opening -----------------------------------------------------------------------

int32_t TURUManager::OpenReader(int32_t index)
{
    if (!LibrariesReady)
        return OPEN_LIBRARIES_NOT_READY;
    call_guarded(-1, Match.MC_setSecurityLevel, McContext, SecurityLevel);
    int32_t count = 0;
    call_guarded(-1, FpFns.FT_getNumDevices, &count);
    DeviceCount = std::max(count, 0);
    VendorName = DEFAULT_VENDOR_NAME;
    ProductName = DEFAULT_PRODUCT_NAME;
    const bool maker = DeviceCount == 0 || index == MAKER_READER_INDEX;
    if (!maker && (index < 0 || index >= DeviceCount))
        return OPEN_INDEX_OUT_OF_RANGE;

    // The buffers of an earlier open are not resized under its capture.
    if (CaptureThreadAlive() || InCallback.load() > 0 || ReaderHandle > 0) {
        StopCapture();
        if (CaptureThreadAlive())
            return OPEN_LIBRARIES_NOT_READY;
    }
    try {
        if (!maker)
            return OpenDpDevice(index);

        int32_t result = OPEN_MAKER_READER_FAILED;
        FDpDeviceOpen = false;
        SensorKind.store(SENSOR_KIND_500);
        SerialNumber = MAKER_SERIAL_NUMBER;
        grow_to(ImageBuffer, IMAGE_BUFFER_SIZE);
        grow_to(WorkBuffer, DP_RAW_FRAME_SIZE);
        if (DevCtlModule != 0 && DevCtl.FT_OpenReader && DevCtl.FT_GetReaderInfo && DevCtl.FT_BeginCapture)
            result = OpenXQReader();
        if (result != OPEN_OK) {
            RawWidth.store(MAKER_RAW_WIDTH);
            RawHeight.store(MAKER_RAW_HEIGHT);
        }
        ImageWidth = KEPT_IMAGE_WIDTH;
        ImageHeight = KEPT_IMAGE_HEIGHT;
        RawBufferSize = MAKER_RAW_BUFFER_SIZE;
        RawBuffer.assign(static_cast<size_t>(RawBufferSize), 0);
        if (ReaderHandle > 0) {
            // Also when the reader opened but then reported no capture: its
            // library decides whether images come.
            RegisterForCallbacks();
            FCaptureStopped.store(false);
            call_guarded(-1, DevCtl.FT_BeginCapture, ReaderHandle, static_cast<void *>(this),
                         &XQCaptureCallback);
        }
        return result;
    } catch (const std::bad_alloc &) {
        return OPEN_LIBRARIES_NOT_READY;
    }
}

int32_t TURUManager::OpenXQReader()
{
    ReaderHandle = call_guarded(0, DevCtl.FT_OpenReader, 0);
    if (ReaderHandle <= 0)
        return OPEN_MAKER_READER_FAILED;
    // The library writes at most the size the code implies; the buffer is
    // larger still, and the text ends within that size.
    auto info = [this](const ReaderInfo &which) {
        char buffer[256] = {};
        call_guarded(-1, DevCtl.FT_GetReaderInfo, ReaderHandle, which.code, static_cast<char *>(buffer));
        return std::string(buffer, strnlen(buffer, which.size));
    };
    if (xq::reader_info_number(info(INFO_OPENED).c_str(), 0) <= 0)
        return OPEN_MAKER_READER_FAILED;
    RawWidth.store(xq::reader_info_number(info(INFO_WIDTH).c_str(), MAKER_INFO_WIDTH_DEFAULT));
    RawHeight.store(xq::reader_info_number(info(INFO_HEIGHT).c_str(), MAKER_INFO_HEIGHT_DEFAULT));
    SensorKind.store(xq::reader_info_number(info(INFO_KIND).c_str(), SENSOR_KIND_500));
    SerialNumber = info(INFO_SERIAL);
    DeviceCount = xq::reader_info_number(info(INFO_DEVICES).c_str(), 0);
    ProductName = info(INFO_PRODUCT);
    return OPEN_OK;
}

int32_t TURUManager::OpenDpDevice(int32_t index)
{
    FDpDeviceOpen = false;
    DeviceList.assign(static_cast<size_t>(DeviceCount), TDeviceRec{});
    call_guarded(-1, FpFns.FT_getDeviceList, DeviceCount, DeviceList.data());
    const TDeviceRec device = DeviceList[static_cast<size_t>(index)];

    Orientation = device.Orientation;
    ImageWidth = Orientation == 1 ? device.Height : device.Width;
    ImageHeight = Orientation == 1 ? device.Width : device.Height;
    SensorKind.store(device.SensorKind);
    RawWidth.store(ImageWidth);
    RawHeight.store(ImageHeight);
    if (device.SensorKind == SENSOR_KIND_700) {
        ImageWidth = KEPT_IMAGE_WIDTH;
        ImageHeight = KEPT_IMAGE_HEIGHT;
    }
    size_t pixels = 0;
    if (!reader_image_size(RawWidth.load(), RawHeight.load(), &pixels) ||
        static_cast<uint64_t>(std::max(device.RawSize, 0)) > LARGEST_READER_IMAGE)
        return OPEN_LIBRARIES_NOT_READY;
    UserParam.Buffer.assign(pixels, 0);
    grow_to(ImageBuffer, pixels);
    call_guarded(-1, FtrEx.FX_installImgPreProcess, FxContext, &DeviceList[static_cast<size_t>(index)]);
    RawBufferSize = std::max(device.RawSize, 0);
    RawBuffer.assign(static_cast<size_t>(RawBufferSize), 0);
    grow_to(WorkBuffer, DP_RAW_FRAME_SIZE);

    const uint64_t id = static_cast<uint64_t>(device.DeviceIdHigh) << 32 | device.DeviceIdLow;
    TDeviceInfoBlock texts{};
    texts.Size = sizeof(TDeviceInfoBlock);
    call_guarded(-1, FpFns.FT_getDeviceInfo, id, &texts);
    SerialNumber = xq::system_code_page_text(texts.SerialNumber, 64);
    VendorName = xq::system_code_page_text(texts.VendorName, 64);
    ProductName = xq::system_code_page_text(texts.ProductName, 64);

    DeviceId = id;
    call_guarded(-1, FpFns.FT_connectDevice, FtContext, DeviceId, 2);
    UILink = TUILinkRec{&UILinkStatusCallback,
                        &UILinkBufferCallback,
                        &UILinkNullCallback,
                        RawWidth.load(),
                        RawHeight.load(),
                        0,
                        256,
                        2000,
                        0};
    call_guarded(-1, FpFns.FT_setupUIlink, FtContext, &UILink, static_cast<void *>(&UserParam));
    FDpDeviceOpen = true;
    StartCapture();
    return OPEN_OK;
}

void TURUManager::RegisterForCallbacks()
{
    std::weak_ptr<TURUManager> self = weak_from_this();
    LiveManagers &live = live_managers();
    std::lock_guard<std::mutex> held(live.lock);
    live.byUser[this] = std::move(self);
}

std::shared_ptr<TURUManager> TURUManager::FromCaptureUser(const void *user)
{
    LiveManagers &live = live_managers();
    std::lock_guard<std::mutex> held(live.lock);
    auto found = live.byUser.find(user);
    return found == live.byUser.end() ? nullptr : found->second.lock();
}

// ---- capture -----------------------------------------------------------------------

std::shared_ptr<xq::ThreadEnd> TURUManager::CaptureEnd() const
{
    std::lock_guard<std::mutex> held(FCaptureLock);
    return FCaptureEnd;
}

bool TURUManager::CaptureThreadAlive() const
{
    std::shared_ptr<xq::ThreadEnd> end = CaptureEnd();
    return end && !end->ended();
}

void TURUManager::StartCapture()
{
    if (!FDpDeviceOpen || IsCaptureThreadOf(this))
        return;
    FCaptureStopped.store(false);
    if (std::shared_ptr<xq::ThreadEnd> end = CaptureEnd(); end && !end->ended()) {
        if (UserParam.Stop.load() == 0) {
            CaptureRunning.store(true);
            return; // it is running: never a second one
        }
        // Asked to stop and not yet ended: a new thread only after it.
        if (!end->wait_servicing_sent(STOP_WAIT_MS))
            return;
    }
    std::shared_ptr<TURUManager> self = weak_from_this().lock();
    if (!self)
        return; // the thread must hold its manager
    std::shared_ptr<xq::ThreadEnd> end = TCaptureImage::Start(self);
    if (!end)
        return;
    {
        std::lock_guard<std::mutex> held(FCaptureLock);
        FCaptureEnd = std::move(end);
    }
    CaptureRunning.store(true);
}

void TURUManager::RestartCapture()
{
    if (FCaptureStopped.load())
        return;
    if (CaptureThreadAlive()) {
        CaptureRunning.store(true);
        return;
    }
    StartCapture();
}

void TURUManager::RequestStop()
{
    FCaptureStopped.store(true);
    UserParam.Stop.store(1);
    if (ReaderHandle > 0)
        call_guarded(-1, DevCtl.FT_StopCapture, ReaderHandle);
}

void TURUManager::StopCapture()
{
    RequestStop();
    if (IsCaptureThreadOf(this))
        return;
    WaitForCaptureEnd(STOP_WAIT_MS);
    if (!CaptureThreadAlive())
        CaptureRunning.store(false);
}

bool TURUManager::WaitForCaptureEnd(int timeoutMs)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    auto remainingMs = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        return static_cast<int>(std::max<decltype(left)>(left, 0));
    };
    std::shared_ptr<xq::ThreadEnd> end = CaptureEnd();
    if (end)
        end->wait_servicing_sent(remainingMs());
    // A maker's callback may be waiting in a message sent to this thread;
    // inside such a callback there is nothing to wait for.
    bool callbacksDone = true;
    if (!InMakerCallback()) {
        const xq::ThreadEnd answering; // never ends: a pause that answers sent messages
        while (InCallback.load() > 0 && remainingMs() > 0)
            answering.wait_servicing_sent(std::min(CALLBACK_WAIT_STEP_MS, remainingMs()));
        callbacksDone = InCallback.load() == 0;
    }
    return (!end || end->ended()) && callbacksDone;
}

namespace xq
{

int32_t reader_info_number(const char *text, int32_t fallback)
{
    if (!text)
        return fallback;
    while (*text == ' ' || *text == '\t')
        ++text;
    const bool negative = *text == '-';
    if (*text == '-' || *text == '+')
        ++text;
    if (*text < '0' || *text > '9')
        return fallback;
    int64_t value = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        value = value * 10 + (*text - '0');
        if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1)
            return fallback;
    }
    if (*text != '\0')
        return fallback;
    value = negative ? -value : value;
    if (value > std::numeric_limits<int32_t>::max() || value < std::numeric_limits<int32_t>::min())
        return fallback;
    return static_cast<int32_t>(value);
}

} // namespace xq
