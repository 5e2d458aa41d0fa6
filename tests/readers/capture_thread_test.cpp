// The capture thread of the first reader family against the simulated
// reader: images and finger notices, one thread per manager whatever the
// restarts, stops during an acquisition and inside a sent message, a
// delivery that raises; and the UI-link callbacks.
#include "capture_thread.h"
#include "uru_manager.h"

#include "reader_test_support.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace
{

using namespace xq;
using namespace xq::test;

constexpr int WIDTH = 328, HEIGHT = 356; // the stand-in's default device

class capture_thread_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(standins.loaded());
        standins.reset();
        manager = std::make_shared<TURUManager>();
        ASSERT_TRUE(manager->LibrariesReady);
        // A plain pointer, because a shared one held by the manager's own OnImage would be a cycle
        // and the manager would never be destroyed.
        TURUManager *delivering = manager.get();
        manager->OnImage = [this, delivering](const uint8_t *raw, int32_t size, const uint8_t *pixels) {
            RaisedImage image;
            image.hadRaw = raw != nullptr;
            image.rawSize = size;
            image.width = delivering->RawWidth.load();
            image.height = delivering->RawHeight.load();
            // Copies the pixels during the call, so the checks do not depend on what the manager
            // does with its buffer afterwards.
            image.pixels.assign(pixels, pixels + static_cast<size_t>(image.width) * image.height);
            recorder.record(std::move(image));
        };
    }
    void TearDown() override
    {
        // Null when a test has moved the manager out. Otherwise the stop comes first, so that no
        // delivery is running when the manager is let go.
        if (manager)
            manager->StopCapture();
        manager.reset();
    }

    Standins standins;
    ImageRecorder recorder;
    // Declared last and so destroyed first: its OnImage writes to the recorder above.
    std::shared_ptr<TURUManager> manager;
};

TEST_F(capture_thread_test, queued_images_give_one_delivery_each_with_their_pixels_and_notices)
{
    HostWindow window;
    manager->UserParam.Wnd.store(window.handle());
    std::vector<std::vector<uint8_t>> queued;
    for (int seed = 1; seed <= 3; ++seed) {
        // Each seed gives its own pattern, so images delivered twice or in the wrong order fail
        // the comparison below.
        queued.push_back(pattern(WIDTH, HEIGHT, seed));
        standins.dp.queue_image(queued.back(), WIDTH, HEIGHT);
    }
    ASSERT_EQ(manager->OpenReader(0), TURUManager::OPEN_OK);
    // The last notice is posted before its image is delivered.
    EXPECT_TRUE(pump_messages_until([&] { return window.messages().size() == 6; }, 10000));
    EXPECT_TRUE(eventually([&] { return recorder.count() == 3; }));

    std::vector<RaisedImage> images = recorder.images();
    ASSERT_EQ(images.size(), 3u);
    for (size_t i = 0; i < images.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(images[i].hadRaw);
        // One byte per pixel: 328 * 356 = 116768.
        EXPECT_EQ(images[i].rawSize, WIDTH * HEIGHT);
        EXPECT_EQ(images[i].pixels, queued[i]);
    }
    // Touching, then leaving, once per image.
    const std::vector<unsigned> notices = window.messages();
    const std::vector<unsigned> expected = {1324, 1325, 1324, 1325, 1324, 1325};
    EXPECT_EQ(notices, expected);
    EXPECT_EQ(standins.dp.max_concurrent_acquirers(), 1);
}

TEST_F(capture_thread_test, restarts_never_start_a_second_thread)
{
    ASSERT_EQ(manager->OpenReader(0), TURUManager::OPEN_OK);
    // Taken after the open, so the count already includes the capture thread and has to stay the
    // same through all rounds.
    const int threads = live_thread_count();
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        manager->RestartCapture();
        manager->StartCapture();
        standins.dp.queue_image(pattern(WIDTH, HEIGHT, i), WIDTH, HEIGHT);
        // Waits for this round's image before the next restart: round 0 waits for a count of 1,
        // round 49 for 50. An image lost or delivered twice breaks the count.
        ASSERT_TRUE(eventually([&] { return recorder.count() == static_cast<size_t>(i) + 1; }));
        EXPECT_TRUE(manager->CaptureRunning.load());
        EXPECT_EQ(live_thread_count(), threads);
    }
    EXPECT_EQ(standins.dp.max_concurrent_acquirers(), 1);
}

TEST_F(capture_thread_test, a_restart_after_an_explicit_stop_starts_nothing)
{
    ASSERT_EQ(manager->OpenReader(0), TURUManager::OPEN_OK);
    manager->StopCapture();
    EXPECT_FALSE(manager->CaptureThreadAlive());
    EXPECT_TRUE(manager->CaptureStopped());
    // The explicit stop outlasts any number of restarts; only StartCapture lifts it.
    for (int i = 0; i < 50; ++i)
        manager->RestartCapture();
    EXPECT_FALSE(manager->CaptureThreadAlive());
    EXPECT_EQ(standins.dp.active_acquirers(), 0);
    // The engine's own start takes it up again.
    manager->StartCapture();
    EXPECT_TRUE(manager->CaptureThreadAlive());
    standins.dp.queue_image(pattern(WIDTH, HEIGHT, 9), WIDTH, HEIGHT);
    EXPECT_TRUE(eventually([&] { return recorder.count() == 1; }));
}

