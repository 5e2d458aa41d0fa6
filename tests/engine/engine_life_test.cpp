// The engine's life cycle against the configured stand-ins: the defaults,
// the property writers, the InitEngine results and what each leaves, the
// stop, the one-to-one parameters, the reader texts, the template methods
// that need a manager, the results, the restart handler and closing.
#include "xqfpeng.h"

#include "control_template.h"
#include "engine_error.h"
#include "uru_manager.h"

#include "../readers/reader_test_support.h"
#include "control_template_samples.h"
#include "engine_standin_fixture.h"

#include <gtest/gtest.h>

#include <functional>

// The tests' view of the engine's private state.
struct TXQFPEngProbe {
    // FDoLearning is read under FEnrollLock, as are the option word and the samples below; the
    // values read with load() need no lock.
    static int32_t DoLearning(TXQFPEng &e)
    {
        std::lock_guard<std::mutex> held(e.FEnrollLock);
        return e.FDoLearning;
    }
    static int32_t MatchSecurity(TXQFPEng &e) { return e.FMatchSecurity.load(); }
    static int32_t VendorOptions(TXQFPEng &e)
    {
        std::lock_guard<std::mutex> held(e.FEnrollLock);
        return e.FVendorOptions;
    }
    static bool CaptureCancelled(TXQFPEng &e) { return e.FCaptureCancelled.load(); }
    static int32_t AutoIdentifyScore(TXQFPEng &e) { return e.FAutoIdentifyScore.load(); }
    // Counts the elements of the last image, so 0 means that there is none.
    static size_t ImageSize(TXQFPEng &e)
    {
        std::lock_guard<std::mutex> held(e.FImageLock);
        return e.FImage.size();
    }
    static int32_t MergeThreshold(TXQFPEng &e)
    {
        // Starting from -1 keeps a query that writes nothing from passing for a real threshold,
        // since the call's own result is not looked at.
        int32_t value = -1;
        alg_get_param(ALG_PARAM_MERGE_THRESHOLD, &value, e.FAlgContext);
        return value;
    }
    // Entry i of FSamplePtrs has to hold the address of FSamples[i]. The tests ask this again
    // after a stop and after new parameters, where the samples could have been moved or rebuilt
    // without their pointers.
    static bool SamplePointersAtSlots(TXQFPEng &e)
    {
        std::lock_guard<std::mutex> held(e.FEnrollLock);
        for (size_t i = 0; i < e.FSamples.size(); ++i)
            if (e.FSamplePtrs[i] != &e.FSamples[i])
                return false;
        return true;
    }
    // Gives each vendor sample some bytes, so that a later check for released samples has
    // something to find if the release did not happen.
    static void FillVendorSamples(TXQFPEng &e, size_t bytes)
    {
        std::lock_guard<std::mutex> held(e.FEnrollLock);
        for (auto &sample : e.FVendorSamples)
            sample.assign(bytes, 1);
    }
    // True only if each vendor sample is empty; a single one left over makes it false.
    static bool VendorSamplesReleased(TXQFPEng &e)
    {
        std::lock_guard<std::mutex> held(e.FEnrollLock);
        for (const auto &sample : e.FVendorSamples)
            if (!sample.empty())
                return false;
        return true;
    }
};

