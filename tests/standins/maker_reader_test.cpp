// The simulated maker's reader (xqDevCtl.dll), through the bindings: the
// reader information within the sizes its codes imply, and the library's
// own capture thread.
#include "library_bindings.h"
#include "standin_control.h"
#include "standin_test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

namespace
{

using namespace xq;
using namespace xq::standin;
using xq::test::eventually;
using xq::test::pattern;

// One delivered image as the callback received it. The pixels are copied so they can be examined
// after the callback has returned, and the thread id shows who made the call.
struct Call {
    int width, height, kind;
    std::vector<uint8_t> pixels;
    std::thread::id thread;
};

// The capture callback's side: records every call; can hold a call until
// released.
struct Capture {
    // Guards calls and holding, which the reader's thread and the test thread both use.
    std::mutex mutex;
    // Signalled when a call is recorded and when holding ends. A held callback waits on it.
    std::condition_variable changed;
    std::vector<Call> calls;
    // While true, a callback stays inside capture_callback after recording its image. A test that
    // sets it must see to a release(), or the reader's thread stays blocked.
    bool holding = false;

    void release()
    {
        std::lock_guard<std::mutex> lock(mutex);
        holding = false;
        changed.notify_all();
    }
    // Returns a copy made under the lock, because the reader's thread may be adding calls.
    std::vector<Call> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }
};

// Runs on the reader's own thread. It records the image first and blocks afterwards, so a held
// call already shows in seen().
int32_t XQ_STDCALL capture_callback(void *user, int32_t width, int32_t height, int32_t kind, uint8_t *pixels)
{
    Capture *capture = static_cast<Capture *>(user);
    std::unique_lock<std::mutex> lock(capture->mutex);
    capture->calls.push_back(Call{width, height, kind,
                                  std::vector<uint8_t>(pixels, pixels + (size_t)width * height),
                                  std::this_thread::get_id()});
    capture->changed.notify_all();
    // Waiting gives up the mutex, which lets the test call seen() and release() meanwhile. The
    // condition is checked before sleeping, so without a hold this passes straight through.
    capture->changed.wait(lock, [&] { return !capture->holding; });
    return 1;
}

class maker_reader_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(control.loaded());
        control.reset();
        ASSERT_TRUE(LoadXQDevCtl(&module, fns));
    }
    void TearDown() override
    {
        if (handle > 0) {
            // The order matters. Stopping keeps new callbacks from starting, the release frees one
            // that is held, and the wait of up to 10 seconds lets it leave before the reader is
            // closed and the module and capture go away.
            fns.FT_StopCapture(handle);
            capture.release();
            control.wait_idle(10000);
            fns.FT_CloseReader(handle);
        }
        free_library(module);
    }

    // Reads one piece of reader information into a buffer pre-filled with 0x5A. Passing a buffer
    // lets the test see which bytes were written; the default capacity of 128 leaves room beyond
    // the largest size tested, 80.
    std::string info(int code, size_t capacity = 128, std::vector<char> *buffer = nullptr)
    {
        std::vector<char> local(capacity, '\x5A');
        std::vector<char> &b = buffer ? *buffer : local;
        b.assign(capacity, '\x5A');
        fns.FT_GetReaderInfo(handle, code, b.data());
        // The length is bounded by the capacity because an unknown code leaves the buffer without
        // a terminator.
        return std::string(b.data(), strnlen(b.data(), capacity));
    }

    MakerReaderControl control;
    ModuleHandle module = 0;
    XQDevCtl fns;
    // Stays 0 until a reader is opened; TearDown stops and closes only a positive handle.
    int32_t handle = 0;
    // Its address is handed to the reader's thread. As a member of the fixture it lasts through
    // TearDown, which a local of the test would not.
    Capture capture;
};

