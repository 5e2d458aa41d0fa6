// The fingerprint engine: one object per control instance, driven by the
// ActiveX control on the host thread and fed images by the reader layer on
// a capture thread. It owns the reader manager, the algorithm context, the
// enrollment sample slots, the last image and the results of the last
// enrollment, capture, verification and identification, and it reaches the
// host thread only through its own message window.
//
// Life: made with std::make_shared on the host thread (the capture thread
// holds the engine for the length of each delivery through a weak
// reference; the window's handler holds it for each message); the owner
// calls Close() on the host thread before letting go of it, so the
// destructor may run on either thread and touches no window.
//
// Reaching the host thread: only through the window, by its handle
// (WindowHandle() with xq::post_message and xq::send_message); never
// through FWindow off the host thread.
//
// Threads and locks (order: enroll, engine, cache, leaf):
//  - FEngineLock (recursive): every use of the algorithm context and of the
//    vendor extractor and matcher; never held while a message is sent or
//    while the host waits for the capture thread.
//  - FEnrollLock: the enrollment state (IsRegister, EnrollIndex,
//    FEnrollCount, the sample slots, FVerFeatures, FVendorOptions,
//    FEnrollGeneration).
//  - FResultLock, FImageLock: leaf locks of the results and the last image.
//  - Simple flags shared with the capture thread are atomic.
//
// The methods are grouped by concern; each group lives in the file named
// in its heading.
#ifndef XQ_ENGINE_XQFPENG_H
#define XQ_ENGINE_XQFPENG_H

#include "alg.h"
#include "fpdata.h"

#include "engine_value.h"
#include "grey_image.h"
#include "message_window.h"
#include "template_cache.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class TURUManager;
class TXQFPEng;

// ---- window messages (all carry LParam 0) -----------------------------------
enum : unsigned {
    XQ_WM_USER = 0x0400,
    WM_XQ_RESTART_CAPTURE = XQ_WM_USER + 200, // posted after each reader image
    WM_XQ_IMAGE_RECEIVED = XQ_WM_USER + 201,  // posted when an image enters the pipeline
    WM_XQ_FEATURE_INFO = XQ_WM_USER + 202,    // sent, WParam the feature quality code 0/1/2
    WM_XQ_ENROLL_DONE = XQ_WM_USER + 203,     // sent, WParam 1 success, 0 failure
    WM_XQ_CAPTURE_DONE = XQ_WM_USER + 204,    // sent, WParam 0
    WM_XQ_EXTRACT_ERROR = XQ_WM_USER + 210,   // posted when a vendor extraction raised
    WM_XQ_FINGER_TOUCHING = XQ_WM_USER + 300, // posted by the reader layer
    WM_XQ_FINGER_LEAVING = XQ_WM_USER + 301   // posted by the reader layer
};

// Feature quality codes of WM_XQ_FEATURE_INFO and OnFeatureInfo.
enum : int32_t {
    FEATURE_QUALITY_GOOD = 0,
    FEATURE_QUALITY_VENDOR_FAILED = 1,
    FEATURE_QUALITY_OWN_FAILED = 2
};

// ---- event types (the first argument is the engine) --------------------------
using TSensorsActionEvent =
    std::function<void(TXQFPEng *sensor, bool actionResult, const xq::EngineValue &aTemplate)>;
using TSensorsActionFileEvent = std::function<void(TXQFPEng *sensor, bool actionResult)>;
using TSensorImageInfoEvent = std::function<void(TXQFPEng *sender, bool &aImageValid)>;
using TSensorFeatureInfoEvent = std::function<void(TXQFPEng *sender, int32_t aQuality)>;
using TNotifyEvent = std::function<void(TXQFPEng *sender)>;

class TXQFPEng : public std::enable_shared_from_this<TXQFPEng>
{
  public:
    // ==== life cycle, switches, properties, reader texts (engine.cpp) ====
    TXQFPEng();
    ~TXQFPEng();
    TXQFPEng(const TXQFPEng &) = delete;
    TXQFPEng &operator=(const TXQFPEng &) = delete;

    // Ends the engine, unhooks the events and destroys the window, on the
    // host thread; inside a host-thread pipeline call the window goes (and
    // the capture thread is waited for) when the outermost call returns. No
    // event is raised afterwards.
    void Close();