namespace
{

using namespace xq;
using xq::test::EngineOverStandinsTest;
using xq::test::Standins;
using Probe = TXQFPEngProbe;

// The base of the vendor option word. The learning flag is added to it, so learning switched on
// gives 0x40000001.
constexpr int32_t NEW_SDK = 0x40000000;

class engine_life_test : public EngineOverStandinsTest
{
};

TEST_F(engine_life_test, a_new_engine_has_its_defaults)
{
    EXPECT_EQ(engine->EnrollCount(), 3);
    EXPECT_EQ(engine->Threshold(), 10);
    EXPECT_EQ(engine->OneToOneThreshold(), 10);
    EXPECT_EQ(engine->SensorIndex(), 0);
    EXPECT_EQ(engine->TemplateLen, 1152);
    EXPECT_FALSE(engine->EngineValid.load());
    EXPECT_FALSE(engine->Active.load());
    EXPECT_FALSE(engine->IsRegister.load());
    EXPECT_EQ(engine->EnrollIndex.load(), 0);
    EXPECT_EQ(engine->ImageWidth.load(), 0);
    EXPECT_EQ(engine->ImageHeight.load(), 0);
    EXPECT_FALSE(engine->FForceSecondMatch.load());
    EXPECT_FALSE(engine->FAutoIdentify.load());
    EXPECT_FALSE(engine->FIsImageChange.load());
    // Before any capture the template is a null value, while its text form is an empty string and
    // the verification template is empty; callers have to tell these apart.
    EXPECT_TRUE(engine->GetTemplate().is_null());
    EXPECT_EQ(engine->GetTemplateAsString(), "");
    EXPECT_TRUE(engine->GetVerTemplate().is_empty());
    EXPECT_EQ(engine->GetVerScore(), 0);
    EXPECT_EQ(engine->GetFPEngineVersion(), "Ravlen 4.0");
    EXPECT_EQ(engine->GetSensorCount(), 0);
    EXPECT_EQ(engine->GetSensorSN(), "");
    EXPECT_EQ(engine->GetVendor(), "");
    EXPECT_EQ(engine->GetProduceName(), "");
    EXPECT_EQ(engine->Manager(), nullptr);
    // The window exists before any start, because InitEngine hands its handle to the manager
    // before the reader opens.
    EXPECT_NE(engine->WindowHandle(), 0u);
    EXPECT_EQ(Probe::MatchSecurity(*engine), 1);
    EXPECT_EQ(Probe::DoLearning(*engine), 0);
    EXPECT_EQ(Probe::VendorOptions(*engine), NEW_SDK);
    EXPECT_EQ(Probe::AutoIdentifyScore(*engine), 10);
    EXPECT_EQ(Probe::MergeThreshold(*engine), 50);
    EXPECT_EQ(Probe::ImageSize(*engine), 0u);
    EXPECT_TRUE(Probe::SamplePointersAtSlots(*engine));
    EXPECT_FALSE(Probe::CaptureCancelled(*engine));
}

TEST_F(engine_life_test, the_property_writers_clamp)
{
    // One row writes a value through a setter and names what the getter must then return; the two
    // functions let a single loop serve four properties.
    struct Case {
        const char *property;
        std::function<void(TXQFPEng &, int32_t)> write;
        std::function<int32_t(const TXQFPEng &)> read;
        int32_t value, stored;
    };
    auto enroll = [](TXQFPEng &e, int32_t v) { e.SetEnrollCount(v); };
    auto enrolled = [](const TXQFPEng &e) { return e.EnrollCount(); };
    auto threshold = [](TXQFPEng &e, int32_t v) { e.SetThreshold(v); };
    auto thresholdRead = [](const TXQFPEng &e) { return e.Threshold(); };
    auto oneToOne = [](TXQFPEng &e, int32_t v) { e.SetOneToOneThreshold(v); };
    auto oneToOneRead = [](const TXQFPEng &e) { return e.OneToOneThreshold(); };
    auto index = [](TXQFPEng &e, int32_t v) { e.SetSensorIndex(v); };
    auto indexRead = [](const TXQFPEng &e) { return e.SensorIndex(); };
    // The properties treat bad values differently. EnrollCount moves to the nearest end of 1 to 4,
    // so 7 becomes 4 and -3 becomes 1. A threshold outside 1 to 100 falls back to the default 10,
    // so 101 becomes 10 and not 100. SensorIndex is stored as given, even when negative; a bad
    // index shows only at the start.
    const Case cases[] = {
        {"EnrollCount", enroll, enrolled, 0, 1},
        {"EnrollCount", enroll, enrolled, 7, 4},
        {"EnrollCount", enroll, enrolled, -3, 1},
        {"EnrollCount", enroll, enrolled, 2, 2},
        {"EnrollCount", enroll, enrolled, 4, 4},
        {"Threshold", threshold, thresholdRead, 0, 10},
        {"Threshold", threshold, thresholdRead, 101, 10},
        {"Threshold", threshold, thresholdRead, -5, 10},
        {"Threshold", threshold, thresholdRead, 100, 100},
        {"Threshold", threshold, thresholdRead, 1, 1},
        {"OneToOneThreshold", oneToOne, oneToOneRead, 0, 10},
        {"OneToOneThreshold", oneToOne, oneToOneRead, 101, 10},
        {"OneToOneThreshold", oneToOne, oneToOneRead, -5, 10},
        {"OneToOneThreshold", oneToOne, oneToOneRead, 100, 100},
        {"OneToOneThreshold", oneToOne, oneToOneRead, 37, 37},
        {"SensorIndex", index, indexRead, 1000, 1000},
        {"SensorIndex", index, indexRead, -4, -4},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.property) + " := " + std::to_string(c.value));
        c.write(*engine, c.value);
        EXPECT_EQ(c.read(*engine), c.stored);
    }
}

