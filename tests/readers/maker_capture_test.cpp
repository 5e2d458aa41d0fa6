// The maker's reader: its library's callback reaches the manager it was
// given, with the image's format, and a stop waits for a callback that is
// inside a message sent to the stopping thread.
#include "capture_thread.h"
#include "uru_manager.h"

#include "reader_test_support.h"

#include <gtest/gtest.h>

namespace
{

using namespace xq;
using namespace xq::test;

// A manager with its images recorded.
struct RecordedManager {
    std::shared_ptr<TURUManager> manager = std::make_shared<TURUManager>();
    ImageRecorder recorder;

    RecordedManager()
    {
        TURUManager *delivering = manager.get();
        // The lambda keeps a plain pointer to the manager. A shared pointer stored inside the
        // manager's own OnImage would form a cycle, and the manager would never be destroyed.
        manager->OnImage = [this, delivering](const uint8_t *raw, int32_t size, const uint8_t *pixels) {
            RaisedImage image;
            image.hadRaw = raw != nullptr;
            image.rawSize = size;
            image.width = delivering->RawWidth.load();
            image.height = delivering->RawHeight.load();
            image.kind = delivering->SensorKind.load();
            // The number of bytes copied comes from the manager's current sizes, so these must
            // already describe this image: 300 x 400 copies 120000 bytes.
            image.pixels.assign(pixels, pixels + static_cast<size_t>(image.width) * image.height);
            recorder.record(std::move(image));
        };
    }
    // Members are destroyed in reverse order, the recorder before the manager. Capture has to stop
    // first, or a late callback would write into a recorder that is gone.
    ~RecordedManager() { manager->StopCapture(); }
};

class maker_capture_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(standins.loaded());
        standins.reset();
    }
    // Deliveries are drained so that none runs on into the next test.
    void TearDown() override { standins.maker.wait_idle(10000); }

    Standins standins;
};

TEST_F(maker_capture_test, the_callback_gives_the_image_with_its_format)
{
    RecordedManager a;
    ASSERT_EQ(a.manager->OpenReader(TURUManager::MAKER_READER_INDEX), TURUManager::OPEN_OK);
    const std::vector<uint8_t> pixels = pattern(300, 400, 3);
    // The kind 700 and the size 300 x 400 differ from the 500 x 550 at 500 used elsewhere, so the
    // values checked must have come with this image.
    standins.maker.queue_image(pixels, 300, 400, 700);
    ASSERT_TRUE(eventually([&] { return a.recorder.count() == 1; }));
    const RaisedImage image = a.recorder.images()[0];
    EXPECT_FALSE(image.hadRaw);
    EXPECT_EQ(image.rawSize, 0);
    EXPECT_EQ(image.width, 300);
    EXPECT_EQ(image.height, 400);
    EXPECT_EQ(image.kind, 700);
    EXPECT_EQ(image.pixels, pixels);
    EXPECT_EQ(a.manager->InCallback.load(), 0);
}

TEST_F(maker_capture_test, each_callback_reaches_its_own_manager)
{
    RecordedManager a;
    ASSERT_EQ(a.manager->OpenReader(TURUManager::MAKER_READER_INDEX), TURUManager::OPEN_OK);
    // If callbacks went to the newest manager instead of the one they were given, b would receive
    // these images.
    RecordedManager b; // made later, not opened
    EXPECT_EQ(b.manager->OpenReader(7), TURUManager::OPEN_INDEX_OUT_OF_RANGE);
    standins.maker.queue_image(pattern(500, 550, 1), 500, 550);
    standins.maker.queue_image(pattern(500, 550, 2), 500, 550);
    ASSERT_TRUE(eventually([&] { return a.recorder.count() == 2; }));
    // The zero for b means something only once no delivery is pending.
    EXPECT_TRUE(standins.maker.wait_idle(10000));
    EXPECT_EQ(b.recorder.count(), 0u);
}

TEST_F(maker_capture_test, a_callback_for_a_manager_that_is_gone_or_stopped_raises_nothing)
{
    RecordedManager a;
    ASSERT_EQ(a.manager->OpenReader(TURUManager::MAKER_READER_INDEX), TURUManager::OPEN_OK);
    a.manager->StopCapture();
    std::vector<uint8_t> pixels = pattern(500, 550, 5);
    int other = 0;
    struct Case {
        const char *label;
        void *user;
    };
    // The three user values are a live but stopped manager, an address that belongs to no manager,
    // and null. The callback answers 1 for each of them, just as it does for a delivered image.
    const Case cases[] = {{"stopped", a.manager.get()}, {"unknown", &other}, {"nil", nullptr}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(XQCaptureCallback(c.user, 500, 550, 500, pixels.data()), 1);
    }
    EXPECT_EQ(a.recorder.count(), 0u);
    EXPECT_EQ(a.manager->InCallback.load(), 0);

    // A new open takes images again; a gone manager's pointer reaches nobody.
    ASSERT_EQ(a.manager->OpenReader(TURUManager::MAKER_READER_INDEX), TURUManager::OPEN_OK);
    // The callback runs on the test thread here, so the count is settled on return and no waiting
    // is needed.
    EXPECT_EQ(XQCaptureCallback(a.manager.get(), 500, 550, 500, pixels.data()), 1);
    EXPECT_EQ(a.recorder.count(), 1u);
    void *gone = nullptr;
    {
        RecordedManager c;
        ASSERT_EQ(c.manager->OpenReader(TURUManager::MAKER_READER_INDEX), TURUManager::OPEN_OK);
        gone = c.manager.get();
    }
    // The address is stale by now, so the lookup has to answer from the pointer's value alone,
    // without reading through it.
    EXPECT_EQ(TURUManager::FromCaptureUser(gone), nullptr);
}

TEST_F(maker_capture_test, a_stop_while_the_callback_waits_in_a_sent_message_returns)
{
    HostWindow window;
    // The window and the delivery are declared before the manager, so they outlive it and its
    // callback.
    SendingDelivery delivery;
    std::shared_ptr<TURUManager> manager = std::make_shared<TURUManager>();
    manager->OnImage = [&](const uint8_t *, int32_t, const uint8_t *) {
        delivery.send(window.handle(), TEST_MESSAGE);
    };
    ASSERT_EQ(manager->OpenReader(TURUManager::MAKER_READER_INDEX), TURUManager::OPEN_OK);
    standins.maker.queue_image(pattern(500, 550, 8), 500, 550);
    // This wait handles no messages, so the callback stays blocked inside its send when the stop
    // begins.
    ASSERT_TRUE(eventually([&] { return delivery.entered.load() == 1; }));

    // The stop has to let sent messages through while it waits. Otherwise the callback would wait
    // for this thread and this thread for the callback, and neither would go on.
    const long long ms = elapsed_ms([&] { manager->StopCapture(); });
    EXPECT_EQ(manager->InCallback.load(), 0);
    EXPECT_EQ(delivery.returned.load(), 1);
    EXPECT_EQ(window.messages(), std::vector<unsigned>{TEST_MESSAGE});
    EXPECT_FALSE(standins.maker.capturing());
    EXPECT_LT(ms, 500);
    // No image comes after the stop.
    standins.maker.queue_image(pattern(500, 550, 9), 500, 550);
    EXPECT_TRUE(standins.maker.wait_idle(10000));
    // A count still at 1 after the second image shows that the stopped manager's OnImage was not
    // called again.
    EXPECT_EQ(delivery.entered.load(), 1);
}

} // namespace