TEST_F(maker_reader_test, the_reader_thread_calls_back_once_per_image_with_its_size)
{
    // Queued before the format is changed, yet expected at 520 x 600 below. The plain image that
    // follows carries its own size and kind and ignores the format.
    control.queue_generated(1, 0, 0);
    control.queue_image(pattern(300, 400, 1), 300, 400, 700);
    control.set_capture_format(520, 600, 500);
    control.queue_generated(1, 0, 1);
    handle = fns.FT_OpenReader(0);
    ASSERT_GT(handle, 0);
    EXPECT_EQ(fns.FT_BeginCapture(handle, &capture, capture_callback), 0);
    ASSERT_TRUE(control.wait_idle(30000));
    std::vector<Call> calls = capture.seen();
    ASSERT_EQ(calls.size(), 3u);
    // The format is taken when an image is served.
    EXPECT_EQ(calls[0].width, 520);
    EXPECT_EQ(calls[0].height, 600);
    EXPECT_EQ(calls[1].width, 300);
    EXPECT_EQ(calls[1].height, 400);
    EXPECT_EQ(calls[1].kind, 700);
    EXPECT_EQ(calls[1].pixels, pattern(300, 400, 1));
    // The callbacks must come from a thread other than the one that began the capture.
    for (const Call &c : calls)
        EXPECT_NE(c.thread, std::this_thread::get_id());
    EXPECT_EQ(control.delivered(), 3);
    EXPECT_EQ(control.call_count("FT_BeginCapture"), 1);
}

TEST_F(maker_reader_test, generated_images_come_in_the_default_format)
{
    control.queue_generated(1, 0, 0);
    handle = fns.FT_OpenReader(0);
    ASSERT_EQ(fns.FT_BeginCapture(handle, &capture, capture_callback), 0);
    ASSERT_TRUE(control.wait_idle(30000));
    std::vector<Call> calls = capture.seen();
    ASSERT_EQ(calls.size(), 1u);
    // With no format set, a generated image is 500 x 550 of kind 500, the same width and height
    // that codes 201 and 202 report by default.
    EXPECT_EQ(calls[0].width, 500);
    EXPECT_EQ(calls[0].height, 550);
    EXPECT_EQ(calls[0].kind, 500);
}

TEST_F(maker_reader_test, stopping_does_not_wait_for_a_running_callback_and_starts_none_after)
{
    for (int i = 0; i < 3; ++i)
        control.queue_image(pattern(500, 550, i), 500, 550);
    // Set without the lock because the capture has not begun and no other thread can see it yet.
    capture.holding = true;
    handle = fns.FT_OpenReader(0);
    ASSERT_EQ(fns.FT_BeginCapture(handle, &capture, capture_callback), 0);
    // Stopping before the callback has been entered would not test the case meant here, so the
    // test waits until one is running.
    ASSERT_TRUE(eventually([&] { return control.callbacks_running() == 1; }));

    // The callback is held: a stop that waited for it would not return.
    EXPECT_EQ(fns.FT_StopCapture(handle), 0);
    EXPECT_FALSE(control.capturing());
    EXPECT_EQ(control.callbacks_running(), 1);
    capture.release();
    ASSERT_TRUE(control.wait_idle(10000));
    // Only the held image was delivered. The stop must keep the thread from going on to the other
    // two, which remain queued.
    EXPECT_EQ(capture.seen().size(), 1u);
    EXPECT_EQ(control.queued_images(), 2);

    // A new capture serves the rest.
    ASSERT_EQ(fns.FT_BeginCapture(handle, &capture, capture_callback), 0);
    ASSERT_TRUE(control.wait_idle(10000));
    // The list still holds the first call, so the two remaining images bring it to 1 + 2 = 3.
    EXPECT_EQ(capture.seen().size(), 3u);
}