TEST_F(engine_life_test, the_enrollment_switches)
{
    engine->SetEnrollCount(2);
    engine->BeginEnroll();
    EXPECT_TRUE(engine->IsRegister.load());
    // EnrollIndex starts at the enroll count, here 2.
    EXPECT_EQ(engine->EnrollIndex.load(), 2);
    // The count of a running enrollment never changes.
    engine->SetEnrollCount(4);
    EXPECT_EQ(engine->EnrollCount(), 2);
    engine->CancelEnroll();
    EXPECT_FALSE(engine->IsRegister.load());
    // Cancelling clears IsRegister but leaves EnrollIndex where it was, so the index alone does
    // not tell whether an enrollment is running.
    EXPECT_EQ(engine->EnrollIndex.load(), 2);
    engine->SetEnrollCount(4);
    EXPECT_EQ(engine->EnrollCount(), 4);
}

TEST_F(engine_life_test, the_capture_switches_need_a_valid_engine)
{
    // Without a start the engine is not valid and the call changes nothing.
    engine->CancelCapture();
    EXPECT_FALSE(Probe::CaptureCancelled(*engine));
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    engine->CancelCapture();
    EXPECT_TRUE(Probe::CaptureCancelled(*engine));
    // The stop does not clear the cancelled switch, which is why the next two calls can be told
    // apart.
    engine->EndEngine();
    engine->BeginCapture(); // not valid: the switch stays
    EXPECT_TRUE(Probe::CaptureCancelled(*engine));
    engine->BeginEnroll(); // an enrollment lets images through again
    EXPECT_FALSE(Probe::CaptureCancelled(*engine));
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    // Now that the engine is valid again, BeginCapture must undo the cancel that it could not undo
    // after the stop.
    engine->CancelCapture();
    engine->BeginCapture();
    EXPECT_FALSE(Probe::CaptureCancelled(*engine));
}