    // Held on the host thread by every pipeline call made there
    // (ExtractImageFromURU) for its whole duration:
    //     HostPipelineCall call(*this);
    // It keeps the engine alive (shared_from_this) and counts the depth.
    // Inside it, EndEngine detaches the manager without waiting and Close
    // keeps the window; when the outermost call ends, the detached managers
    // are waited for (where the host may wait) and a closed engine's window
    // is destroyed.
    class HostPipelineCall
    {
      public:
        explicit HostPipelineCall(TXQFPEng &engine);
        ~HostPipelineCall();
        HostPipelineCall(const HostPipelineCall &) = delete;
        HostPipelineCall &operator=(const HostPipelineCall &) = delete;

      private:
        TXQFPEng &FEngine;
        std::shared_ptr<TXQFPEng> FHold;
    };

    // The manager while the engine has one (a copy: the caller holds it,
    // so it stays valid through an EndEngine). Any thread.
    std::shared_ptr<TURUManager> Manager() const;

    // Makes the reader manager on first use (loading the libraries), then
    // opens reader SensorIndex unless the engine is already valid: 0 opened
    // (or already valid: Active is set then), 1 libraries not ready, 2 the
    // maker's reader failed, 3 index out of range. EngineValid := result
    // <> 1, Active := result = 0. The window and the last image exist
    // before the reader opens, and images wait until this has returned.
    int32_t InitEngine();
    // Ends a running enrollment, detaches the manager (EngineValid and
    // Active False, the vendor sample buffers released) and stops capture,
    // waiting for the capture thread only where the host may wait (not
    // inside a message another thread sent, not inside a host-thread
    // pipeline call, whose end waits instead). Safe to call again.
    void EndEngine();
    // An enrollment of EnrollCount captures; images pass again.
    void BeginEnroll();
    // IsRegister := False; EnrollIndex keeps its value.
    void CancelEnroll();
    // While valid: reader images pass again, or are dropped on arrival.
    void BeginCapture();
    void CancelCapture();
    // While valid: the reader's queued images are discarded.
    void FlushFPImages();
    // Ignored while enrolling. Match security 0..2, learning 0/1; with a
    // manager the vendor sample buffers go, the option word is set and the
    // feature length updated.
    void SetOneToOnePara(int32_t aDoLearning, int32_t aMatchSecurity);
    void UsingXTFTemplate(bool aDoUsingXTFTemplate); // no effect
    std::string GetFPEngineVersion() const;          // "Ravlen 4.0"
    // The device count while valid, else 0; the texts while active, else "".
    int32_t GetSensorCount() const;
    std::string GetSensorSN() const;
    std::string GetVendor() const;
    std::string GetProduceName() const;

    // Properties. EnrollCount 1..4, unchanged while enrolling; Threshold
    // and OneToOneThreshold 1..100, any other value 10 (the latter also
    // sets the vendor matcher's security level 0.1 / value while valid);
    // SensorIndex as given, for the next open.
    int32_t EnrollCount() const;
    void SetEnrollCount(int32_t value);
    int32_t SensorIndex() const { return FSensorIndex; }
    void SetSensorIndex(int32_t value);
    int32_t Threshold() const { return FThreshold; }
    void SetThreshold(int32_t value);
    int32_t OneToOneThreshold() const { return FOneToOneThreshold; }
    void SetOneToOneThreshold(int32_t value);

    // The window's handle (the target of the reader layer's notices and of
    // the pipeline's messages); 0 once the window is gone. Any thread.
    xq::WindowHandle WindowHandle() const { return FWindowHandle.load(); }

    // ==== control templates and their forms (engine_templates.cpp) ====
    // The operations that need the vendor feature length raise an
    // EngineError while there is no reader manager.
    xq::EngineValue ComposeTemplate(const uint8_t *vendorFeatures, size_t vendorSize,
                                    const uint8_t *ownTemplate, size_t ownSize) const;
    xq::EngineValue LoadTemplateFile(const std::string &fileName) const;
    bool SaveTemplate(const std::string &fileName, const xq::EngineValue &aTemplate) const;
    void SaveTemplateStr(const std::string &fileName, const std::string &aTemplateStr) const;
    void ModifyTemplate(xq::EngineValue &aTemplate, bool aOneToOne) const;
    bool IsOneToOneTemplate(const xq::EngineValue &aTemplate) const;
    bool DecodeTemplate(const std::string &aSour, xq::EngineValue &aDest) const;
    xq::EngineValue DecodeTemplate1(const std::string &aSour) const;
    bool EncodeTemplate(const xq::EngineValue &aSour, std::string &aDest) const;
    std::string EncodeTemplate1(const xq::EngineValue &aSour) const;
    std::string GetTemplateAsString() const;
    xq::EngineValue CompressTemplate(const std::string &aTemplate) const;
    xq::EngineValue ConvertAttTemplate(const xq::EngineValue &aTemplate) const;
    xq::EngineValue ConvertToRavlen(const xq::EngineValue &oriTemplate) const;

