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
#include <cstdint>
#include <memory>
#include <vector>

class TURUManager;

// The record whose address the UI-link callbacks receive.
struct TUserParam {
    std::atomic<int32_t> Stop{1};   // 1: capture must stop
    std::vector<uint8_t> Buffer;    // RawWidth x RawHeight pixels, written by the library
    std::atomic<xq::WindowHandle> Wnd{0}; // the engine's window: target of the finger notices
};

class TCaptureImage
{
  public:
    // Starts a capture thread for the manager (Stop := 0 first); its end
    // signal, or nil when no thread could be made.
    static std::shared_ptr<xq::ThreadEnd> Start(const std::shared_ptr<TURUManager> &manager);
};

// The callbacks handed to the reader libraries.
int32_t XQ_STDCALL UILinkStatusCallback(void *statusRecord, void *userParam);
void *XQ_STDCALL UILinkBufferCallback(void *unused, void *userParam);
int32_t XQ_STDCALL UILinkNullCallback(void *unused, void *userParam);
int32_t XQ_STDCALL XQCaptureCallback(void *user, int32_t width, int32_t height, int32_t kind, uint8_t *pixels);

#endif