TEST_F(engine_life_test, init_engine_reports_the_open_and_a_second_call_activates)
{
    // A row holds the set-up, what the first InitEngine must return and leave behind, and what a
    // second call returns.
    struct Case {
        const char *label;
        std::function<void(const Standins &, TXQFPEng &)> setUp;
        int32_t first;
        bool valid, active;
        int32_t width, height; // ImageWidth, ImageHeight after the first call
        int32_t second;        // the second call's result (Active follows it)
    };
    // A size other than the 328 x 356 of the maker's reader, so ImageWidth and ImageHeight show
    // which reader was opened.
    standin::DpDeviceConfig wide;
    wide.width = 384, wide.height = 290, wide.rawSize = 384 * 290;
    // A first result of 2 or 3 still leaves the engine valid, only not active, and the second call
    // then answers 0 and activates it. A result of 1 leaves it invalid, and the second call
    // repeats the 1.
    const Case cases[] = {
        {"a reader of the first family", [&](const Standins &s, TXQFPEng &) { s.dp.set_devices({wide}); }, 0,
         true, true, 384, 290, 0},
        {"the maker's reader", [](const Standins &s, TXQFPEng &) { s.dp.set_devices({}); }, 0, true, true,
         328, 356, 0},
        {"libraries not ready", [](const Standins &s, TXQFPEng &) { s.fx.set_init_result(1); }, 1, false,
         false, 0, 0, 1},
        {"the maker's reader fails",
         [](const Standins &s, TXQFPEng &) {
             s.dp.set_devices({});
             s.maker.set_open_result(0);
         },
         2, true, false, 328, 356, 0},
        {"index out of range", [](const Standins &, TXQFPEng &e) { e.SetSensorIndex(5); }, 3, true, false, 0,
         0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        standins.reset();
        engine = std::make_shared<TXQFPEng>();
        c.setUp(standins, *engine);
        EXPECT_EQ(engine->InitEngine(), c.first);
        EXPECT_EQ(engine->EngineValid.load(), c.valid);
        EXPECT_EQ(engine->Active.load(), c.active);
        EXPECT_EQ(engine->ImageWidth.load(), c.width);
        EXPECT_EQ(engine->ImageHeight.load(), c.height);
        ASSERT_NE(engine->Manager(), nullptr);
        // The window is known to the reader before it opens.
        EXPECT_EQ(engine->Manager()->UserParam.Wnd.load(), engine->WindowHandle());
        // A reader's open makes the last image; otherwise there is none.
        const bool opened = c.first == 0 || c.first == 2;
        // The last image holds 328 * 356 pixels even for the 384 x 290 reader: its size does not
        // follow ImageWidth and ImageHeight. A maker's reader that fails with 2 has the image as
        // well.
        EXPECT_EQ(Probe::ImageSize(*engine), opened ? 328u * 356u : 0u);

        // The count is taken between the two calls, so the comparison below sees only what the
        // second one does.
        const int inits = standins.dp.call_count("FT_init");
        EXPECT_EQ(engine->InitEngine(), c.second);
        EXPECT_EQ(engine->Active.load(), c.second == 0);
        EXPECT_EQ(engine->EngineValid.load(), c.valid);
        // The manager is made once per start.
        EXPECT_EQ(standins.dp.call_count("FT_init"), inits);
        engine->Close();
    }
}

TEST_F(engine_life_test, a_second_start_after_three_reports_the_default_texts)
{
    // There is one reader, so index 5 is out of range: the readers are counted but none is opened,
    // and the vendor text stays empty.
    engine->SetSensorIndex(5);
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_INDEX_OUT_OF_RANGE);
    EXPECT_EQ(engine->GetSensorCount(), 1);
    EXPECT_EQ(engine->GetVendor(), "");
    // The index is still 5. The second call succeeds by activating the engine, not by opening a
    // reader, so the texts below are defaults and the serial number stays empty.
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    EXPECT_EQ(engine->GetVendor(), "Tarvessa Inc.");
    EXPECT_EQ(engine->GetProduceName(), "Lumora Fingerprint Scanner");
    EXPECT_EQ(engine->GetSensorSN(), "");
}

TEST_F(engine_life_test, the_reader_texts_come_from_the_open_reader)
{
    standin::DpDeviceConfig device;
    device.vendor = u"Vendor A", device.product = u"Product B", device.serial = u"Serial C";
    // Two equal devices let the count differ from 1 while the texts are the same whichever of them
    // is opened.
    standins.dp.set_devices({device, device});
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    EXPECT_EQ(engine->GetSensorCount(), 2);
    EXPECT_EQ(engine->GetVendor(), "Vendor A");
    EXPECT_EQ(engine->GetProduceName(), "Product B");
    EXPECT_EQ(engine->GetSensorSN(), "Serial C");
    engine->EndEngine();
    // Count and texts come from the manager, so they fall back to 0 and empty once the stop has
    // dropped it.
    EXPECT_EQ(engine->GetSensorCount(), 0);
    EXPECT_EQ(engine->GetVendor(), "");
}

TEST_F(engine_life_test, end_engine_twice_only_clears_the_flags)
{
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    // A weak pointer watches the manager without keeping it alive; a shared one would make the
    // expiry check below fail.
    std::weak_ptr<TURUManager> first = engine->Manager();
    Probe::FillVendorSamples(*engine, 16);
    engine->EndEngine();
    EXPECT_FALSE(engine->EngineValid.load());
    EXPECT_FALSE(engine->Active.load());
    EXPECT_EQ(engine->Manager(), nullptr);
    EXPECT_TRUE(first.expired()); // its capture thread ended with the stop
    EXPECT_TRUE(Probe::VendorSamplesReleased(*engine));
    EXPECT_TRUE(Probe::SamplePointersAtSlots(*engine));
    // No manager is left for the second stop, which must still be harmless.
    engine->EndEngine();
    EXPECT_FALSE(engine->EngineValid.load());
    EXPECT_EQ(engine->Manager(), nullptr);
    // A start after the stop makes a new manager.
    EXPECT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    // One FT_init for the first start and one for this start; the two stops add none.
    EXPECT_EQ(standins.dp.call_count("FT_init"), 2);
}