    // ==== one-to-one verification (engine_verification.cpp) ====
    bool VerFinger(xq::EngineValue &regTemplate, const xq::EngineValue &verTemplate, bool aDoLearning,
                   bool &aRegFeatureChanged);
    bool VerRegFingerFile(const std::string &regTemplateFile, const xq::EngineValue &verTemplate,
                          bool aDoLearning, bool &aRegFeatureChanged);
    bool VerFingerFromFile(const std::string &regTemplateFile, const std::string &verTemplateFile,
                           bool aDoLearning, bool &aRegFeatureChanged);
    bool VerFingerFromStr(std::string &regTemplateStr, const std::string &verTemplateStr, bool aDoLearning,
                          bool &aRegFeatureChanged);
    int32_t MatchTemplates(const uint8_t *regOwn, size_t regSize, const uint8_t *verOwn, size_t verSize,
                           int32_t threshold, int32_t &score);

    // ==== template caches (engine_cache.cpp) ====
    int32_t CreateFPCacheDB();
    void FreeFPCacheDB(int32_t fpcHandle);
    int32_t AddRegTemplateToFPCacheDB(int32_t fpcHandle, int32_t fpid, const xq::EngineValue &pRegTemplate);
    int32_t AddRegTemplateFileToFPCacheDB(int32_t fpcHandle, int32_t fpid,
                                          const std::string &pRegTemplateFile);
    int32_t AddRegTemplateStrToFPCacheDB(int32_t fpcHandle, int32_t fpid, const std::string &aRegTemplateStr);
    int32_t RemoveRegTemplateFromFPCacheDB(int32_t fpcHandle, int32_t fpid);
    void GetTemplateCount(int32_t aFPHandle, int32_t &aOneToOneCnt, int32_t &aTotalCnt);
    void SetAutoIdentifyPara(int32_t aCacheHandle, int32_t aScore);

    // ==== one-to-many identification (engine_identification.cpp) ====
    int32_t IdentificationInFPCacheDB(int32_t fpcHandle, const xq::EngineValue &pVerTemplate, int32_t &score,
                                      int32_t &processedFPNumber);
    int32_t IdentificationFromStrInFPCacheDB(int32_t fpcHandle, const std::string &aVerTemplateStr,
                                             int32_t &score, int32_t &processedFPNumber);
    int32_t IdentificationFromFileInFPCacheDB(int32_t fpcHandle, const std::string &pVerTemplateFile,
                                              int32_t &score, int32_t &processedFPNumber);

    // ==== image output (engine_image_output.cpp, engine_image_output_win32.cpp) ====
    // A copy of the last image; false before the first one.
    bool CopyLastImage(xq::GreyImage &out) const;
    bool GetFingerImage(xq::EngineValue &aFingerImage) const;
    void SaveBitmap(const std::string &fileName) const;
    void SaveJPG(const std::string &fileName) const;
#ifdef _WIN32
    // hdc and the bitmap are the host's handles (HDC, HBITMAP).
    void Paint(void *hdc, int left, int top, int right, int bottom) const;
    void PrintImageAt(void *hdc, int32_t x, int32_t y, int32_t aWidth, int32_t aHeight) const;
    void PrintImageEllipseAt(void *hdc, int32_t x, int32_t y, int32_t aWidth, int32_t aHeight,
                             uint32_t bkColor) const;
    bool AddBitmap(void *bitmapHandle, const xq::ImageRect *rect, int32_t dpi);
#endif

    // ==== external images (engine_external_images.cpp) ====
    int32_t ExtractImageFromURU(const uint8_t *aOriImageBuf, int32_t size, bool aAutoIdentify,
                                xq::EngineValue &iResult);
    bool AddImageFile(const std::string &fileName);

    // ==== results: copies, safe while captures run ====
    xq::EngineValue GetTemplate() const;    // FTemplate
    xq::EngineValue GetVerTemplate() const; // FVerTemplate
    int32_t GetVerScore() const;            // VerScore

