// Helpers of the reader manager's and the engine's capture tests: the
// stand-ins reset together, a recorder of the images a manager raises, and
// a host window that a delivery sends to.
#ifndef XQ_TEST_READER_TEST_SUPPORT_H
#define XQ_TEST_READER_TEST_SUPPORT_H

#include "message_window.h"
#include "os_thread.h"
#include "standin_control.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace xq::test
{

// Waits, at most timeoutMs, until done() holds (without handling any
// message); its last answer.
inline bool eventually(const std::function<bool()> &done, int timeoutMs = 10000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return done();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Milliseconds fn takes.
inline long long elapsed_ms(const std::function<void()> &fn)
{
    const auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
        .count();
}

// A width x height image that differs for every seed.
inline std::vector<uint8_t> pattern(int width, int height, int seed)
{
    std::vector<uint8_t> pixels(static_cast<size_t>(width) * height);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 7 + static_cast<size_t>(seed) * 13);
    return pixels;
}

// The four reader stand-ins, kept loaded and back at their defaults.
struct Standins {
    standin::DpReaderControl dp;
    standin::DpExtractorControl fx;
    standin::DpMatcherControl mc;
    standin::MakerReaderControl maker;

    bool loaded() const { return dp.loaded() && fx.loaded() && mc.loaded() && maker.loaded(); }
    void reset() const
    {
        dp.reset();
        fx.reset();
        mc.reset();
        maker.reset();
    }
};

// What a manager's OnImage was given, one entry per call.
struct RaisedImage {
    bool hadRaw = false;
    int32_t rawSize = 0;
    std::vector<uint8_t> pixels; // `width` x `height` bytes of the call
    int32_t width = 0, height = 0, kind = 0;
};

class ImageRecorder
{
  public:
    void record(RaisedImage image)
    {
        std::lock_guard<std::mutex> held(lock_);
        images_.push_back(std::move(image));
    }
    size_t count() const
    {
        std::lock_guard<std::mutex> held(lock_);
        return images_.size();
    }
    std::vector<RaisedImage> images() const
    {
        std::lock_guard<std::mutex> held(lock_);
        return images_;
    }

  private:
    mutable std::mutex lock_;
    std::vector<RaisedImage> images_;
};

// A window of the test thread (the host) that records the messages it
// handles; a delivery on another thread can send to it and wait.
class HostWindow
{
  public:
    explicit HostWindow(std::function<void(unsigned)> onMessage = nullptr)
        : onMessage_(std::move(onMessage)),
          window_([this](unsigned message, uintptr_t, intptr_t) -> intptr_t {
              {
                  std::lock_guard<std::mutex> held(lock_);
                  messages_.push_back(message);
              }
              if (onMessage_)
                  onMessage_(message);
              return 7;
          })
    {
    }

    WindowHandle handle() const { return window_.handle(); }
    std::vector<unsigned> messages() const
    {
        std::lock_guard<std::mutex> held(lock_);
        return messages_;
    }

  private:
    std::function<void(unsigned)> onMessage_;
    mutable std::mutex lock_;
    std::vector<unsigned> messages_;
    MessageWindow window_;
};

// A delivery that sends one message to a host window and waits there:
// `entered` is set just before the send, `returned` after it.
struct SendingDelivery {
    std::atomic<int> entered{0};
    std::atomic<int> returned{0};
    std::atomic<intptr_t> answer{0};

    void send(WindowHandle window, unsigned message)
    {
        entered.fetch_add(1);
        answer.store(send_message(window, message, 0, 0));
        returned.fetch_add(1);
    }
};

constexpr unsigned TEST_MESSAGE = 0x0400 + 77;

} // namespace xq::test

#endif
