// The live road: the simulated readers deliver images on their own threads
// and the test is the host, pumping its messages. An enrollment of three
// captures, a capture verified against it, auto-identify, the finger
// notices, a cancelled capture, the engine ended or let go inside its own
// events, and the maker's reader.
#include "engine_test_support.h"
#include "image_test_support.h"

#include "image_io.h"
#include "os_thread.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{

using namespace xq;
using namespace xq::test;
using xq::GreyImage;

constexpr uint64_t kSeed = 11; // the database of impression_image
constexpr int kPumpMs = 60000; // a bound only a hang reaches

// Everything the events told the host, in order.
struct EventLog {
    // One logged event. add() fills it while the event is running, because EnrollIndex,
    // IsRegister, the last template and the result file may all change once the handler returns.
    struct Entry {
        std::string name;
        int32_t value = 0;       // quality, or the action result
        int32_t enrollIndex = 0; // EnrollIndex when the event ran
        bool isRegister = false;
        EngineValue templ;        // ATemplate
        bool matchesLast = false; // ATemplate equals GetTemplate() inside the event
        bool fileThere = false;   // the result file existed when the file event ran
    };
    std::vector<Entry> entries;

    int count(const std::string &name) const
    {
        int n = 0;
        for (const Entry &e : entries)
            n += e.name == name;
        return n;
    }
    // The pointers lead into the entries vector, so they hold only until the next event is logged
    // or the log is replaced. Fetch them after the last pump, not before it.
    std::vector<const Entry *> all(const std::string &name) const
    {
        std::vector<const Entry *> out;
        for (const Entry &e : entries)
            if (e.name == name)
                out.push_back(&e);
        return out;
    }
    // The index is lowered inside the condition, so the unsigned counter stops at 0 instead of
    // wrapping, and an empty log gives -1.
    int last_position(const std::string &name) const
    {
        for (size_t i = entries.size(); i-- > 0;)
            if (entries[i].name == name)
                return static_cast<int>(i);
        return -1;
    }
    // A name that never came gives -1, which is less than every real position. A "comes before"
    // check therefore means something only when the first event is known to have been logged.
    int position(const std::string &name) const
    {
        for (size_t i = 0; i < entries.size(); ++i)
            if (entries[i].name == name)
                return static_cast<int>(i);
        return -1;
    }
};

