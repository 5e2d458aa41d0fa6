// The engine's message handlers on the host thread: the result files they
// write before the events, the events themselves, and what they leave out
// (a result that is no template, a blank file name, a file event without a
// handler, suppressed events).
#include "engine_test_support.h"
#include "image_test_support.h"

#include "image_io.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace
{

using namespace xq;
using namespace xq::test;
using xq::GreyImage;

// What the events reported, in order.
struct Events {
    // The three lists run in parallel: entry i of each belongs to the same event, which is why
    // record() appends to all of them.
    std::vector<std::string> names;
    std::vector<bool> results;
    std::vector<EngineValue> templates;
};

class engine_handlers_test : public EngineFixture
{
  protected:
    void hook()
    {
        // The file events carry no template, so record() gets none from them.
        engine->FOnEnrollToFile = [this](TXQFPEng *, bool ok) { record("EnrollToFile", ok); };
        engine->FOnEnroll = [this](TXQFPEng *, bool ok, const EngineValue &t) { record("Enroll", ok, &t); };
        engine->FOnCaptureToFile = [this](TXQFPEng *, bool ok) { record("CaptureToFile", ok); };
        engine->FOnCapture = [this](TXQFPEng *, bool ok, const EngineValue &t) { record("Capture", ok, &t); };
    }
    void record(const char *name, bool ok, const EngineValue *t = nullptr)
    {
        events.names.push_back(name);
        events.results.push_back(ok);
        // An empty value keeps the lists aligned when there is no template. After a file event and
        // its result event, the template is therefore at index 1.
        events.templates.push_back(t ? *t : EngineValue());
        // A result file is complete before its event.
        if (std::string(name).find("ToFile") != std::string::npos)
            fileAtEvent = std::filesystem::exists(path);
    }
    // A finished host enrollment (its events are suppressed), then the
    // enrollment message as the capture thread would send it.
    void enroll_and_report(bool succeed)
    {
        // Makes the vendor's registration fail, so the third image ends the enrollment with the
        // failure array in place of a template.
        if (!succeed)
            matcher.force_created(0);
        engine->BeginEnroll();
        for (int i = 0; i < 3; ++i)
            extract(impression_image(0, i));
        // Lifts the forced failure again, so later enrollments in the same test are not affected.
        matcher.force_created(-1);
        // Sent, not posted: the handler has run and the events are recorded when this returns. The
        // last argument is the success flag that the events report.
        send_message(engine->WindowHandle(), WM_XQ_ENROLL_DONE, succeed ? 1 : 0);
    }
    // Here the message's 0 does not mean failure; the capture event still reports true.
    void capture_and_report(bool autoIdentify = false)
    {
        extract(impression_image(0, 0), autoIdentify);
        send_message(engine->WindowHandle(), WM_XQ_CAPTURE_DONE, 0);
    }
    std::vector<uint8_t> file_bytes()
    {
        std::vector<uint8_t> bytes;
        read_file(path, &bytes);
        return bytes;
    }

    ScratchFolder folder;
    // Must stay declared after folder, because members are initialized in order of declaration and
    // this one calls folder.file().
    std::string path = folder.file("result.tpl");
    Events events;
    bool fileAtEvent = false;
};

TEST_F(engine_handlers_test, an_enrollment_writes_its_file_then_raises_both_events)
{
    hook();
    engine->FRegTplFileName = path;
    enroll_and_report(true);

    EXPECT_EQ(events.names, (std::vector<std::string>{"EnrollToFile", "Enroll"}));
    EXPECT_EQ(events.results, (std::vector<bool>{true, true}));
    EXPECT_TRUE(fileAtEvent);
    const EngineValue templ = engine->GetTemplate();
    // Index 0 belongs to the file event and holds just the empty placeholder.
    EXPECT_EQ(events.templates[1], templ);
    // The file holds the template's bare bytes, with nothing added before or after.
    EXPECT_EQ(file_bytes(), *templ.bytes());
}

TEST_F(engine_handlers_test, a_failed_enrollment_writes_no_file)
{
    hook();
    engine->FRegTplFileName = path;
    enroll_and_report(false);
    EXPECT_EQ(events.names, (std::vector<std::string>{"EnrollToFile", "Enroll"}));
    // Both events still come, with false, so a host waiting for them learns of the failure.
    EXPECT_EQ(events.results, (std::vector<bool>{false, false}));
    EXPECT_EQ(events.templates[1], EngineValue::from_int32s({255}));
    EXPECT_FALSE(std::filesystem::exists(path));
}

TEST_F(engine_handlers_test, result_files_only_for_a_file_event_and_a_name)
{
    // written says whether the file must exist, reported what the file event must say. They differ
    // for a blank name: no file was asked for, so nothing failed and the event says true. A
    // missing folder is a write that was asked for and failed, so it says false.
    struct Case {
        const char *label;
        bool fileEvent;
        std::string name;
        bool written;
        bool reported;
    };
    const Case cases[] = {
        {"name and file event", true, "result.tpl", true, true},
        {"blank name", true, "   ", false, true},
        {"no file event", false, "result.tpl", false, true},
        {"a folder that does not exist", true, "missing/result.tpl", false, false},
    };
    for (const bool enrollment : {true, false}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(enrollment ? "enrollment, " : "capture, ") + c.label);
            // Clears the file of an earlier case, which would otherwise make a case that writes
            // nothing look as if it had. Removing a file that is not there is no error.
            std::filesystem::remove(path);
            events = Events();
            // Needed in each round, since the case without a file event takes two of the handlers
            // away.
            hook();
            if (!c.fileEvent) {
                engine->FOnEnrollToFile = nullptr;
                engine->FOnCaptureToFile = nullptr;
            }
            // The blank name is passed as it is; joined to the folder's path it would no longer be
            // blank.
            const std::string name = c.name == "   " ? c.name : folder.file(c.name);
            // Just the name that belongs to the message under test is set, so a file cannot come
            // from the other kind of result.
            engine->FRegTplFileName = enrollment ? name : "";
            engine->FVerTplFileName = enrollment ? "" : name;
            if (enrollment)
                enroll_and_report(true);
            else
                capture_and_report();
            EXPECT_EQ(std::filesystem::exists(path), c.written);
            const size_t expectedEvents = c.fileEvent ? 2 : 1;
            ASSERT_EQ(events.names.size(), expectedEvents);
            if (c.fileEvent) {
                EXPECT_EQ(events.results[0], c.reported);
            }
            // The last event is the enrollment or capture itself, which succeeds even when its
            // file could not be written.
            EXPECT_TRUE(events.results.back());
        }
    }
}