TEST_F(engine_life_test, end_engine_ends_a_running_enrollment)
{
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    engine->BeginEnroll();
    engine->EndEngine();
    EXPECT_FALSE(engine->IsRegister.load());
    // BeginEnroll set the index to the default count of 3, and the stop, like CancelEnroll, leaves
    // it there.
    EXPECT_EQ(engine->EnrollIndex.load(), 3);
}

TEST_F(engine_life_test, set_one_to_one_para_clamps_and_sets_the_option_word)
{
    struct Case {
        int32_t learning, security;
        int32_t doLearning, matchSecurity;
    };
    // Learning is held to 0 or 1 and security to 0 to 2. The row {5, 9} becomes 1 and 2, {0, -1}
    // becomes 0 and 0, and {-2, 2} becomes 0 and 2 only if negative learning counted as off; the
    // table expects 1, so any nonzero learning value counts as on.
    const Case cases[] = {{5, 9, 1, 2}, {0, -1, 0, 0}, {1, 1, 1, 1}, {-2, 2, 1, 2}, {0, 0, 0, 0}};
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.learning) + ", " + std::to_string(c.security));
        // Filled again for each row: after the first release the samples would be empty already
        // and the check below would prove nothing.
        Probe::FillVendorSamples(*engine, 16);
        engine->SetOneToOnePara(c.learning, c.security);
        EXPECT_EQ(Probe::DoLearning(*engine), c.doLearning);
        EXPECT_EQ(Probe::MatchSecurity(*engine), c.matchSecurity);
        EXPECT_EQ(Probe::VendorOptions(*engine), NEW_SDK + c.doLearning);
        // The word kept in the engine and the word last given to the vendor library have to agree,
        // or feature sizes would be asked for with other options than the engine holds.
        EXPECT_EQ(standins.dp.last_feature_options(), NEW_SDK + c.doLearning);
        EXPECT_TRUE(Probe::VendorSamplesReleased(*engine));
        EXPECT_TRUE(Probe::SamplePointersAtSlots(*engine));
    }
}

TEST_F(engine_life_test, set_one_to_one_para_is_ignored_while_enrolling)
{
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    // Values other than those passed below, so a call that was wrongly obeyed would show in both
    // fields.
    engine->SetOneToOnePara(1, 2);
    engine->BeginEnroll();
    Probe::FillVendorSamples(*engine, 16);
    // Taken after BeginEnroll, so only a query made by the refused call could raise the count.
    const int asked = standins.dp.call_count("FT_getFeaturesLen");
    engine->SetOneToOnePara(0, 0);
    EXPECT_EQ(Probe::DoLearning(*engine), 1);
    EXPECT_EQ(Probe::MatchSecurity(*engine), 2);
    EXPECT_EQ(Probe::VendorOptions(*engine), NEW_SDK + 1);
    EXPECT_EQ(standins.dp.call_count("FT_getFeaturesLen"), asked);
    // The samples of the running enrollment must survive; releasing them here would lose what had
    // been collected.
    EXPECT_FALSE(Probe::VendorSamplesReleased(*engine));
}

TEST_F(engine_life_test, set_one_to_one_para_before_a_start_counts_from_the_start)
{
    engine->SetOneToOnePara(1, 0);
    EXPECT_EQ(Probe::DoLearning(*engine), 1);
    EXPECT_EQ(Probe::MatchSecurity(*engine), 0);
    // The two parameters are stored at once, but the vendor library is not asked for anything
    // until a start.
    EXPECT_EQ(standins.dp.call_count("FT_getFeaturesLen"), 0);
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    // The start builds the option word from the stored learning flag: 0x40000000 + 1.
    EXPECT_EQ(Probe::VendorOptions(*engine), NEW_SDK + 1);
    EXPECT_EQ(standins.dp.last_feature_options(), NEW_SDK + 1);
}

TEST_F(engine_life_test, an_older_run_time_turns_the_option_word_to_zero)
{
    // With this run-time version the option word becomes 0 as a whole, base and learning flag
    // alike.
    standins.dp.set_version(2, 4);
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    EXPECT_EQ(Probe::VendorOptions(*engine), 0);
    engine->SetOneToOnePara(1, 1);
    EXPECT_EQ(Probe::VendorOptions(*engine), 0);
    EXPECT_EQ(standins.dp.last_feature_options(), 0);
    // The learning parameter is still stored as 1; only its way into the option word is closed.
    EXPECT_EQ(Probe::DoLearning(*engine), 1);
}

