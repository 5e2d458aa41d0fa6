// The reader manager: the engine's one link to fingerprint readers. It
// binds the reader and vendor libraries, starts the DigitalPersona run time
// and its three contexts, works out the run-time generation and the vendor
// feature-set length, opens one reader (a DigitalPersona device by index,
// or the maker's reader), reports its texts and image sizes, owns the image
// buffers, starts and stops capture, and raises OnImage for every image a
// reader delivers, on the thread that delivered it.
//
// Made with std::make_shared by the engine on the host thread. The capture
// thread holds the manager for its whole life, and the maker's callback
// holds it for each image, so buffers, contexts, bindings and libraries
// stay valid for them even when a bounded wait gives up; the destructor
// (which may run on the capture thread, at its end) therefore never waits.
// So the owner stops capture (StopCapture, or RequestStop where it must
// not wait) before letting go of it: until then its capture thread keeps
// it.
//
// Threads: every method runs on the host thread. The capture thread reads
// UserParam.Stop, FtContext, RawBuffer and UserParam.Buffer and raises
// OnImage; the maker's library thread writes RawWidth, RawHeight and
// SensorKind (atomic) and raises OnImage. Everything else is written by the
// host while no capture runs. Nothing here raises.
#ifndef XQ_READERS_URU_MANAGER_H
#define XQ_READERS_URU_MANAGER_H

#include "capture_thread.h"
#include "library_bindings.h"
#include "reader_abi.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// OnImage: RawBuffer (the raw image or nil), RawSize, Pixels (RawWidth x
// RawHeight bytes). Runs on the capture thread or the maker's library
// thread.
using TReaderImageEvent =
    std::function<void(const uint8_t *rawBuffer, int32_t rawSize, const uint8_t *pixels)>;

// The manager's image event. Set on the host thread, raised on the thread
// that delivered an image; it may be replaced while capture runs (a
// delivery calls the handler that was set when it began, and keeps it
// alive until it returns). Raising it with no handler does nothing.
class TReaderImageHandler
{
  public:
    TReaderImageHandler &operator=(TReaderImageEvent handler);
    explicit operator bool() const;
    void operator()(const uint8_t *rawBuffer, int32_t rawSize, const uint8_t *pixels) const;

  private:
    mutable std::mutex FLock;
    std::shared_ptr<const TReaderImageEvent> FHandler;
};

class TURUManager : public std::enable_shared_from_this<TURUManager>
{
  public:
    // Open results.
    static constexpr int32_t OPEN_OK = 0;
    static constexpr int32_t OPEN_LIBRARIES_NOT_READY = 1;
    static constexpr int32_t OPEN_MAKER_READER_FAILED = 2;
    static constexpr int32_t OPEN_INDEX_OUT_OF_RANGE = 3;
    // The index that selects the maker's reader.
    static constexpr int32_t MAKER_READER_INDEX = 1000;
    // The maker's reader's serial number until the reader reports one.
    static const char MAKER_SERIAL_NUMBER[];
    // The reader texts every open starts from.
    static const char DEFAULT_VENDOR_NAME[];  // "Tarvessa Inc."
    static const char DEFAULT_PRODUCT_NAME[]; // "Lumora Fingerprint Scanner"
    // The image buffer's least size (500 x 550, the maker's raw image).
    static constexpr size_t IMAGE_BUFFER_SIZE = 275000;
    // How long a stop waits for the capture thread and the maker's
    // callback, in milliseconds.
    static constexpr int STOP_WAIT_MS = 3000;

    // Binds and starts the libraries from the engine module's own folder,
    // or from libraryFolder when one is given (tests). WorkBuffer and
    // ImageBuffer are allocated here and never shrink.
    explicit TURUManager(const std::string &libraryFolder = std::string());
    // Stops capture without waiting (whoever holds the manager has ended),
    // closes the reader and the contexts, terminates the run times and
    // frees the libraries (dewarp stays loaded).
    ~TURUManager();
    TURUManager(const TURUManager &) = delete;
    TURUManager &operator=(const TURUManager &) = delete;

    // Not LibrariesReady: nothing. Otherwise, with a run time of 2.5 or
    // later, an options word of 0 or 1 gains 0x40000000 (others stay), and
    // with an older one it becomes 0; then MaxFeaturesLen grows to the
    // largest first length FT_getFeaturesLen gives for the purposes 0, 2
    // and 1 (in that order) with those options. It never shrinks.
    void UpdateMaxFeaturesLen(int32_t &options);

    // Opens reader `index`: 0 opened, 1 libraries not ready, 2 the maker's
    // reader failed, 3 index out of range (nothing changed). Without
    // DigitalPersona devices, or with index 1000, the maker's reader is
    // opened and its capture begun when it has a handle (even when it then
    // fails); otherwise the DigitalPersona device is connected and its
    // capture thread started. A capture of an earlier open is stopped first
    // (and when its thread will not end, the open gives 1 and changes
    // nothing).
    int32_t OpenReader(int32_t index);
    // Only called by OpenReader: 0 or 2.
    int32_t OpenXQReader();