class engine_live_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(reader.loaded() && extractor.loaded() && matcher.loaded() && maker.loaded());
        reader.reset();
        extractor.reset();
        matcher.reset();
        maker.reset();
    }
    // Ends the engine while the fixture is still whole: its handlers write to the log through
    // this, so notices still on their way have to be handled before the members are destroyed.
    void TearDown() override
    {
        // Empty when the test has already let the engine go.
        if (engine) {
            engine->EndEngine();
            engine->Close();
            engine.reset();
        }
        pump_messages();
        // Every capture thread ends.
        EXPECT_TRUE(pump_messages_until([] { return live_thread_count() == 0; }, kPumpMs));
    }

    // A started engine with its events logged.
    void start(int32_t expectedOpen = 0)
    {
        engine = std::make_shared<TXQFPEng>();
        // Hooked before InitEngine, so that events are logged from the first capture on.
        hook(*engine);
        ASSERT_EQ(engine->InitEngine(), expectedOpen);
        ASSERT_TRUE(engine->Active);
    }
    // The handlers capture the fixture and not the shared pointer. An engine holding a pointer to
    // itself through its own handlers would never be freed, and the weak pointer in the let-go
    // test would never expire.
    void hook(TXQFPEng &e)
    {
        e.FOnImageReceived = [this](TXQFPEng *, bool &) { add("ImageReceived", 0); };
        e.FOnFeatureInfo = [this](TXQFPEng *, int32_t quality) { add("FeatureInfo", quality); };
        e.FOnEnrollToFile = [this](TXQFPEng *, bool ok) { add("EnrollToFile", ok); };
        e.FOnEnroll = [this](TXQFPEng *, bool ok, const EngineValue &t) { add("Enroll", ok, &t); };
        e.FOnCaptureToFile = [this](TXQFPEng *, bool ok) { add("CaptureToFile", ok); };
        e.FOnCapture = [this](TXQFPEng *, bool ok, const EngineValue &t) { add("Capture", ok, &t); };
        e.FOnFingerTouching = [this](TXQFPEng *) { add("FingerTouching", 0); };
        e.FOnFingerLeaving = [this](TXQFPEng *) { add("FingerLeaving", 0); };
    }
    // Reads the engine, so the fixture must still hold it when an event arrives. The template
    // pointer is given only by Enroll and Capture.
    void add(const char *name, int32_t value, const EngineValue *t = nullptr)
    {
        EventLog::Entry entry;
        entry.name = name;
        entry.value = value;
        entry.enrollIndex = engine->EnrollIndex;
        entry.isRegister = engine->IsRegister;
        if (t) {
            entry.templ = *t;
            // Compared here and not in the test, because a later capture can replace what
            // GetTemplate() returns.
            entry.matchesLast = *t == engine->GetTemplate();
        }
        entry.fileThere = std::filesystem::exists(resultFile);
        log.entries.push_back(std::move(entry));
        // Has to stay last: the callback may reset engine, and nothing after it may touch the
        // engine. The entry is already in the log by then, so the event that ended the engine is
        // recorded too.
        if (onEvent)
            onEvent(name);
    }
    // An impression queued on the reader (made once by the test, not
    // generated anew by the reader for every image).
    void queue(int finger, int index)
    {
        const GreyImage image = impression_image(finger, index, kSeed);
        reader.queue_image(std::vector<uint8_t>(image.data(), image.data() + image.size()), image.width(),
                           image.height());
    }
    void queue_maker(int finger, int index)
    {
        const GreyImage image = impression_image(finger, index, kSeed);
        maker.queue_image(std::vector<uint8_t>(image.data(), image.data() + image.size()), image.width(),
                          image.height(), 500);
    }
    // n is the total since the log was started, not the number still to come: a test waiting for
    // its second capture passes 2.
    bool pump_until_count(const std::string &name, int n)
    {
        return pump_messages_until([&] { return log.count(name) >= n; }, kPumpMs);
    }
    // The reader's queue handed out and every posted notice handled.
    void settle()
    {
        // An empty queue means only that the last image was handed out; its features and events
        // may still be under way.
        pump_messages_until([&] { return reader.queued_images() == 0; }, kPumpMs);
        // The condition is never true, so this pumps for the full 300 ms. Checks that an event did
        // not happen, or happened an exact number of times, rely on this wait.
        pump_messages_until([] { return false; }, 300);
    }

    // Enrolls finger 0 from three live captures.
    EngineValue enroll_live(int finger = 0)
    {
        engine->BeginEnroll();
        for (int i = 0; i < 3; ++i)
            queue(finger, i);
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value. The target is one more than the enrollments already logged, so the
        // helper also works after an earlier one.
        EXPECT_TRUE(pump_until_count("Enroll", log.count("Enroll") + 1));
        return engine->GetTemplate();
    }

    standin::DpReaderControl reader;
    standin::DpExtractorControl extractor;
    standin::DpMatcherControl matcher;
    standin::MakerReaderControl maker;
    std::shared_ptr<TXQFPEng> engine;
    EventLog log;
    // Runs at the end of each logged event when set; empty means the events are only logged.
    std::function<void(const std::string &)> onEvent;
    ScratchFolder folder;
    // Built from folder, so it must stay declared after it.
    std::string resultFile = folder.file("result.tpl");
};