TEST_F(engine_life_test, the_vendor_security_level_is_set_only_while_valid)
{
    // The threshold is kept for the start, although no level is sent yet.
    engine->SetOneToOneThreshold(20);
    EXPECT_EQ(standins.mc.call_count("MC_setSecurityLevel"), 0);
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    double level = 0;
    ASSERT_TRUE(standins.mc.last_security_level(&level));
    EXPECT_DOUBLE_EQ(level, 0.1 / 20); // given at the open
    struct Case {
        int32_t value;
        double level;
    };
    // The level is 0.1 divided by the stored threshold, so a higher threshold gives a smaller
    // level. A value of 0 is first replaced by the default 10, which gives 0.1 / 10 = 0.01, and
    // 100 gives 0.001.
    for (const Case &c : {Case{50, 0.1 / 50}, Case{0, 0.01}, Case{100, 0.001}}) {
        SCOPED_TRACE(c.value);
        engine->SetOneToOneThreshold(c.value);
        ASSERT_TRUE(standins.mc.last_security_level(&level));
        EXPECT_DOUBLE_EQ(level, c.level);
    }
    // One call at the open and one for each of the three values; the setter after the stop below
    // must not add a fifth.
    EXPECT_EQ(standins.mc.call_count("MC_setSecurityLevel"), 4);
    engine->EndEngine();
    engine->SetOneToOneThreshold(30);
    EXPECT_EQ(standins.mc.call_count("MC_setSecurityLevel"), 4);
}

TEST_F(engine_life_test, no_security_level_reaches_libraries_that_are_not_ready)
{
    // Only this library fails to initialise, and that is enough for the whole start to report that
    // the libraries are not ready.
    standins.mc.set_init_result(1);
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_LIBRARIES_NOT_READY);
    engine->SetOneToOneThreshold(40);
    EXPECT_EQ(standins.mc.call_count("MC_setSecurityLevel"), 0);
}

TEST_F(engine_life_test, flushing_reaches_the_reader_only_while_valid)
{
    engine->FlushFPImages();
    EXPECT_EQ(standins.dp.call_count("FT_flushFpImages"), 0);
    standins.dp.set_init_result(1);
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_LIBRARIES_NOT_READY);
    engine->FlushFPImages();
    EXPECT_EQ(standins.dp.call_count("FT_flushFpImages"), 0);
    // The stop is needed before the next start: a second InitEngine alone would keep the manager
    // made with the failed libraries.
    engine->EndEngine();
    standins.dp.set_init_result(0);
    standins.dp.queue_image(xq::test::pattern(328, 356, 1), 328, 356);
    // Index 3 has no reader, so no capture thread can take the queued image first. If it is gone
    // at the end, the flush removed it.
    engine->SetSensorIndex(3); // valid, no capture running
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_INDEX_OUT_OF_RANGE);
    engine->FlushFPImages();
    EXPECT_EQ(standins.dp.call_count("FT_flushFpImages"), 1);
    EXPECT_EQ(standins.dp.queued_images(), 0);
}

