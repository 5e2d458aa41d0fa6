// The capture thread's loop and the reader callbacks.
#include "capture_thread.h"

#include "guarded_call.h"
#include "uru_manager.h"

#include <utility>

namespace
{

// The manager whose capture thread the calling thread is (nil elsewhere);
// set once at the thread's start, which is its whole life.
thread_local const TURUManager *captureThreadManager = nullptr;
// Depth of XQCaptureCallback on the calling thread.
thread_local int makerCallbackDepth = 0;

// Raises the maker's callback depth of this thread for a scope.
class MakerCallbackScope
{
  public:
    MakerCallbackScope() { ++makerCallbackDepth; }
    ~MakerCallbackScope() { --makerCallbackDepth; }
    MakerCallbackScope(const MakerCallbackScope &) = delete;
    MakerCallbackScope &operator=(const MakerCallbackScope &) = delete;
};

// Counts a running maker's callback on its manager for a scope.
class InCallbackCount
{
  public:
    explicit InCallbackCount(std::atomic<int32_t> &count) : count_(count) { count_.fetch_add(1); }
    ~InCallbackCount() { count_.fetch_sub(1); }
    InCallbackCount(const InCallbackCount &) = delete;
    InCallbackCount &operator=(const InCallbackCount &) = delete;

  private:
    std::atomic<int32_t> &count_;
};

} // namespace

TCaptureImage::TCaptureImage(std::shared_ptr<TURUManager> manager) : FManager(std::move(manager)) {}

std::shared_ptr<xq::ThreadEnd> TCaptureImage::Start(const std::shared_ptr<TURUManager> &manager)
{
    if (!manager)
        return nullptr;
    manager->UserParam.Stop.store(0);
    xq::ThreadOptions options;
    options.stackSize = STACK_RESERVE;
    options.highestPriority = true;
    // The thread function owns the thread object, and with it the manager.
    auto capture = std::shared_ptr<TCaptureImage>(new TCaptureImage(manager));
    std::shared_ptr<xq::ThreadEnd> end = xq::start_thread([capture] { capture->Execute(); }, options);
    if (!end)
        manager->UserParam.Stop.store(1);
    return end;
}

void TCaptureImage::Execute()
{
    captureThreadManager = FManager.get();
    while (FManager->UserParam.Stop.load() == 0)
        AcquireOnce();
}

void TCaptureImage::AcquireOnce()
{
    TURUManager &m = *FManager;
    int32_t status = -1;
    FInfo = 0;
    const FT_acquireImage_t acquire = m.FpFns.FT_acquireImage;
    const uint32_t context = m.FtContext;
    const auto size = static_cast<int32_t>(m.RawBuffer.size());
    uint8_t *raw = m.RawBuffer.empty() ? nullptr : m.RawBuffer.data();
    int32_t *info = &FInfo;
    bool returned = acquire && xq::guarded([&] { acquire(context, 0, size, raw, info, &status); });
    if (!returned || status != 0) {
        if (m.UserParam.Stop.load() == 0)
            xq::sleep_ms(FAILED_ACQUISITION_PAUSE_MS);
        return;
    }
    if (m.UserParam.Stop.load() != 0)
        return; // stopped during the acquisition: the image is not wanted
    try {
        DeliverImage();
    } catch (...) {
        // The engine's image path failed on this image; capture goes on.
    }
}

void TCaptureImage::DeliverImage()
{
    TURUManager &m = *FManager;
    m.OnImage(m.RawBuffer.empty() ? nullptr : m.RawBuffer.data(), FInfo,
              m.UserParam.Buffer.empty() ? nullptr : m.UserParam.Buffer.data());
}

bool IsCaptureThreadOf(const TURUManager *manager)
{
    return manager && captureThreadManager == manager;
}

bool InMakerCallback()
{
    return makerCallbackDepth > 0;
}

int32_t XQ_STDCALL UILinkStatusCallback(void *statusRecord, void *userParam)
{
    auto *param = static_cast<TUserParam *>(userParam);
    if (!param || param->Stop.load() == 1)
        return 0;
    const int32_t code = statusRecord ? static_cast<const TUILinkStatus *>(statusRecord)->Code : 0;
    if (code == 2)
        xq::post_message(param->Wnd.load(), WM_XQ_READER_FINGER_TOUCHING, 0, 0);
    else if (code == 3)
        xq::post_message(param->Wnd.load(), WM_XQ_READER_FINGER_LEAVING, 0, 0);
    return 1;
}

void *XQ_STDCALL UILinkBufferCallback(void *, void *userParam)
{
    auto *param = static_cast<TUserParam *>(userParam);
    return param && !param->Buffer.empty() ? param->Buffer.data() : nullptr;
}

int32_t XQ_STDCALL UILinkNullCallback(void *, void *)
{
    return 0;
}

int32_t XQ_STDCALL XQCaptureCallback(void *user, int32_t width, int32_t height, int32_t kind, uint8_t *pixels)
{
    try {
        MakerCallbackScope scope;
        std::shared_ptr<TURUManager> manager = TURUManager::FromCaptureUser(user);
        if (!manager)
            return 1;
        {
            // Counted before the stopping check, so that a stop that finds
            // the count at 0 knows no image will be raised after it.
            InCallbackCount counted(manager->InCallback);
            if (!manager->CaptureStopped() && pixels && width > 0 && height > 0) {
                manager->RawWidth.store(width);
                manager->RawHeight.store(height);
                manager->SensorKind.store(kind);
                try {
                    manager->OnImage(nullptr, 0, pixels);
                } catch (...) {
                    // The engine's image path failed on this image.
                }
            }
        }
        // The manager may go here, on this thread, when it was the last
        // reference (the scope above still marks the thread).
        manager.reset();
    } catch (...) {
        // Nothing crosses into the maker's library.
    }
    return 1;
}
