// The capture thread of a DigitalPersona reader, the user record its
// UI-link callbacks receive, and the callbacks of both reader families.
//
// TCaptureImage acquires one image after another through FT_acquireImage
// and raises its manager's OnImage for each, until the manager's Stop is
// raised. It holds its manager for its whole life and ends by itself; the
// manager waits for its end through a signal of its own, never through the
// thread object.
#ifndef XQ_READERS_CAPTURE_THREAD_H
#define XQ_READERS_CAPTURE_THREAD_H

#include "message_window.h"
#include "os_thread.h"
#include "reader_abi.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class TURUManager;

// The record whose address the UI-link callbacks receive.
struct TUserParam {
    std::atomic<int32_t> Stop{1};         // 1: capture must stop
    std::vector<uint8_t> Buffer;          // RawWidth x RawHeight pixels, written by the library
    std::atomic<xq::WindowHandle> Wnd{0}; // the engine's window: target of the finger notices
};

class TCaptureImage
{
  public:
    // The stack reserved for the thread: it runs the engine's whole image
    // path, which keeps several templates and the merge's working storage
    // on the stack.
    static constexpr size_t STACK_RESERVE = 8u << 20;
    // The pause after an acquisition that failed, so that a reader failing
    // at once does not spin a thread of the highest priority.
    static constexpr int FAILED_ACQUISITION_PAUSE_MS = 20;

    // Starts a capture thread for the manager at the highest priority
    // (Stop := 0 first); its end signal, or nil (and Stop 1 again) when no
    // thread could be made. The thread holds the manager until it ends.
    static std::shared_ptr<xq::ThreadEnd> Start(const std::shared_ptr<TURUManager> &manager);

  private:
    explicit TCaptureImage(std::shared_ptr<TURUManager> manager);

    // While Stop is 0: AcquireOnce.
    void Execute();
    // One acquisition; delivers the image only on status 0 with Stop still
    // 0. An exception of the delivery is dropped.
    void AcquireOnce();
    void DeliverImage();

    std::shared_ptr<TURUManager> FManager;
    int32_t FInfo = 0; // what FT_acquireImage answers, passed on as RawSize
};

// True on the capture thread of manager (its own thread must never wait
// for itself).
bool IsCaptureThreadOf(const TURUManager *manager);
// True while the calling thread is inside XQCaptureCallback (the maker's
// library thread): a manager released there keeps that library loaded.
bool InMakerCallback();

// The callbacks handed to the reader libraries. None of them raises.
//  - UILinkStatusCallback: 0 while Stop is 1 (ending the acquisition under
//    way), posting nothing; otherwise status code 2 posts WM_USER+300
//    (finger touching) and code 3 WM_USER+301 (finger leaving) to
//    UserParam.Wnd, both parameters 0; answers 1.
//  - UILinkBufferCallback: UserParam.Buffer's bytes.
//  - UILinkNullCallback: 0.
//  - XQCaptureCallback: reaches its manager through `user` (the manager
//    given to FT_BeginCapture) when that manager is still alive; sets
//    RawWidth, RawHeight, SensorKind and raises OnImage(nil, 0, pixels)
//    unless capture was stopped; answers 1.
int32_t XQ_STDCALL UILinkStatusCallback(void *statusRecord, void *userParam);
void *XQ_STDCALL UILinkBufferCallback(void *unused, void *userParam);
int32_t XQ_STDCALL UILinkNullCallback(void *unused, void *userParam);
int32_t XQ_STDCALL XQCaptureCallback(void *user, int32_t width, int32_t height, int32_t kind,
                                     uint8_t *pixels);

// The finger notices the status callback posts.
constexpr unsigned WM_XQ_READER_FINGER_TOUCHING = 0x0400 + 300;
constexpr unsigned WM_XQ_READER_FINGER_LEAVING = 0x0400 + 301;

#endif