TEST_F(engine_life_test, splitting_methods_need_a_manager_and_compose_follows_validity)
{
    const test::Bytes own = test::packed_template(7, 26);
    // No start has been made, so there is no manager and both splitting methods throw.
    EXPECT_THROW(engine->CompressTemplate("QUJD"), EngineError); // "ABC", a bare feature set
    EXPECT_THROW(engine->ConvertToRavlen(EngineValue::from_bytes(own)), EngineError);
    // Longer than the 1000 bytes the started manager allows, so the later result shows that the
    // features are cut to that length.
    const std::vector<uint8_t> features(1264, 0x33);
    EngineValue composed = engine->ComposeTemplate(features.data(), features.size(), own.data(), own.size());
    ASSERT_TRUE(composed.is_bytes());
    EXPECT_EQ(*composed.bytes(), own); // not valid: the own part alone

    standins.dp.set_init_result(1);
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_LIBRARIES_NOT_READY);
    // The failed start has left a manager, which is all that splitting needs, so the same text
    // that threw above now gives 300 bytes.
    EXPECT_EQ(engine->CompressTemplate("QUJD").bytes()->size(), 300u);
    composed = engine->ComposeTemplate(features.data(), features.size(), own.data(), own.size());
    // Composing asks for a valid engine and not just for a manager, so the features are still left
    // out.
    EXPECT_EQ(composed.bytes()->size(), own.size());
    engine->EndEngine();

    standins.dp.set_init_result(0);
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    ASSERT_EQ(engine->Manager()->MaxFeaturesLen.load(), 1000);
    composed = engine->ComposeTemplate(features.data(), features.size(), own.data(), own.size());
    // The composed template is the own part followed by the first 1000 of the 1264 feature bytes.
    ASSERT_EQ(composed.bytes()->size(), own.size() + 1000);
    // The appended block is stored masked: its first byte is 0x33 XOR VENDOR_BLOCK_MASK, directly
    // behind the own part.
    EXPECT_EQ((*composed.bytes())[own.size()], 0x33 ^ VENDOR_BLOCK_MASK);
    // The two splits are opposites: this one gives back the own part, and CompressTemplate below
    // gives the 1000 feature bytes with the mask taken off again.
    EngineValue ravlen = engine->ConvertToRavlen(composed);
    EXPECT_EQ(*ravlen.bytes(), own);
    EngineValue compressed = engine->CompressTemplate(engine->EncodeTemplate1(composed));
    EXPECT_EQ(*compressed.bytes(), std::vector<uint8_t>(1000, 0x33));
}

TEST_F(engine_life_test, the_template_forms_pass_through)
{
    const test::Bytes own = test::packed_template(3, 26);
    EngineValue t = EngineValue::from_bytes(own);
    EXPECT_FALSE(engine->IsOneToOneTemplate(t));
    // The template is changed in place, so the text made from it below already carries the
    // one-to-one mark.
    engine->ModifyTemplate(t, true);
    EXPECT_TRUE(engine->IsOneToOneTemplate(t));
    const std::string text = engine->EncodeTemplate1(t);
    EXPECT_EQ(engine->DecodeTemplate1(text), t);
    EngineValue decoded;
    // The two decoding methods must agree, one by returning the value and the other through its
    // argument with a success flag; the two encoding methods likewise.
    EXPECT_TRUE(engine->DecodeTemplate(text, decoded));
    EXPECT_EQ(decoded, t);
    std::string encoded;
    EXPECT_TRUE(engine->EncodeTemplate(t, encoded));
    EXPECT_EQ(encoded, text);
    // Five characters are not a whole number of Base64 groups of four, and this form reports that
    // by throwing.
    EXPECT_THROW(engine->DecodeTemplate1("abcde"), EngineError);
    EXPECT_TRUE(engine->ConvertAttTemplate(t).is_null());
    EXPECT_FALSE(engine->SaveTemplate("   ", t));
}

TEST_F(engine_life_test, a_restart_follows_the_managers_rules)
{
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    std::shared_ptr<TURUManager> manager = engine->Manager();
    // The messages are all posted before the queue is pumped, so ten restart requests have to be
    // worked off in one go.
    for (int i = 0; i < 10; ++i)
        post_message(engine->WindowHandle(), WM_XQ_RESTART_CAPTURE);
    pump_messages();
    EXPECT_TRUE(manager->CaptureThreadAlive());
    // However many restarts were asked for, two capture threads must not have been acquiring from
    // the reader at the same time.
    EXPECT_LE(standins.dp.max_concurrent_acquirers(), 1);
    // After an explicit stop a restart starts nothing.
    manager->StopCapture();
    post_message(engine->WindowHandle(), WM_XQ_RESTART_CAPTURE);
    pump_messages();
    EXPECT_FALSE(manager->CaptureThreadAlive());
}

TEST_F(engine_life_test, every_message_is_handled_without_leaving_the_window)
{
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    // The last entry is none of the named messages, so the window's handling of an unknown number
    // is covered too.
    const unsigned messages[] = {WM_XQ_RESTART_CAPTURE, WM_XQ_IMAGE_RECEIVED, WM_XQ_FEATURE_INFO,
                                 WM_XQ_ENROLL_DONE,     WM_XQ_CAPTURE_DONE,   WM_XQ_EXTRACT_ERROR,
                                 WM_XQ_FINGER_TOUCHING, WM_XQ_FINGER_LEAVING, XQ_WM_USER + 999};
    for (unsigned message : messages) {
        SCOPED_TRACE(message);
        // Each message goes both ways, through the queue and as a direct send, and the direct send
        // must answer 0.
        EXPECT_TRUE(post_message(engine->WindowHandle(), message));
        pump_messages();
        EXPECT_EQ(send_message(engine->WindowHandle(), message), 0);
    }
}