TEST_F(maker_reader_test, closing_stops_the_capture)
{
    handle = fns.FT_OpenReader(0);
    ASSERT_EQ(fns.FT_BeginCapture(handle, &capture, capture_callback), 0);
    EXPECT_TRUE(control.capturing());
    EXPECT_EQ(fns.FT_CloseReader(handle), 0);
    EXPECT_FALSE(control.capturing());
    // Queued after the close, so it must stay undelivered. The wait still succeeds: being idle
    // does not require an empty queue.
    control.queue_image(pattern(10, 10, 0), 10, 10);
    ASSERT_TRUE(control.wait_idle(10000));
    EXPECT_TRUE(capture.seen().empty());
    // The reader is already closed; clearing the handle keeps TearDown from stopping and closing
    // it a second time.
    handle = 0;
}

TEST_F(maker_reader_test, reader_information_fits_the_size_of_its_code)
{
    const struct {
        int code;
        size_t size;
    } codes[] = {{209, 4}, {201, 16}, {202, 16}, {204, 16}, {208, 16}, {206, 80}, {207, 80}};
    handle = fns.FT_OpenReader(0);
    ASSERT_GT(handle, 0);
    const std::string longText(200, 'x');
    for (const auto &c : codes) {
        SCOPED_TRACE(c.code);
        control.set_info(c.code, longText.c_str());
        std::vector<char> buffer;
        // The 200 letters must be cut to the size less one for the terminator: 3 letters for code
        // 209 with size 4, and 79 for code 206 with size 80.
        EXPECT_EQ(info(c.code, 128, &buffer), std::string(c.size - 1, 'x'));
        // From the end of the code's size up to byte 127 the filler has to be intact, which proves
        // the cut text did not spill over.
        for (size_t i = c.size; i < buffer.size(); ++i)
            ASSERT_EQ(buffer[i], '\x5A') << "written past the size at " << i;
    }
}

TEST_F(maker_reader_test, reader_information_answers_as_configured)
{
    handle = fns.FT_OpenReader(0);
    EXPECT_EQ(info(209), "1");
    EXPECT_EQ(info(201), "500");
    EXPECT_EQ(info(202), "550");
    EXPECT_EQ(info(206), "Stand-in Maker Reader");
    control.set_info(201, "wide");
    control.set_info(209, "0");
    // A null text is accepted and reads back as an empty string.
    control.set_info(207, nullptr);
    EXPECT_EQ(info(201), "wide");
    EXPECT_EQ(info(209), "0");
    EXPECT_EQ(info(207), "");
    std::vector<char> buffer;
    info(300, 16, &buffer); // an unknown code writes nothing
    EXPECT_EQ(buffer[0], '\x5A');
}

TEST_F(maker_reader_test, a_failing_open_gives_no_handle_and_no_capture)
{
    for (int answer : {0, -1}) {
        SCOPED_TRACE(answer);
        control.set_open_result(answer);
        // Kept in a local so that the fixture's handle stays 0 and TearDown has nothing to stop or
        // close.
        int32_t h = fns.FT_OpenReader(0);
        EXPECT_EQ(h, answer);
        EXPECT_NE(fns.FT_BeginCapture(h, &capture, capture_callback), 0);
        EXPECT_FALSE(control.capturing());
        std::vector<char> buffer(16, '\x5A');
        EXPECT_NE(fns.FT_GetReaderInfo(h, 209, buffer.data()), 0);
        // With an invalid handle the call fails but still terminates the buffer at its start. This
        // differs from an unknown code on an open reader, which leaves the buffer as it was.
        EXPECT_EQ(buffer[0], '\0');
    }
}

TEST_F(maker_reader_test, closing_tolerates_a_handle_that_is_not_positive)
{
    EXPECT_NE(fns.FT_CloseReader(0), 0);
    EXPECT_NE(fns.FT_CloseReader(-1), 0);
    EXPECT_NE(fns.FT_StopCapture(0), 0);
    // Refused calls are counted as well: the closes with 0 and -1 make two.
    EXPECT_EQ(control.call_count("FT_CloseReader"), 2);
}

TEST_F(maker_reader_test, uncalled_exports_answer_an_error)
{
    EXPECT_NE(fns.FT_CtrlReader(), 0);
    EXPECT_NE(fns.FT_ReadMemory(), 0);
}

} // namespace
