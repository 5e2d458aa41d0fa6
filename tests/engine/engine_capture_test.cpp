// The engine stopping live capture: while the capture thread (or the
// maker's callback) waits inside a message it sent to the host thread,
// from inside such a message, and over and over during continuous capture.
// The deliveries are test handlers that send to the host, standing in for
// the image path.
#include "xqfpeng.h"

#include "uru_manager.h"

#include "../readers/reader_test_support.h"
#include "engine_standin_fixture.h"

#include <gtest/gtest.h>

namespace
{

using namespace xq;
using namespace xq::test;

constexpr int WIDTH = 328, HEIGHT = 356;

class engine_capture_test : public EngineOverStandinsTest
{
  protected:
    void TearDown() override
    {
        EngineOverStandinsTest::TearDown();
        standins.maker.wait_idle(10000);
    }
    // Starts the engine; its manager's deliveries send `message` to `window`.
    std::weak_ptr<TURUManager> start_sending(WindowHandle window, unsigned message)
    {
        EXPECT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
        std::shared_ptr<TURUManager> manager = engine->Manager();
        SendingDelivery *d = &delivery;
        manager->OnImage = [d, window, message](const uint8_t *, int32_t, const uint8_t *) {
            d->send(window, message);
        };
        return manager;
    }

    SendingDelivery delivery;
};

TEST_F(engine_capture_test, end_engine_answers_the_message_the_capture_thread_waits_in)
{
    std::weak_ptr<TURUManager> manager = start_sending(engine->WindowHandle(), WM_XQ_FEATURE_INFO);
    standins.dp.queue_image(pattern(WIDTH, HEIGHT, 1), WIDTH, HEIGHT);
    ASSERT_TRUE(eventually([&] { return delivery.entered.load() == 1; }));

    const long long ms = elapsed_ms([&] { engine->EndEngine(); });
    // The thread could end, and let its manager go, only because the wait
    // answered its message.
    EXPECT_TRUE(manager.expired());
    EXPECT_EQ(delivery.returned.load(), 1);
    EXPECT_LT(ms, 500);
}

TEST_F(engine_capture_test, close_answers_the_message_the_capture_thread_waits_in)
{
    HostWindow window;
    std::weak_ptr<TURUManager> manager = start_sending(window.handle(), TEST_MESSAGE);
    standins.dp.queue_image(pattern(WIDTH, HEIGHT, 2), WIDTH, HEIGHT);
    ASSERT_TRUE(eventually([&] { return delivery.entered.load() == 1; }));

    const long long ms = elapsed_ms([&] { engine->Close(); });
    EXPECT_TRUE(manager.expired());
    EXPECT_EQ(window.messages(), std::vector<unsigned>{TEST_MESSAGE});
    EXPECT_LT(ms, 500);
}

TEST_F(engine_capture_test, end_engine_inside_a_message_the_capture_thread_sent_does_not_wait)
{
    const int threads = live_thread_count();
    long long insideMs = -1;
    bool sentByAnother = false;
    HostWindow window([&](unsigned) {
        sentByAnother = in_cross_thread_send();
        insideMs = elapsed_ms([&] { engine->EndEngine(); });
    });
    std::weak_ptr<TURUManager> manager = start_sending(window.handle(), TEST_MESSAGE);
    standins.dp.queue_image(pattern(WIDTH, HEIGHT, 3), WIDTH, HEIGHT);
    ASSERT_TRUE(pump_messages_until([&] { return insideMs >= 0; }, 10000));
    ASSERT_TRUE(eventually([&] { return delivery.returned.load() == 1; }));

    EXPECT_TRUE(sentByAnother);
    EXPECT_FALSE(engine->EngineValid.load());
    EXPECT_EQ(engine->Manager(), nullptr);
    EXPECT_LT(insideMs, 500);
    // The capture thread ends after the message and takes the manager with
    // it (the thread counts until the manager is destroyed).
    EXPECT_TRUE(eventually([&] { return live_thread_count() == threads; }));
    EXPECT_TRUE(manager.expired());
}

TEST_F(engine_capture_test, end_engine_in_a_loop_during_continuous_capture)
{
    const int threads = live_thread_count();
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        for (int seed = 0; seed < 3; ++seed)
            standins.dp.queue_image(pattern(WIDTH, HEIGHT, seed), WIDTH, HEIGHT);
        std::weak_ptr<TURUManager> manager = start_sending(engine->WindowHandle(), WM_XQ_FEATURE_INFO);
        if (i % 2 == 0)
            pump_messages(); // lets some images through, and the notices and restarts they post
        engine->EndEngine();
        ASSERT_TRUE(manager.expired());
        EXPECT_LE(standins.dp.max_concurrent_acquirers(), 1);
        standins.dp.reset();
    }
    pump_messages();
    EXPECT_EQ(live_thread_count(), threads);
}

TEST_F(engine_capture_test, end_engine_answers_the_message_the_makers_callback_waits_in)
{
    standins.dp.set_devices({});
    std::weak_ptr<TURUManager> manager = start_sending(engine->WindowHandle(), WM_XQ_CAPTURE_DONE);
    standins.maker.queue_image(pattern(500, 550, 4), 500, 550);
    ASSERT_TRUE(eventually([&] { return delivery.entered.load() == 1; }));

    const long long ms = elapsed_ms([&] { engine->EndEngine(); });
    EXPECT_EQ(delivery.returned.load(), 1);
    EXPECT_FALSE(standins.maker.capturing());
    EXPECT_LT(ms, 500);
    // The callback lets the manager go when it returns.
    EXPECT_TRUE(standins.maker.wait_idle(10000));
    EXPECT_TRUE(manager.expired());
}

TEST_F(engine_capture_test, the_reader_knows_the_engines_window_and_posts_the_notices_there)
{
    // A recording window stands in for the engine's to see the notices.
    HostWindow window;
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    std::shared_ptr<TURUManager> manager = engine->Manager();
    EXPECT_EQ(manager->UserParam.Wnd.load(), engine->WindowHandle());
    manager->UserParam.Wnd.store(window.handle());
    standins.dp.queue_image(pattern(WIDTH, HEIGHT, 5), WIDTH, HEIGHT);
    EXPECT_TRUE(pump_messages_until([&] { return window.messages().size() == 2; }, 10000));
    EXPECT_EQ(window.messages(), (std::vector<unsigned>{WM_XQ_FINGER_TOUCHING, WM_XQ_FINGER_LEAVING}));
}

} // namespace