TEST_F(engine_live_test, an_enrollment_of_three_captures)
{
    start();
    engine->FRegTplFileName = resultFile;
    const EngineValue templ = enroll_live();
    settle();

    // Three qualities, each while the capture thread waits, with the
    // count not yet lowered; three images received (posted, so in any
    // order against the rest).
    const std::vector<const EventLog::Entry *> qualities = log.all("FeatureInfo");
    ASSERT_EQ(qualities.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(qualities[i]->value, FEATURE_QUALITY_GOOD);
        // The index counts down 3, 2, 1 over the three quality events and reaches 0 in the
        // enrollment event checked below.
        EXPECT_EQ(qualities[i]->enrollIndex, static_cast<int32_t>(3 - i));
    }
    EXPECT_EQ(log.count("ImageReceived"), 3);
    // One enrollment: the file first, then the event, after the third
    // quality; inside it the enrollment has not yet been ended.
    ASSERT_EQ(log.count("Enroll"), 1);
    ASSERT_EQ(log.count("EnrollToFile"), 1);
    EXPECT_LT(log.position("EnrollToFile"), log.position("Enroll"));
    const EventLog::Entry &enroll = *log.all("Enroll").front();
    const EventLog::Entry &toFile = *log.all("EnrollToFile").front();
    EXPECT_EQ(toFile.value, 1);
    EXPECT_TRUE(toFile.fileThere);
    EXPECT_EQ(enroll.value, 1);
    EXPECT_TRUE(enroll.matchesLast);
    EXPECT_EQ(enroll.enrollIndex, 0);
    EXPECT_TRUE(enroll.isRegister);
    // Measured against the last quality event, since the first would also allow an enrollment that
    // came too early.
    EXPECT_GT(log.position("Enroll"), log.last_position("FeatureInfo"));
    EXPECT_FALSE(engine->IsRegister);

    // The template: version 26, a registration, the vendor's registration
    // features behind the own part; the file holds exactly it.
    ASSERT_TRUE(templ.is_bytes());
    EXPECT_EQ((*templ.bytes())[0], 0x9A);
    EXPECT_EQ((*templ.bytes())[1], 0xCA);
    EXPECT_EQ(template_kind(templ), 1);
    const int32_t length = TXQFPEngTestAccess::manager(*engine)->MaxFeaturesLen;
    const TemplateParts parts = SplitTemplate(templ, length);
    ASSERT_TRUE(parts.HasVendor);
    EXPECT_EQ(templ.bytes()->size(), static_cast<size_t>(parts.OwnLength + length));
    const std::vector<std::vector<uint8_t>> inputs = matcher.generation_inputs();
    // Three captures fill four generation inputs: the third, at index 2, is used again at index 3.
    EXPECT_EQ(inputs[3], inputs[2]);
    VendorLibraries vendor;
    // The expected features are computed anew from the inputs the matcher was given, and only the
    // first length bytes of the vendor part are compared.
    EXPECT_EQ(std::vector<uint8_t>(parts.Vendor.begin(), parts.Vendor.begin() + length),
              vendor.registration_features(inputs, length));
    std::vector<uint8_t> file;
    ASSERT_TRUE(read_file(resultFile, &file));
    EXPECT_EQ(file, *templ.bytes());
    EXPECT_EQ(engine->GetVerScore(), 5);
    EXPECT_EQ(template_version(engine->GetVerTemplate()), 29);

    // One touching and one leaving per image, touching first.
    EXPECT_EQ(log.count("FingerTouching"), 3);
    EXPECT_EQ(log.count("FingerLeaving"), 3);
    EXPECT_LT(log.position("FingerTouching"), log.position("FingerLeaving"));
    EXPECT_EQ(reader.max_concurrent_acquirers(), 1);
}

TEST_F(engine_live_test, an_enrollment_the_vendor_cannot_register_fails_without_a_file)
{
    start();
    engine->FRegTplFileName = resultFile;
    // The three captures go through as usual; only the making of the registration fails. The
    // result is then the single integer 255 instead of bytes, the same in the event and from
    // GetTemplate().
    matcher.force_created(0);
    const EngineValue result = enroll_live();
    settle();
    EXPECT_EQ(result, EngineValue::from_int32s({255}));
    ASSERT_EQ(log.count("Enroll"), 1);
    // The file event is still raised, with false, although nothing is written.
    EXPECT_EQ(log.all("EnrollToFile").front()->value, 0);
    EXPECT_EQ(log.all("Enroll").front()->value, 0);
    EXPECT_EQ(log.all("Enroll").front()->templ, result);
    EXPECT_FALSE(std::filesystem::exists(resultFile));
    EXPECT_FALSE(engine->IsRegister);
}

TEST_F(engine_live_test, a_capture_verifies_against_the_enrollment)
{
    start();
    EngineValue registration = enroll_live();
    // Set after the enrollment and with no registration file name given, so the file read below
    // can come only from the capture.
    engine->FVerTplFileName = resultFile;
    // Impression 3 was not among the enrolled ones, 0 to 2, so the match is between different
    // images of one finger.
    queue(0, 3);
    ASSERT_TRUE(pump_until_count("Capture", 1));
    settle();

    ASSERT_EQ(log.count("Capture"), 1);
    EXPECT_LT(log.position("CaptureToFile"), log.position("Capture"));
    const EventLog::Entry &capture = *log.all("Capture").front();
    EXPECT_EQ(capture.value, 1);
    EXPECT_TRUE(capture.matchesLast);
    EXPECT_EQ(template_version(capture.templ), 26);
    std::vector<uint8_t> file;
    ASSERT_TRUE(read_file(resultFile, &file));
    EXPECT_EQ(file, *capture.templ.bytes());
    bool changed = false;
    EXPECT_TRUE(engine->VerFinger(registration, capture.templ, false, changed));

    // Another finger's capture does not verify on the own stage.
    queue(5, 3);
    ASSERT_TRUE(pump_until_count("Capture", 2));
    EngineValue ownOnly = ConvertToRavlen(registration);
    EXPECT_FALSE(engine->VerFinger(ownOnly, ConvertToRavlen(log.all("Capture")[1]->templ), false, changed));
}