TEST_F(engine_handlers_test, a_capture_writes_its_template_then_raises_both_events)
{
    hook();
    engine->FVerTplFileName = path;
    capture_and_report();
    EXPECT_EQ(events.names, (std::vector<std::string>{"CaptureToFile", "Capture"}));
    EXPECT_EQ(events.results, (std::vector<bool>{true, true}));
    EXPECT_TRUE(fileAtEvent);
    EXPECT_EQ(template_version(events.templates[1]), 26);
    EXPECT_EQ(file_bytes(), *engine->GetTemplate().bytes());
}

TEST_F(engine_handlers_test, an_identification_result_is_no_template_file)
{
    hook();
    engine->FVerTplFileName = path;
    // Nothing is cached, so the result is the number array for no match. Such a result counts as a
    // file that was asked for and failed, unlike a blank name.
    capture_and_report(true);
    EXPECT_EQ(events.names, (std::vector<std::string>{"CaptureToFile", "Capture"}));
    // The file was asked for and not written.
    EXPECT_EQ(events.results, (std::vector<bool>{false, true}));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(events.templates[1].is_int32s());
}

TEST_F(engine_handlers_test, results_of_host_images_raise_no_events)
{
    hook();
    engine->FOnFeatureInfo = [](TXQFPEng *e, int32_t) {
        // Sent from inside the quality event, so the handlers run while the host image is still
        // being processed. Posted messages would wait in the queue until after the call and would
        // not test the suppression.
        send_message(e->WindowHandle(), WM_XQ_CAPTURE_DONE, 0);
        send_message(e->WindowHandle(), WM_XQ_ENROLL_DONE, 1);
    };
    extract(impression_image(0, 0));
    EXPECT_TRUE(events.names.empty());
}

TEST_F(engine_handlers_test, posted_notices_raise_their_events_when_pumped)
{
    int received = 0, touching = 0, leaving = 0;
    // The flag arrives as true and by reference, so a handler can change it.
    engine->FOnImageReceived = [&](TXQFPEng *, bool &valid) {
        EXPECT_TRUE(valid);
        valid = false;
        ++received;
    };
    engine->FOnFingerTouching = [&](TXQFPEng *) { ++touching; };
    engine->FOnFingerLeaving = [&](TXQFPEng *) { ++leaving; };
    // The image notice counted below comes from this call itself; the test posts just the two
    // finger notices.
    extract(impression_image(0, 0));
    post_message(engine->WindowHandle(), WM_XQ_FINGER_TOUCHING);
    post_message(engine->WindowHandle(), WM_XQ_FINGER_LEAVING);
    // Nothing may be delivered before the queue is pumped, not even the notice of the extraction
    // that has already returned.
    EXPECT_EQ(received, 0);
    pump_messages();
    EXPECT_EQ(received, 1);
    EXPECT_EQ(touching, 1);
    EXPECT_EQ(leaving, 1);
}

TEST_F(engine_handlers_test, messages_without_handlers_raise_nothing)
{
    // Gives the engine a result first, so the capture message below has a template it could write.
    extract(impression_image(0, 0));
    for (const unsigned message :
         {WM_XQ_IMAGE_RECEIVED, WM_XQ_FEATURE_INFO, WM_XQ_ENROLL_DONE, WM_XQ_CAPTURE_DONE,
          WM_XQ_EXTRACT_ERROR, WM_XQ_FINGER_TOUCHING, WM_XQ_FINGER_LEAVING})
        send_message(engine->WindowHandle(), message, 1);
    // A file name alone is not enough: without a file event handler no file is written.
    engine->FVerTplFileName = path;
    send_message(engine->WindowHandle(), WM_XQ_CAPTURE_DONE, 0);
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
