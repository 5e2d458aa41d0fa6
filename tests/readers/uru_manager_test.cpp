// The reader manager against the configured stand-ins: starting the run
// times, the run-time generation and the feature length, both reader
// families with their texts and sizes, and closing.
#include "uru_manager.h"

#include "reader_test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

namespace
{

using namespace xq;
using xq::test::Standins;

// The flag in the option word that a newer run time gets: 1 becomes 0x40000001.
constexpr int32_t NEW_SDK = 0x40000000;

class uru_manager_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(standins.loaded());
        // Creating a manager already calls the libraries, so the counters are reset before one
        // exists. That is what allows the tests to expect exact call counts.
        standins.reset();
    }
    void TearDown() override
    {
        // A test may have dropped its manager already, so the pointer can be null here.
        if (manager)
            manager->StopCapture();
        manager.reset();
    }
    std::shared_ptr<TURUManager> make()
    {
        // The new manager is built before the assignment releases the old one. Tests that make
        // several reset the pointer first, so that two never exist together.
        manager = std::make_shared<TURUManager>();
        return manager;
    }
    // The maker's library as the manager sees it when the file is missing.
    void without_maker_library()
    {
        free_library(manager->DevCtlModule);
        // The handle is zeroed so that it cannot be freed again, and the record is replaced
        // because its entries pointed into the library just released.
        manager->DevCtlModule = 0;
        manager->DevCtl = XQDevCtl();
    }

    Standins standins;
    std::shared_ptr<TURUManager> manager;
};

TEST_F(uru_manager_test, creation_binds_and_starts_the_libraries)
{
    make();
    EXPECT_TRUE(manager->LibrariesReady);
    EXPECT_NE(manager->FpFnsModule, 0u);
    EXPECT_NE(manager->FtrExModule, 0u);
    EXPECT_NE(manager->MatchModule, 0u);
    EXPECT_NE(manager->DevCtlModule, 0u);
    EXPECT_NE(manager->Dewarp.DewarpModule, 0u);
    EXPECT_NE(manager->FtContext, 0u);
    EXPECT_NE(manager->FxContext, 0u);
    EXPECT_NE(manager->McContext, 0u);
    for (const char *call : {"FT_init", "FT_createContext"})
        EXPECT_EQ(standins.dp.call_count(call), 1) << call;
    // 300 is the length before any library was asked for one, and it also acts as the lower limit
    // later on.
    EXPECT_EQ(manager->MaxFeaturesLen.load(), 300);
    EXPECT_DOUBLE_EQ(manager->SecurityLevel, 0.01);
    // Stop reads 1 whenever no capture thread of the manager is wanted, so a new manager starts
    // out stopped.
    EXPECT_EQ(manager->UserParam.Stop.load(), 1);
    EXPECT_FALSE(manager->CaptureRunning.load());
    EXPECT_EQ(manager->ReaderHandle, 0);
    // The raw-frame buffers exist whatever is opened later.
    EXPECT_EQ(manager->WorkBuffer.size(), static_cast<size_t>(DP_RAW_FRAME_SIZE));
    EXPECT_GE(manager->ImageBuffer.size(), TURUManager::IMAGE_BUFFER_SIZE);
}