TEST_F(engine_live_test, auto_identify_finds_the_enrolled_finger_and_misses_an_unknown_one)
{
    start();
    const EngineValue registration = enroll_live();
    const int32_t cache = engine->CreateFPCacheDB();
    ASSERT_EQ(engine->AddRegTemplateToFPCacheDB(cache, 7, registration), 1);
    // From here on the capture event carries four integers instead of template bytes. The finger
    // was added under 7, so a hit starts with 7 and a miss with -1.
    engine->FAutoIdentify = true;

    queue(0, 4);
    ASSERT_TRUE(pump_until_count("Capture", 1));
    queue(6, 3);
    ASSERT_TRUE(pump_until_count("Capture", 2));
    // Fetched after both captures, as the second one may move the entries.
    const std::vector<const EventLog::Entry *> captures = log.all("Capture");
    ASSERT_TRUE(captures[0]->templ.is_int32s());
    const std::vector<int32_t> found = *captures[0]->templ.int32s(), missed = *captures[1]->templ.int32s();
    ASSERT_EQ(found.size(), 4u);
    EXPECT_EQ(found[0], 7);
    EXPECT_GE(found[1], engine->Threshold());
    EXPECT_GE(found[2], 1);
    ASSERT_EQ(missed.size(), 4u);
    EXPECT_EQ(missed[0], -1);
    engine->FreeFPCacheDB(cache);
}

TEST_F(engine_live_test, a_cancelled_capture_raises_nothing_until_capture_begins_again)
{
    start();
    engine->CancelCapture();
    queue(0, 0);
    settle();
    EXPECT_EQ(log.count("ImageReceived"), 0);
    EXPECT_EQ(log.count("FeatureInfo"), 0);
    EXPECT_EQ(log.count("Capture"), 0);

    engine->BeginCapture();
    queue(0, 1);
    ASSERT_TRUE(pump_until_count("Capture", 1));
    settle();
    // One and not two: the image delivered while capture was cancelled is dropped, not kept for
    // later.
    EXPECT_EQ(log.count("ImageReceived"), 1);
    EXPECT_EQ(log.count("FeatureInfo"), 1);
}

TEST_F(engine_live_test, the_engine_ended_or_let_go_inside_its_own_events)
{
    struct Case {
        const char *label;
        const char *event;
        bool release;
    };
    const Case cases[] = {
        {"EndEngine in the feature quality event", "FeatureInfo", false},
        {"EndEngine in the enrollment event", "Enroll", false},
        {"released in the feature quality event", "FeatureInfo", true},
        {"released in the enrollment event", "Enroll", true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        log = EventLog();
        start();
        // Watches the engine without keeping it alive.
        std::weak_ptr<TXQFPEng> watch = engine;
        bool done = false;
        onEvent = [&](const std::string &name) {
            if (done || name != c.event)
                return;
            // Set before the engine is touched, so an event raised during Close or EndEngine does
            // not enter this branch again.
            done = true;
            if (c.release) {
                // The fixture gives up its pointer while the engine's own event is still running
                // further up the stack.
                engine->Close();
                engine.reset();
            } else {
                engine->EndEngine();
            }
        };
        engine->BeginEnroll();
        for (int i = 0; i < 3; ++i)
            queue(0, i);
        ASSERT_TRUE(pump_messages_until([&] { return done; }, kPumpMs));
        pump_messages_until([] { return false; }, 500);
        // The callback refers to done and c, which live only for this round of the loop.
        onEvent = nullptr;
        // Nothing follows the event in which the engine went.
        EXPECT_EQ(log.entries.back().name, c.event);
        if (c.release) {
            // Pumped for rather than checked at once, since the last reference may be dropped only
            // after the event has returned.
            EXPECT_TRUE(pump_messages_until([&] { return watch.expired(); }, kPumpMs));
        } else {
            // EndEngine leaves the object in place but no longer valid; the host still has to
            // close and release it.
            EXPECT_FALSE(engine->EngineValid);
            engine->Close();
            engine.reset();
        }
        EXPECT_TRUE(pump_messages_until([] { return live_thread_count() == 0; }, kPumpMs));
    }
}

TEST_F(engine_live_test, the_makers_reader_enrolls_too)
{
    // With no device on the first reader, the images can come only from the maker's. This has to
    // precede start(), which initialises the engine.
    reader.set_devices({});
    start();
    engine->BeginEnroll();
    for (int i = 0; i < 3; ++i)
        queue_maker(0, i);
    ASSERT_TRUE(pump_until_count("Enroll", 1));
    // settle() would not do here, as it watches the queue of the other reader.
    pump_messages_until([] { return false; }, 300);
    EXPECT_EQ(log.count("FeatureInfo"), 3);
    EXPECT_EQ(log.count("ImageReceived"), 3);
    EXPECT_EQ(log.all("Enroll").front()->value, 1);
    EXPECT_EQ(template_version(engine->GetTemplate()), 26);
    // The maker's reader has no finger notices.
    EXPECT_EQ(log.count("FingerTouching"), 0);
}

} // namespace