TEST_F(capture_thread_test, stops_and_starts_in_turn_keep_to_one_thread)
{
    ASSERT_EQ(manager->OpenReader(0), TURUManager::OPEN_OK);
    for (int i = 0; i < 50; ++i) {
        manager->StopCapture();
        ASSERT_FALSE(manager->CaptureThreadAlive());
        manager->StartCapture();
        manager->RestartCapture();
    }
    EXPECT_TRUE(manager->CaptureThreadAlive());
    // At most one rather than exactly one, since a thread may be stopped, or the test may get
    // here, before any acquisition has begun.
    EXPECT_LE(standins.dp.max_concurrent_acquirers(), 1);
}

TEST_F(capture_thread_test, a_stop_while_waiting_for_a_finger_delivers_nothing)
{
    ASSERT_EQ(manager->OpenReader(0), TURUManager::OPEN_OK);
    // Makes sure the stop meets an acquisition in progress and not a thread that has yet to reach
    // it.
    ASSERT_TRUE(eventually([&] { return standins.dp.active_acquirers() == 1; }));
    manager->StopCapture();
    EXPECT_FALSE(manager->CaptureThreadAlive());
    EXPECT_EQ(standins.dp.active_acquirers(), 0);
    // Queued after the stop, the image must stay in the queue, as no thread is left to take it.
    standins.dp.queue_image(pattern(WIDTH, HEIGHT, 1), WIDTH, HEIGHT);
    EXPECT_EQ(standins.dp.queued_images(), 1);
    EXPECT_EQ(recorder.count(), 0u);
}

// An acquisition that succeeds only after the test has raised Stop.
std::atomic<int> fakeEntered{0};
// At file scope because the acquire function is a plain function pointer without captures. Both
// variables outlive a test, so the test sets them again at its start.
std::atomic<bool> fakeRelease{false};

int32_t XQ_STDCALL acquire_after_release(uint32_t, int32_t, int32_t, uint8_t *, int32_t *info,
                                         int32_t *status)
{
    fakeEntered.fetch_add(1);
    while (!fakeRelease.load())
        sleep_ms(1);
    *info = 0;
    *status = 0;
    // Reports success with a zero status, so only the stop raised meanwhile can keep the image
    // from being delivered.
    return 0;
}

TEST_F(capture_thread_test, an_acquisition_that_succeeds_after_the_stop_is_not_delivered)
{
    fakeEntered = 0;
    fakeRelease = false;
    // Replaced before the reader is opened, because the capture thread calls through this pointer
    // as soon as it runs.
    manager->FpFns.FT_acquireImage = &acquire_after_release;
    ASSERT_EQ(manager->OpenReader(0), TURUManager::OPEN_OK);
    ASSERT_TRUE(eventually([] { return fakeEntered.load() == 1; }));
    // The order matters. RequestStop only raises the stop and returns while the acquisition is
    // still held; the release then lets that acquisition succeed, and StopCapture waits for the
    // end. Calling StopCapture first would wait for a thread that nobody has released.
    manager->RequestStop();
    fakeRelease = true;
    manager->StopCapture();
    EXPECT_FALSE(manager->CaptureThreadAlive());
    // Still one: after the stop the loop did not begin another acquisition.
    EXPECT_EQ(fakeEntered.load(), 1);
    EXPECT_EQ(recorder.count(), 0u);
}

TEST_F(capture_thread_test, a_delivery_that_raises_keeps_the_loop_going)
{
    std::atomic<int> calls{0};
    // Set before OpenReader, so the capture thread never reads the callback while it is being
    // replaced.
    manager->OnImage = [&](const uint8_t *, int32_t, const uint8_t *) {
        calls.fetch_add(1);
        throw std::runtime_error("the image path failed");
    };
    for (int seed = 0; seed < 3; ++seed)
        standins.dp.queue_image(pattern(WIDTH, HEIGHT, seed), WIDTH, HEIGHT);
    ASSERT_EQ(manager->OpenReader(0), TURUManager::OPEN_OK);
    // Three calls for three images: each raise costs its own delivery and nothing after it.
    EXPECT_TRUE(eventually([&] { return calls.load() == 3; }));
    EXPECT_TRUE(manager->CaptureThreadAlive());
}