TEST_F(engine_life_test, close_ends_the_engine_and_destroys_the_window)
{
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    std::weak_ptr<TURUManager> manager = engine->Manager();
    int touched = 0;
    // The handler refers to a local counter, so Close has to drop it; a call after this test ended
    // would write to a variable that is gone.
    engine->FOnFingerTouching = [&](TXQFPEng *) { ++touched; };
    // Kept in a copy, because WindowHandle() answers 0 after Close and the old handle is needed to
    // show that it no longer takes messages.
    const WindowHandle window = engine->WindowHandle();
    engine->Close();
    EXPECT_FALSE(engine->EngineValid.load());
    EXPECT_TRUE(manager.expired());
    EXPECT_EQ(engine->WindowHandle(), 0u);
    EXPECT_FALSE(post_message(window, WM_XQ_FINGER_TOUCHING));
    EXPECT_FALSE(engine->FOnFingerTouching);
    // Closing again, and stopping after closing, must both be harmless, since a host may do
    // either.
    engine->Close();
    engine->EndEngine();
    EXPECT_EQ(touched, 0);
}

TEST_F(engine_life_test, inside_a_host_pipeline_call_close_waits_for_its_end)
{
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    std::weak_ptr<TURUManager> manager = engine->Manager();
    const WindowHandle window = engine->WindowHandle();
    {
        // Pipeline calls nest. What Close puts off is finished when the outermost one ends, so the
        // end of the inner call must not destroy the window.
        TXQFPEng::HostPipelineCall outer(*engine);
        {
            TXQFPEng::HostPipelineCall inner(*engine);
            // Inside the call Close takes effect at once for the engine's state: it is no longer
            // valid and has no manager. Only the wait and the window's destruction are left for
            // later.
            engine->Close();
            EXPECT_FALSE(engine->EngineValid.load());
            EXPECT_EQ(engine->Manager(), nullptr);
        }
        // Still inside the outer call: the window stays.
        EXPECT_EQ(engine->WindowHandle(), window);
        EXPECT_TRUE(post_message(window, WM_XQ_EXTRACT_ERROR));
    }
    // The end of the outer call has destroyed the window, so the post that succeeded just above
    // now fails with the same handle.
    EXPECT_EQ(engine->WindowHandle(), 0u);
    EXPECT_FALSE(post_message(window, WM_XQ_EXTRACT_ERROR));
    // The detached manager was waited for when the call ended.
    EXPECT_TRUE(manager.expired());
}

TEST_F(engine_life_test, inside_a_host_pipeline_call_end_engine_defers_its_wait)
{
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    std::weak_ptr<TURUManager> manager = engine->Manager();
    {
        TXQFPEng::HostPipelineCall call(*engine);
        // The engine lets go of its manager at once, but the wait for it is put off to the end of
        // the call.
        engine->EndEngine();
        EXPECT_EQ(engine->Manager(), nullptr);
        // The manager can still be locked here because it is kept until the call ends; its capture
        // has nevertheless been told to stop already.
        std::shared_ptr<TURUManager> detached = manager.lock();
        ASSERT_NE(detached, nullptr);
        EXPECT_TRUE(detached->CaptureStopped());
        detached.reset();
        // A start inside the call is a new engine start.
        EXPECT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    }
    // The end of the call releases only the old manager. The start made inside the call must
    // survive it, valid and with its window.
    EXPECT_TRUE(manager.expired());
    EXPECT_TRUE(engine->EngineValid.load());
    EXPECT_NE(engine->WindowHandle(), 0u);
}

TEST_F(engine_life_test, the_engine_may_go_first_on_any_thread)
{
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK);
    std::weak_ptr<TURUManager> manager = engine->Manager();
    // Closing comes first and on this thread, so manager and window are already gone when the
    // engine is released elsewhere.
    engine->Close();
    // The fixture's pointer is moved into the thread and reset there, which leaves the fixture
    // without an engine. The join makes sure the release is complete before the last check.
    std::thread([e = std::move(engine)]() mutable { e.reset(); }).join();
    EXPECT_TRUE(manager.expired());
}

} // namespace