    // ==== fields the control reads directly, and the published fields ====
    std::atomic<bool> EngineValid{false};
    std::atomic<bool> Active{false};
    std::atomic<int32_t> ImageHeight{0};
    std::atomic<int32_t> ImageWidth{0};
    std::atomic<bool> IsRegister{false};
    std::atomic<int32_t> EnrollIndex{0};
    const int32_t TemplateLen = 1152;
    std::string FVerTplFileName; // host thread only
    std::string FRegTplFileName; // host thread only
    std::atomic<bool> FForceSecondMatch{false};
    std::atomic<bool> FAutoIdentify{false};
    std::atomic<bool> FIsImageChange{false};

    // Events; set by the control on the host thread and raised only there.
    TSensorsActionEvent FOnCapture;
    TSensorsActionEvent FOnEnroll;
    TSensorImageInfoEvent FOnImageReceived;
    TSensorFeatureInfoEvent FOnFeatureInfo;
    TSensorsActionFileEvent FOnCaptureToFile;
    TSensorsActionFileEvent FOnEnrollToFile;
    TNotifyEvent FOnFingerTouching;
    TNotifyEvent FOnFingerLeaving;

  private:
    // The tests' view of the private state (defined only by the tests).
    friend struct TXQFPEngProbe;

    // ==== engine.cpp ====
    struct WindowLink;
    // The eight messages to their handlers, each under a catch-all; nothing
    // once the engine is closed.
    intptr_t HandleMessage(unsigned message, uintptr_t wParam, intptr_t lParam);
    void WMRestartCapture();
    // The vendor feature length, or an EngineError without a manager.
    int RequireMaxFeaturesLen() const;
    void ReleaseVendorSamples(); // under FEnrollLock
    // The manager's OnImage (capture thread or maker's library thread):
    // holds the image while InitEngine is still opening the reader, then
    // hands it to ReaderImageCallback when it is still wanted and the
    // delivering manager is still the engine's.
    void DeliverReaderImage(TURUManager &manager, const uint8_t *rawBuffer, int32_t rawSize,
                            const uint8_t *pixels);
    // Whether an image is still wanted, asked after every send and before
    // every stored result: from a reader, while the engine is not closed
    // and the delivering manager's capture was not stopped (an EndEngine
    // stops it); from the host, while the engine is not closed.
    bool ReaderImageWanted(const TURUManager &manager) const;
    bool HostImageWanted() const
    {
        return !FClosed.load();
    }
    // The host thread may wait for the capture thread: not inside a
    // message another thread sent (it may be the capture thread's) and not
    // inside a host-thread pipeline call.
    bool HostMayWait() const;
    // What the outermost HostPipelineCall leaves to its end.
    void FinishHostPipelineCall();
    void DestroyWindow();

    // Raises an event on the host thread: nothing once the engine is
    // closed; the handler is called through a copy, so a handler that
    // unhooks the events or closes the engine does not destroy itself while
    // it runs. Used by every WM* handler that raises an event:
    //     RaiseEvent(FOnFeatureInfo, quality);
    template <class Event, class... Args> void RaiseEvent(const Event &event, Args &&...args)
    {
        if (FClosed.load())
            return;
        Event handler = event;
        if (handler)
            handler(this, std::forward<Args>(args)...);
    }

    // ==== engine_pipeline.cpp (the capture thread, or the host thread) ====
    // Called by DeliverReaderImage only while Manager() is the manager that
    // delivered the image: take Manager() once at the start and use that
    // copy for the whole image (its RawWidth, RawHeight and SensorKind
    // describe the pixels; ReaderImageWanted(*it) after every send), as an
    // EndEngine and InitEngine inside a handler may replace the engine's.
    void ReaderImageCallback(const uint8_t *rawBuffer, int32_t rawSize, const uint8_t *pixels);
    void ProcessImage(const xq::GreyImage &image, int dpi);
    void ProcessImageData(const uint8_t *data, int32_t size);
    int32_t ExtractTemplate(TImagePoints &rows, int width, int height, uint8_t *templ);
    void WMExtractError();

    // ==== engine_enrollment.cpp ====
    void ProcessFeatures(const uint8_t *features, int32_t size, uint8_t *templ);
    void WMImageReceived();
    void WMFeatureInfo(uintptr_t wParam);
    void WMEnrollDone(uintptr_t wParam);
    void WMCaptureDone();
    void WMFingerTouching();
    void WMFingerLeaving();