    // Starts the capture thread of an opened DigitalPersona device unless
    // one is alive (never two), and clears an explicit stop; without such a
    // device it does nothing. A thread that is still ending after a stop is
    // waited for first (bounded).
    void StartCapture();
    // Stops capture (Stop := 1, FT_StopCapture for the maker's reader) and
    // waits, at most 3000 ms in all, for the capture thread to end and for
    // a running maker's callback to return, servicing only sent messages
    // meanwhile (either may be waiting in a message sent to this thread).
    // It never waits on the capture thread itself, and never inside the
    // maker's callback for that callback. A restart does not undo it.
    void StopCapture();
    // Stop := 1 and FT_StopCapture for the maker's reader, without waiting.
    // A restart does not undo it either.
    void RequestStop();
    // The restart after each image: starts a thread only when none is
    // alive and capture was not stopped explicitly.
    void RestartCapture();
    // True from StopCapture or RequestStop until StartCapture or the next
    // open: the images still in flight are no longer wanted.
    bool CaptureStopped() const { return FCaptureStopped.load(); }
    // True while a capture thread of this manager has not ended.
    bool CaptureThreadAlive() const;

    // Contexts closed, run times terminated, libraries freed (each only
    // when loaded and bound; dewarp stays loaded). Only the destructor.
    void CloseLibraries();

    // The live manager that `user` (the pointer given to FT_BeginCapture)
    // stands for, held for the caller; nil when it is gone.
    static std::shared_ptr<TURUManager> FromCaptureUser(const void *user);

    // ---- fields (as the engine reads and writes them) ----
    bool LibrariesReady = false;
    std::vector<TDeviceRec> DeviceList;
    TUILinkRec UILink{};
    xq::ModuleHandle FpFnsModule = 0, FtrExModule = 0, MatchModule = 0, DevCtlModule = 0;
    uint64_t DeviceId = 0;
    std::vector<uint8_t> RawBuffer;
    std::vector<uint8_t> WorkBuffer;  // at least DP_RAW_FRAME_SIZE bytes, from construction on
    std::vector<uint8_t> ImageBuffer; // at least IMAGE_BUFFER_SIZE bytes, from construction on
    int32_t ReaderHandle = 0;
    int32_t DeviceCount = 0;
    std::string SerialNumber, VendorName, ProductName;
    int32_t ImageWidth = 0, ImageHeight = 0;
    std::atomic<int32_t> MaxFeaturesLen{300};
    uint32_t FtContext = 0, FxContext = 0, McContext = 0;
    double SecurityLevel = 0.01;
    TUserParam UserParam;
    int32_t Orientation = 0;
    std::atomic<int32_t> SensorKind{0};
    std::atomic<int32_t> RawWidth{0}, RawHeight{0};
    TReaderImageHandler OnImage;
    std::atomic<bool> CaptureRunning{false};
    std::atomic<int32_t> InCallback{0};
    int32_t RawBufferSize = 0;
    bool NewDpSdk = true;

    // The bindings of this manager's libraries (valid while it lives).
    xq::DpFpFns FpFns;
    xq::DpFtrEx FtrEx;
    xq::DpMatch Match;
    xq::XQDevCtl DevCtl;
    xq::DewarpBinding Dewarp;

  private:
    bool LoadLibraries(const std::string &libraryFolder);
    int32_t OpenDpDevice(int32_t index);
    // The end signal of the capture thread, nil when none was started.
    std::shared_ptr<xq::ThreadEnd> CaptureEnd() const;
    // Waits until the capture thread has ended and no maker's callback
    // runs, servicing sent messages, at most timeoutMs; true when both.
    bool WaitForCaptureEnd(int timeoutMs);
    // Registers this manager for the maker's callback (it must be owned by
    // a shared_ptr by then).
    void RegisterForCallbacks();

    mutable std::mutex FCaptureLock; // guards FCaptureEnd
    std::shared_ptr<xq::ThreadEnd> FCaptureEnd;
    std::atomic<bool> FCaptureStopped{false};
    bool FDpDeviceOpen = false; // a DigitalPersona device is connected and linked
};

namespace xq
{

// A text of the device information block (at most maxUnits UTF-16 units,
// ending at the first NUL) as an 8-bit string in the system's code page
// (UTF-8 in the native build); characters it lacks become '?'.
std::string system_code_page_text(const uint16_t *units, size_t maxUnits);

// The reader information as a decimal integer (blanks before it allowed),
// or fallback when it is not one or does not fit 32 bits.
int32_t reader_info_number(const char *text, int32_t fallback);

} // namespace xq

#endif
