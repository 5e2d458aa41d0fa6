// The reader manager: the engine's one link to fingerprint readers. It
// binds the reader and vendor libraries, starts the DigitalPersona run time
// and its three contexts, works out the run-time generation and the vendor
// feature-set length, opens one reader (a DigitalPersona device by index,
// or the maker's reader), reports its texts and image sizes, owns the image
// buffers, starts and stops capture, and raises OnImage for every image a
// reader delivers, on the thread that delivered it.
//
// Made with std::make_shared by the engine on the host thread. The capture
// thread holds the manager for its whole life, so buffers, contexts,
// bindings and libraries stay valid for it even when a bounded wait gives
// up; the destructor (which may run on the capture thread, at its end)
// never waits for the thread it runs on.
#ifndef XQ_READERS_URU_MANAGER_H
#define XQ_READERS_URU_MANAGER_H

#include "capture_thread.h"
#include "library_bindings.h"
#include "reader_abi.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// OnImage: RawBuffer (the raw image or nil), RawSize, Pixels (RawWidth x
// RawHeight bytes). Runs on the capture thread or the maker's library
// thread.
using TReaderImageEvent = std::function<void(const uint8_t *rawBuffer, int32_t rawSize, const uint8_t *pixels)>;

class TURUManager : public std::enable_shared_from_this<TURUManager>
{
  public:
    // Binds and starts the libraries from the engine module's own folder,
    // or from libraryFolder when one is given (tests).
    explicit TURUManager(const std::string &libraryFolder = std::string());
    ~TURUManager();
    TURUManager(const TURUManager &) = delete;
    TURUManager &operator=(const TURUManager &) = delete;

    void UpdateMaxFeaturesLen(int32_t &options);
    int32_t OpenReader(int32_t index);
    void StartCapture();
    // Stops capture and waits (bounded) for the capture thread and a running
    // maker's callback, servicing only sent messages meanwhile; never waits
    // on the capture thread itself. A restart does not undo it.
    void StopCapture();
    // Raises Stop (and stops the maker's capture) without waiting.
    void RequestStop();
    // The restart after each image: a thread only when none is alive and
    // capture was not stopped explicitly.
    void RestartCapture();

    // ---- fields (as the engine reads and writes them) ----
    bool LibrariesReady = false;
    std::vector<TDeviceRec> DeviceList;
    TUILinkRec UILink{};
    xq::ModuleHandle FpFnsModule = 0, FtrExModule = 0, MatchModule = 0, DevCtlModule = 0;
    uint64_t DeviceId = 0;
    std::vector<uint8_t> RawBuffer;
    std::vector<uint8_t> WorkBuffer;  // at least DP_RAW_FRAME_SIZE bytes, from construction on
    std::vector<uint8_t> ImageBuffer; // at least 275000 bytes, from construction on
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
    TReaderImageEvent OnImage;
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
    // ... the implementation's own state (the capture thread's end signal,
    // the explicit-stop flag, the registry entry for the maker's callback).
};

#endif