    // ==== engine_identification.cpp (also on the capture thread) ====
    // The two stages over one snapshot of a cache: the own stage appends the
    // indexes of its candidates (into walk's snapshot, best first); the
    // vendor stage asks the vendor matcher about them (and, with
    // ForceSecondMatch, about the one-to-one entries that were no
    // candidates). vendorProbe holds vendorProbeLength unmasked bytes (-1:
    // MaxFeaturesLen as it is now; pass the length the probe was split
    // with). Each stage holds FEngineLock; a stage refused the
    // identification session (another search holds it) finds nothing.
    int32_t Identify(const std::shared_ptr<xq::CFPMEMBASE> &cache, const xq::EngineValue &templ, int32_t threshold,
                     int32_t &score, int32_t &processed);
    int32_t IdentifyInCache(xq::TFPCacheWalk &walk, const uint8_t *probeOwn, size_t probeSize, int32_t threshold,
                            int32_t &score, int32_t &processed, std::vector<int32_t> &candidates);
    int32_t SecondMatchInCache(const xq::TFPCacheWalk &walk, const std::vector<int32_t> &candidates,
                               const uint8_t *vendorProbe, int32_t &count, int32_t vendorProbeLength = -1);

    // ==== engine_cache.cpp ====
    // One control template into the cache, prepared for identification:
    // 1 added, 0 not (no own part, memory exhausted); EngineError when the
    // value is no byte array.
    int32_t AddToCache(xq::CFPMEMBASE &cache, int32_t fpid, const xq::EngineValue &templ);

    // ==== the remaining fields (engine.cpp unless noted) ====
    std::atomic<int32_t> FSensorIndex{0};
    std::atomic<int32_t> FThreshold{10};
    std::atomic<int32_t> FOneToOneThreshold{10};
    int32_t FEnrollCount = 3; // under FEnrollLock

    mutable std::mutex FManagerLock; // guards the reference only
    std::shared_ptr<TURUManager> FURUManager;
    // Managers EndEngine detached inside a host-thread pipeline call, waited
    // for when the outermost call ends (host thread only).
    std::vector<std::shared_ptr<TURUManager>> FDeferredStops;
    AlgContext *FAlgContext = nullptr;

    // Enrollment (under FEnrollLock).
    std::array<AlgTemplate, 4> FSamples{};
    std::array<const AlgTemplate *, 4> FSamplePtrs{};
    std::array<std::vector<uint8_t>, 4> FVendorSamples; // empty = nil
    std::array<uint64_t, 4> FVendorSampleGeneration{};  // the enrollment that filled each slot
    uint64_t FEnrollGeneration = 0; // bumped by every BeginEnroll, CancelEnroll and EndEngine
    xq::EngineValue FVerFeatures;
    int32_t FVendorOptions = 0x40000000;
    int32_t FDoLearning = 0;
    std::atomic<int32_t> FMatchSecurity{1};
    const int32_t FMergeScore = 50;

    // Identification and auto-identify.
    std::vector<int32_t> FCandidates;
    std::atomic<int32_t> FAutoIdentifyCache{0}; // a cache handle; 0 none
    std::atomic<int32_t> FAutoIdentifyScore{10};
    int32_t FLastProcessed = 0;
    int32_t FLastSecondStage = 0;
    int32_t FLastID = -1;

    // The last image: a fixed 328 x 356 buffer (xq::kDisplayWidth x
    // xq::kDisplayHeight), reserved by the constructor so that it is never
    // reallocated; empty (no last image) until InitEngine opens a reader
    // (which makes it white) or the first image is processed.
    mutable std::mutex FImageLock;
    std::vector<uint8_t> FImage;
    std::atomic<bool> FCaptureCancelled{false};
    std::atomic<bool> FEventsSuppressed{false};

    // Results (under FResultLock).
    mutable std::mutex FResultLock;
    bool FLastResult = false;
    xq::EngineValue FTemplate;
    xq::EngineValue FVerTemplate;
    int32_t VerScore = 0;

    mutable std::recursive_mutex FEngineLock;
    mutable std::mutex FEnrollLock;

    // InitEngine opening the reader: deliveries wait until it has set the
    // engine's state (FOpenLock guards FOpening).
    std::mutex FOpenLock;
    std::condition_variable FOpenDone;
    bool FOpening = false;

    // Host-thread pipeline depth (ExtractImageFromURU), and what it defers
    // (host thread only).
    int FHostPipelineDepth = 0;
    bool FCloseDeferred = false;
    std::atomic<bool> FClosed{false};

    // The window, made and destroyed on the host thread; its handler
    // reaches the engine through the link, which the destructor cuts.
    const std::thread::id FHostThread;
    std::shared_ptr<WindowLink> FWindowLink;
    std::unique_ptr<xq::MessageWindow> FWindow;
    std::atomic<xq::WindowHandle> FWindowHandle{0};
};

#endif