TEST_F(uru_manager_test, a_start_that_fails_leaves_the_libraries_not_ready)
{
    struct Case {
        const char *label;
        std::function<void(const Standins &)> fail;
        const char *laterCall; // a call of the start that must not come
    };
    // The start runs the three inits first and then creates the contexts in the order FT, FX, MC.
    // A failing init therefore shows as no FT_createContext call, and a failing context as no call
    // for the next one. MC_createContext comes last, so nothing is left to check after it.
    const Case cases[] = {
        {"FT_init", [](const Standins &s) { s.dp.set_init_result(1); }, "FT_createContext"},
        {"FX_init", [](const Standins &s) { s.fx.set_init_result(1); }, "FT_createContext"},
        {"MC_init", [](const Standins &s) { s.mc.set_init_result(1); }, "FT_createContext"},
        {"FT_createContext", [](const Standins &s) { s.dp.set_create_context_result(1); },
         "FX_createContext"},
        {"FX_createContext", [](const Standins &s) { s.fx.set_create_context_result(1); },
         "MC_createContext"},
        {"MC_createContext", [](const Standins &s) { s.mc.set_create_context_result(5); }, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // The reset clears both the failure planted by the previous case and its call counts.
        standins.reset();
        // The failure is planted before the manager is made, because the constructor runs the
        // start.
        c.fail(standins);
        make();
        EXPECT_FALSE(manager->LibrariesReady);
        if (c.laterCall) {
            // The prefix of the call's name picks the control that counts it: FX_createContext is
            // looked up in the extractor's.
            const int count = std::strncmp(c.laterCall, "FT_", 3) == 0 ? standins.dp.call_count(c.laterCall)
                              : std::strncmp(c.laterCall, "FX_", 3) == 0
                                  ? standins.fx.call_count(c.laterCall)
                                  : standins.mc.call_count(c.laterCall);
            EXPECT_EQ(count, 0);
        }
        // The maker's library and dewarp are still bound.
        EXPECT_NE(manager->DevCtlModule, 0u);
        EXPECT_NE(manager->Dewarp.DewarpModule, 0u);
        // With libraries that are not ready the word must come back untouched. On a ready, newer
        // run time 1 would have become 0x40000001.
        int32_t options = 1;
        manager->UpdateMaxFeaturesLen(options);
        EXPECT_EQ(options, 1);
        EXPECT_EQ(manager->MaxFeaturesLen.load(), 300);
        EXPECT_EQ(manager->OpenReader(0), TURUManager::OPEN_LIBRARIES_NOT_READY);
        // The open gives up before it even counts the devices.
        EXPECT_EQ(standins.dp.call_count("FT_getNumDevices"), 0);
        EXPECT_EQ(manager->WorkBuffer.size(), static_cast<size_t>(DP_RAW_FRAME_SIZE));
        EXPECT_GE(manager->ImageBuffer.size(), TURUManager::IMAGE_BUFFER_SIZE);
        manager.reset();
    }
}

TEST_F(uru_manager_test, missing_libraries_bind_nothing_further)
{
    manager = std::make_shared<TURUManager>(module_folder() + "no-such-folder/");
    EXPECT_FALSE(manager->LibrariesReady);
    EXPECT_EQ(manager->FpFnsModule, 0u);
    EXPECT_EQ(manager->DevCtlModule, 0u);
    EXPECT_EQ(manager->Dewarp.DewarpModule, 0u);
    // With no library there is no version to read, and the generation then stays at the newer one.
    EXPECT_TRUE(manager->NewDpSdk);
    // The maker's index is refused as well, although that reader needs none of the missing DP
    // devices.
    EXPECT_EQ(manager->OpenReader(TURUManager::MAKER_READER_INDEX), TURUManager::OPEN_LIBRARIES_NOT_READY);
}

TEST_F(uru_manager_test, the_run_time_version_tells_the_generation)
{
    struct Case {
        uint32_t major, minor;
        bool newSdk;
    };
    // Major and minor are compared as numbers, with 2.5 as the first new version. So 2.10 is new
    // although it sorts before 2.5 as text, and 1.9 is old although its minor is above 5.
    const Case cases[] = {{2, 4, false}, {2, 5, true}, {3, 0, true}, {1, 9, false}, {2, 10, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
        standins.dp.set_version(c.major, c.minor);
        // The version is set before make because it is read while the manager is being created.
        EXPECT_EQ(make()->NewDpSdk, c.newSdk);
        manager.reset();
    }
}

TEST_F(uru_manager_test, the_option_word_follows_the_generation)
{
    struct Case {
        uint32_t minor;
        int32_t in, out;
    };
    // On 2.5 the words 0 and 1 gain the flag, words that already carry it keep it, and 5 passes
    // unchanged. On 2.4 each word listed becomes 0, including one that carries the flag.
    const Case cases[] = {
        {5, 0, NEW_SDK}, {5, 1, NEW_SDK + 1}, {5, NEW_SDK, NEW_SDK}, {5, NEW_SDK + 1, NEW_SDK + 1},
        {5, 5, 5},       {4, 1, 0},           {4, NEW_SDK + 1, 0},   {4, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE("2." + std::to_string(c.minor) + " options " + std::to_string(c.in));
        standins.reset();
        standins.dp.set_version(2, c.minor);
        make();
        int32_t options = c.in;
        manager->UpdateMaxFeaturesLen(options);
        EXPECT_EQ(options, c.out);
        // The word the library received has to equal the one written back to the caller.
        EXPECT_EQ(standins.dp.last_feature_options(), c.out);
        // The order is part of the check: purpose 2 is asked before purpose 1.
        EXPECT_EQ(standins.dp.feature_purposes(), (std::vector<int>{0, 2, 1}));
        manager.reset();
    }
}

TEST_F(uru_manager_test, the_feature_length_is_the_largest_asked_and_never_shrinks)
{
    struct Case {
        const char *label;
        int lengths[3]; // purposes 0, 1, 2
        int expected;
    };
    // The expected value is the largest of 300 and the three lengths: 100, 299 and 0 give 300,
    // while 400, 300 and 1264 give 1264. The last case puts its maximum at purpose 2, so leaving
    // that purpose out would fail.
    const Case cases[] = {
        {"all below 300", {100, 299, 0}, 300},
        {"the defaults", {600, 1000, 600}, 1000},
        {"verification the longest", {400, 300, 1264}, 1264},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        standins.reset();
        for (int purpose = 0; purpose < 3; ++purpose)
            standins.dp.set_features_len(purpose, c.lengths[purpose]);
        make();
        int32_t options = 0;
        manager->UpdateMaxFeaturesLen(options);
        EXPECT_EQ(manager->MaxFeaturesLen.load(), c.expected);
        // Every length now falls below 300. A plain recomputation would give 300, but the earlier
        // maximum has to stay.
        for (int purpose = 0; purpose < 3; ++purpose)
            standins.dp.set_features_len(purpose, 250);
        manager->UpdateMaxFeaturesLen(options);
        EXPECT_EQ(manager->MaxFeaturesLen.load(), c.expected);
        manager.reset();
    }
}

TEST_F(uru_manager_test, no_device_and_no_maker_library_gives_two_with_the_makers_sizes)
{
    // With no devices, index 0 falls through to the maker's reader, which here has no library
    // either. The open fails, yet sizes, buffers and texts are already filled in.
    standins.dp.set_devices({});
    make();
    without_maker_library();
    manager->SecurityLevel = 0.004;
    EXPECT_EQ(manager->OpenReader(0), TURUManager::OPEN_MAKER_READER_FAILED);
    EXPECT_EQ(manager->DeviceCount, 0);
    EXPECT_EQ(manager->ImageWidth, 328);
    EXPECT_EQ(manager->ImageHeight, 356);
    EXPECT_EQ(manager->RawWidth.load(), 500);
    EXPECT_EQ(manager->RawHeight.load(), 550);
    EXPECT_EQ(manager->SensorKind.load(), 500);
    EXPECT_EQ(manager->RawBufferSize, 111808);
    EXPECT_EQ(manager->RawBuffer.size(), 111808u);
    // 275000 is 500 x 550, one byte for each pixel of the maker's raw image.
    EXPECT_GE(manager->ImageBuffer.size(), 275000u);
    EXPECT_EQ(manager->WorkBuffer.size(), 222040u);
    EXPECT_EQ(manager->VendorName, "Tarvessa Inc.");
    EXPECT_EQ(manager->ProductName, "Lumora Fingerprint Scanner");
    EXPECT_EQ(manager->SerialNumber, TURUManager::MAKER_SERIAL_NUMBER);
    EXPECT_FALSE(manager->CaptureRunning.load());
    EXPECT_EQ(manager->UserParam.Stop.load(), 1);
    EXPECT_EQ(standins.maker.call_count("FT_OpenReader"), 0);
    double level = 0;
    // The level set on the manager reaches the matcher during the open, even though that open ends
    // in failure.
    ASSERT_TRUE(standins.mc.last_security_level(&level));
    EXPECT_DOUBLE_EQ(level, 0.004);
}

TEST_F(uru_manager_test, without_devices_the_makers_reader_opens_and_reports_itself)
{
    standins.dp.set_devices({});
    make();
    EXPECT_EQ(manager->OpenReader(0), TURUManager::OPEN_OK);
    EXPECT_GT(manager->ReaderHandle, 0);
    EXPECT_EQ(manager->RawWidth.load(), 500);
    EXPECT_EQ(manager->RawHeight.load(), 550);
    EXPECT_EQ(manager->SensorKind.load(), 500);
    EXPECT_EQ(manager->ImageWidth, 328);
    EXPECT_EQ(manager->ImageHeight, 356);
    EXPECT_EQ(manager->SerialNumber, "XQ-SIM-0001");
    // The device count is now the one the maker's reader reports, replacing the 0 found among the
    // DP devices.
    EXPECT_EQ(manager->DeviceCount, 1);
    EXPECT_EQ(manager->ProductName, "Stand-in Maker Reader");
    EXPECT_EQ(manager->VendorName, "Tarvessa Inc.");
    EXPECT_EQ(standins.maker.call_count("FT_BeginCapture"), 1);
    EXPECT_TRUE(standins.maker.capturing());
    // No thread of the manager's own runs for this reader.
    EXPECT_FALSE(manager->CaptureRunning.load());
    EXPECT_FALSE(manager->CaptureThreadAlive());
    EXPECT_EQ(manager->UserParam.Stop.load(), 1);
    // The library delivers by callback, so stopping means ending the library's capture, with no
    // thread to join.
    manager->StopCapture();
    EXPECT_FALSE(standins.maker.capturing());
}

TEST_F(uru_manager_test, index_1000_opens_the_makers_reader_beside_devices)
{
    make();
    EXPECT_EQ(manager->OpenReader(TURUManager::MAKER_READER_INDEX), TURUManager::OPEN_OK);
    EXPECT_EQ(standins.dp.call_count("FT_getDeviceList"), 0);
    EXPECT_EQ(standins.dp.call_count("FT_connectDevice"), 0);
    EXPECT_EQ(standins.maker.call_count("FT_OpenReader"), 1);
    EXPECT_FALSE(manager->CaptureThreadAlive());
}

TEST_F(uru_manager_test, an_index_out_of_range_gives_three_and_allocates_nothing)
{
    standins.dp.set_devices({standin::DpDeviceConfig{}, standin::DpDeviceConfig{}});
    // With two devices only 0 and 1 are valid. 2 is the first index past the end, and 999 and 1001
    // show that 1000 alone is special.
    for (int32_t index : {2, -1, 5, 999, 1001}) {
        SCOPED_TRACE(index);
        // A fresh manager for each index ensures that the empty buffers are not left over from
        // another open.
        make();
        EXPECT_EQ(manager->OpenReader(index), TURUManager::OPEN_INDEX_OUT_OF_RANGE);
        EXPECT_EQ(manager->DeviceCount, 2);
        EXPECT_TRUE(manager->UserParam.Buffer.empty());
        EXPECT_TRUE(manager->RawBuffer.empty());
        EXPECT_TRUE(manager->DeviceList.empty());
        EXPECT_FALSE(manager->CaptureThreadAlive());
        EXPECT_EQ(manager->ImageWidth, 0);
        manager.reset();
    }
    // There was no reset inside the loop, so these zeros cover all five indexes.
    EXPECT_EQ(standins.dp.call_count("FT_getDeviceList"), 0);
    EXPECT_EQ(standins.maker.call_count("FT_OpenReader"), 0);
}

TEST_F(uru_manager_test, a_device_record_sets_the_sizes)
{
    struct Case {
        const char *label;
        int width, height, orientation, dpi;
        int imageWidth, imageHeight, rawWidth, rawHeight;
    };
    // Orientation 1 swaps the sides, so 288 x 384 gives a raw image of 384 x 288; 0 and 2 leave
    // them alone. At 500 dpi the image keeps the raw size, while at 700 dpi it is 328 x 356
    // whatever the sensor's size.
    const Case cases[] = {
        {"turned 500 dpi", 288, 384, 1, 500, 384, 288, 384, 288},
        {"turned 700 dpi", 288, 384, 1, 700, 328, 356, 384, 288},
        {"upright 500 dpi", 320, 480, 0, 500, 320, 480, 320, 480},
        {"upright 700 dpi", 400, 500, 0, 700, 328, 356, 400, 500},
        {"orientation 2 is upright", 288, 384, 2, 500, 288, 384, 288, 384},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        standins.reset();
        standin::DpDeviceConfig device;
        device.width = c.width, device.height = c.height, device.orientation = c.orientation,
        device.dpi = c.dpi;
        // The extra 8 bytes make the raw size differ from the pixel count, 110600 against 110592
        // for 288 x 384. The buffer must therefore follow the device's record and not the product
        // of its sides.
        device.rawSize = c.width * c.height + 8;
        device.vendor = u"Vendor A", device.product = u"Product B", device.serial = u"Serial C";
        standins.dp.set_devices({device});
        make();
        ASSERT_EQ(manager->OpenReader(0), TURUManager::OPEN_OK);
        EXPECT_EQ(manager->ImageWidth, c.imageWidth);
        EXPECT_EQ(manager->ImageHeight, c.imageHeight);
        EXPECT_EQ(manager->RawWidth.load(), c.rawWidth);
        EXPECT_EQ(manager->RawHeight.load(), c.rawHeight);
        EXPECT_EQ(manager->SensorKind.load(), c.dpi);
        EXPECT_EQ(manager->Orientation, c.orientation);
        const size_t pixels = static_cast<size_t>(c.rawWidth) * c.rawHeight;
        EXPECT_EQ(manager->UserParam.Buffer.size(), pixels);
        EXPECT_GE(manager->ImageBuffer.size(), std::max(pixels, TURUManager::IMAGE_BUFFER_SIZE));
        EXPECT_EQ(manager->RawBufferSize, device.rawSize);
        EXPECT_EQ(manager->RawBuffer.size(), static_cast<size_t>(device.rawSize));
        EXPECT_EQ(manager->VendorName, "Vendor A");
        EXPECT_EQ(manager->ProductName, "Product B");
        EXPECT_EQ(manager->SerialNumber, "Serial C");
        EXPECT_EQ(manager->DeviceId, standins.dp.device_id(0));

        uint64_t connected = 0;
        int mode = 0;
        ASSERT_TRUE(standins.dp.last_connect(&connected, &mode));
        EXPECT_EQ(connected, manager->DeviceId);
        EXPECT_EQ(mode, 2);
        TUILinkRec link{};
        void *userParam = nullptr;
        ASSERT_TRUE(standins.dp.last_link(&link, &userParam));
        // The library is handed the address of the manager's own UserParam, not of a copy, so the
        // callbacks work on the manager's state.
        EXPECT_EQ(userParam, static_cast<void *>(&manager->UserParam));
        EXPECT_EQ(link.StatusCallback, &UILinkStatusCallback);
        EXPECT_EQ(link.BufferCallback, &UILinkBufferCallback);
        EXPECT_EQ(link.NullCallback, &UILinkNullCallback);
        // The link carries the turned sizes, while the extractor below gets the device's own
        // record: 384 against 288 for the width of a turned reader.
        EXPECT_EQ(link.Width, c.rawWidth);
        EXPECT_EQ(link.Height, c.rawHeight);
        EXPECT_EQ(link.Value20, 0);
        EXPECT_EQ(link.Value24, 256);
        EXPECT_EQ(link.Value28, 2000);
        EXPECT_EQ(link.Value32, 0);
        TDeviceRec installed{};
        ASSERT_TRUE(standins.fx.installed_device(&installed));
        EXPECT_EQ(installed.Width, c.width);
        EXPECT_EQ(installed.SensorKind, c.dpi);

        EXPECT_TRUE(manager->CaptureRunning.load());
        EXPECT_TRUE(manager->CaptureThreadAlive());
        // The stop has to end the thread before it returns, since the checks that follow do not
        // wait.
        manager->StopCapture();
        EXPECT_FALSE(manager->CaptureThreadAlive());
        EXPECT_FALSE(manager->CaptureRunning.load());
        manager.reset();
    }
}

TEST_F(uru_manager_test, reader_information_that_is_no_number_gives_the_defaults)
{
    struct Case {
        int code;
        const char *text;
        std::function<int32_t(const TURUManager &)> field;
        int32_t expected;
    };
    // These pick the manager's field that each information code fills: 201 the width, 202 the
    // height, 204 the kind and 208 the device count.
    auto width = [](const TURUManager &m) { return m.RawWidth.load(); };
    auto height = [](const TURUManager &m) { return m.RawHeight.load(); };
    auto kind = [](const TURUManager &m) { return m.SensorKind.load(); };
    auto devices = [](const TURUManager &m) { return m.DeviceCount; };
    // A text counts only if all of it is a number. A leading blank is accepted, but "12abc" does
    // not give 12, and a value too large for 32 bits also gives the default. The defaults are 500,
    // 400, 500 and 0.
    const Case cases[] = {
        {201, "x", width, 500},   {202, "x", height, 400},          {204, "x", kind, 500},
        {208, "x", devices, 0},   {201, "12abc", width, 500},       {202, "", height, 400},
        {201, "640", width, 640}, {202, " 480", height, 480},       {204, "700", kind, 700},
        {208, "3", devices, 3},   {201, "99999999999", width, 500},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.code) + " \"" + c.text + "\"");
        standins.reset();
        standins.maker.set_info(c.code, c.text);
        make();
        // Unreadable information does not fail the open.
        EXPECT_EQ(manager->OpenReader(TURUManager::MAKER_READER_INDEX), TURUManager::OPEN_OK);
        EXPECT_EQ(c.field(*manager), c.expected);
        manager->StopCapture();
        manager.reset();
    }
}

TEST_F(uru_manager_test, a_reader_that_reports_no_capture_gives_two_and_still_captures)
{
    // The answer to 209 has to be a positive number; zero, a negative one and plain text are all
    // refused.
    for (const char *answer : {"0", "x", "-1"}) {
        SCOPED_TRACE(answer);
        standins.reset();
        standins.maker.set_info(209, answer);
        make();
        EXPECT_EQ(manager->OpenReader(TURUManager::MAKER_READER_INDEX),
                  TURUManager::OPEN_MAKER_READER_FAILED);
        EXPECT_GT(manager->ReaderHandle, 0);
        EXPECT_EQ(standins.maker.call_count("FT_BeginCapture"), 1);
        // The sizes stay at the 500 x 550 set before the reader was asked. Had 202 been asked and
        // been unreadable, the height would be 400.
        EXPECT_EQ(manager->RawWidth.load(), 500);
        EXPECT_EQ(manager->RawHeight.load(), 550);
        EXPECT_EQ(manager->SerialNumber, TURUManager::MAKER_SERIAL_NUMBER);
        EXPECT_EQ(manager->ProductName, "Lumora Fingerprint Scanner");
        // Only 209 was asked.
        EXPECT_EQ(standins.maker.call_count("FT_GetReaderInfo"), 1);
        // The open reported failure, but the reader is open and capturing, so it still needs a
        // stop.
        manager->StopCapture();
        manager.reset();
    }
}

TEST_F(uru_manager_test, a_maker_reader_that_does_not_open_gives_two_without_capture)
{
    // A handle of 0 means that the reader did not open, and the manager then neither begins a
    // capture nor asks for information.
    standins.maker.set_open_result(0);
    make();
    EXPECT_EQ(manager->OpenReader(TURUManager::MAKER_READER_INDEX), TURUManager::OPEN_MAKER_READER_FAILED);
    EXPECT_EQ(manager->ReaderHandle, 0);
    EXPECT_EQ(standins.maker.call_count("FT_BeginCapture"), 0);
    EXPECT_EQ(standins.maker.call_count("FT_GetReaderInfo"), 0);
}

TEST_F(uru_manager_test, the_maker_library_lacking_an_uncalled_export_still_opens)
{
    // FT_CtrlReader is bound and required, but this path does not call it.
    manager = std::make_shared<TURUManager>();
    free_library(manager->DevCtlModule);
    manager->DevCtlModule = 0;
    // The load reports false because of the missing export, yet it keeps the module and the other
    // entries, which are all this open uses.
    ASSERT_FALSE(LoadXQDevCtlInFolder(standin::variant_folder("FT_CtrlReader"), &manager->DevCtlModule,
                                      manager->DevCtl));
    ASSERT_NE(manager->DevCtlModule, 0u);
    // The variant is another copy of the library, with a state of its own.
    EXPECT_EQ(manager->OpenReader(TURUManager::MAKER_READER_INDEX), TURUManager::OPEN_OK);
    // The maker control watches the other copy of the library, so only the manager's own handle
    // can show the success.
    EXPECT_GT(manager->ReaderHandle, 0);
}

TEST_F(uru_manager_test, opening_again_replaces_the_capture)
{
    make();
    ASSERT_EQ(manager->OpenReader(0), TURUManager::OPEN_OK);
    // The series goes from device to device, to the maker's reader and back, so each kind of
    // capture has to be ended by the open that follows it.
    ASSERT_EQ(manager->OpenReader(0), TURUManager::OPEN_OK);
    ASSERT_EQ(manager->OpenReader(TURUManager::MAKER_READER_INDEX), TURUManager::OPEN_OK);
    EXPECT_FALSE(manager->CaptureThreadAlive());
    ASSERT_EQ(manager->OpenReader(0), TURUManager::OPEN_OK);
    EXPECT_TRUE(manager->CaptureThreadAlive());
    EXPECT_FALSE(standins.maker.capturing());
    // At most one thread was ever acquiring, so an old capture thread had finished before its
    // successor began.
    EXPECT_LE(standins.dp.max_concurrent_acquirers(), 1);
}

TEST_F(uru_manager_test, destruction_closes_everything_it_opened)
{
    make();
    ASSERT_EQ(manager->OpenReader(TURUManager::MAKER_READER_INDEX), TURUManager::OPEN_OK);
    manager->StopCapture();
    manager.reset();
    // The counts can still be read after the manager is gone because the controls keep the
    // libraries loaded. FT_disconnectDevice is expected once even though only the maker's reader
    // was opened.
    for (const char *call : {"FT_disconnectDevice", "FT_closeContext", "FT_terminate"})
        EXPECT_EQ(standins.dp.call_count(call), 1) << call;
    for (const char *call : {"FX_uninstallImgPreProcess", "FX_closeContext", "FX_terminate"})
        EXPECT_EQ(standins.fx.call_count(call), 1) << call;
    for (const char *call : {"MC_closeContext", "MC_terminate"})
        EXPECT_EQ(standins.mc.call_count(call), 1) << call;
    EXPECT_EQ(standins.maker.call_count("FT_CloseReader"), 1);
}

TEST(uru_manager_texts_test, device_texts_end_at_their_first_nul_or_after_64_units)
{
    // All 64 units are filled and no terminator follows, so the length limit alone must end the
    // text.
    std::vector<uint16_t> units(64, 'A');
    EXPECT_EQ(system_code_page_text(units.data(), 64), std::string(64, 'A'));
    units[5] = 0;
    EXPECT_EQ(system_code_page_text(units.data(), 64), "AAAAA");
    EXPECT_EQ(system_code_page_text(nullptr, 64), "");
#ifndef _WIN32
    // UTF-16 becomes UTF-8 here: 0x00C4 gives two bytes, 0x20AC three, and the pair 0xD83D 0xDE00
    // one character of four. The lone 0xDC00 has no partner and becomes a question mark. The array
    // is shorter than the 64 units allowed, so its closing 0 is what stops the read.
    const uint16_t text[] = {'V', 0x00C4, 0x20AC, 0xD83D, 0xDE00, 0xDC00, 0};
    EXPECT_EQ(system_code_page_text(text, 64), "V\xC3\x84\xE2\x82\xAC\xF0\x9F\x98\x80?");
#endif
}

TEST(uru_manager_texts_test, reader_information_reads_as_a_decimal_integer)
{
    struct Case {
        const char *text;
        int32_t expected;
    };
    // -99 is the fallback and marks a refused text. A sign and leading blanks are allowed; a
    // trailing blank, a hexadecimal prefix and a sign without digits are not. 2147483647 is the
    // last value accepted and one more falls back. The lowest value is written as a subtraction
    // because 2147483648 does not fit a 32-bit int.
    const Case cases[] = {{"500", 500},
                          {" 42", 42},
                          {"-7", -7},
                          {"+3", 3},
                          {"", -99},
                          {"x", -99},
                          {"12x", -99},
                          {"12 ", -99},
                          {"0x10", -99},
                          {"-", -99},
                          {"2147483647", 2147483647},
                          {"2147483648", -99},
                          {"-2147483648", -2147483647 - 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(reader_info_number(c.text, -99), c.expected);
    }
    // A null text gives the caller's fallback, here 5 instead of -99 to show that it is the
    // argument that comes back.
    EXPECT_EQ(reader_info_number(nullptr, 5), 5);
}

} // namespace