TEST_F(capture_thread_test, a_failed_acquisition_is_dropped_and_capture_goes_on)
{
    // Both failures are set up ahead of the image, so its arrival shows that neither ended the
    // loop.
    standins.dp.inject_status(5);
    standins.dp.inject_status(9);
    standins.dp.queue_image(pattern(WIDTH, HEIGHT, 4), WIDTH, HEIGHT);
    ASSERT_EQ(manager->OpenReader(0), TURUManager::OPEN_OK);
    ASSERT_TRUE(eventually([&] { return recorder.count() == 1; }));
    EXPECT_EQ(recorder.images()[0].pixels, pattern(WIDTH, HEIGHT, 4));
}

TEST_F(capture_thread_test, a_stop_while_the_thread_waits_in_a_sent_message_services_it)
{
    HostWindow window;
    SendingDelivery delivery;
    // The window belongs to the test's thread, so this send blocks the capture thread until the
    // test's thread handles sent messages.
    manager->OnImage = [&](const uint8_t *, int32_t, const uint8_t *) {
        delivery.send(window.handle(), TEST_MESSAGE);
    };
    standins.dp.queue_image(pattern(WIDTH, HEIGHT, 2), WIDTH, HEIGHT);
    ASSERT_EQ(manager->OpenReader(0), TURUManager::OPEN_OK);
    ASSERT_TRUE(eventually([&] { return delivery.entered.load() == 1; }));

    // Called on the window's own thread while the capture thread waits for that window. A wait
    // that handled no sent messages would leave each thread waiting for the other.
    const long long ms = elapsed_ms([&] { manager->StopCapture(); });
    // The thread could end only because the wait answered its message.
    EXPECT_FALSE(manager->CaptureThreadAlive());
    EXPECT_EQ(delivery.returned.load(), 1);
    EXPECT_EQ(delivery.answer.load(), 7);
    EXPECT_EQ(window.messages(), std::vector<unsigned>{TEST_MESSAGE});
    // Well under a second, so the stop ended because the message was answered and not because a
    // long wait ran out.
    EXPECT_LT(ms, 500);
}

TEST_F(capture_thread_test, the_thread_holds_its_manager_until_it_ends)
{
    // Taken before the open, so the difference of one is the capture thread.
    const int threads = live_thread_count();
    ASSERT_EQ(manager->OpenReader(0), TURUManager::OPEN_OK);
    ASSERT_EQ(live_thread_count(), threads + 1);
    std::weak_ptr<TURUManager> weak = manager;
    // Moves the fixture's reference out, leaving one reference on the test's side; TearDown then
    // finds a null manager and skips its stop.
    std::shared_ptr<TURUManager> host = std::move(manager);
    // Only asks for the stop, so the last outside reference can go while the thread is still
    // running and holds its own.
    host->RequestStop();
    host.reset();
    // The thread lets the manager go at its end (and the thread counts
    // until the manager is destroyed).
    EXPECT_TRUE(eventually([&] { return live_thread_count() == threads; }));
    EXPECT_TRUE(weak.expired());
}

TEST(capture_callbacks_test, the_status_callback_answers_and_posts_the_finger_notices)
{
    struct Case {
        int32_t stop, code, answer;
        std::vector<unsigned> posted;
    };
    // With stop set the answer is 0 and nothing is posted, even for codes 2 and 3. Without it the
    // answer is 1, code 2 posts 1324, code 3 posts 1325, and codes 1 and 4 post nothing.
    const Case cases[] = {
        {1, 2, 0, {}}, {1, 3, 0, {}}, {0, 1, 1, {}}, {0, 2, 1, {1324}}, {0, 3, 1, {1325}}, {0, 4, 1, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("stop " + std::to_string(c.stop) + " code " + std::to_string(c.code));
        // A new window for each case, so notices from one case cannot be counted in the next.
        HostWindow window;
        TUserParam param;
        param.Wnd.store(window.handle());
        param.Stop.store(c.stop);
        TUILinkStatus status{c.code};
        EXPECT_EQ(UILinkStatusCallback(&status, &param), c.answer);
        // The notices are posted, not sent, so the window records them only once this thread
        // pumps.
        pump_messages();
        EXPECT_EQ(window.messages(), c.posted);
    }
    // Code 2 would post a notice, but without a parameter there is no window to post to, and the
    // answer is 0 as for a stop.
    TUILinkStatus status{2};
    EXPECT_EQ(UILinkStatusCallback(&status, nullptr), 0);
}

TEST(capture_callbacks_test, the_buffer_callback_hands_out_the_pixel_buffer)
{
    TUserParam param;
    EXPECT_EQ(UILinkBufferCallback(nullptr, &param), nullptr);
    // An empty buffer gives null; once sized, the callback hands out the vector's own storage, not
    // a copy, so a later resize may leave that pointer dangling.
    param.Buffer.resize(10);
    EXPECT_EQ(UILinkBufferCallback(nullptr, &param), param.Buffer.data());
    EXPECT_EQ(UILinkBufferCallback(nullptr, nullptr), nullptr);
    EXPECT_EQ(UILinkNullCallback(nullptr, &param), 0);
}

} // namespace
