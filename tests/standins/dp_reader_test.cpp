// The simulated reader of the first family (dpFpFns.dll), through the
// bindings: devices, versions, feature lengths, and acquisitions with
// their UI-link callbacks.
#include "fingerprint_generator.h"
#include "image_io.h"
#include "library_bindings.h"
#include "standin_control.h"
#include "standin_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>

namespace
{

using namespace xq;
using namespace xq::standin;
using xq::test::eventually;
using xq::test::pattern;

// What the UI-link callbacks of one acquisition saw.
struct Link {
    // Guards codes only. The buffer below is not covered by it, so the tests read the buffer once
    // the acquisition has returned or its thread has been joined.
    std::mutex mutex;
    // Status codes in the order they arrived. Nothing clears them between acquisitions, so a
    // reused Link keeps adding to the same list.
    std::vector<int> codes;
    // Storage the acquired picture is written to. It is sized by open() to width * height and must
    // not be resized while an acquisition runs, because buffer_callback hands out its bare
    // address.
    std::vector<uint8_t> buffer;
    // Answers to the status callback: 0 ends the acquisition.
    std::function<int32_t(int code, int call)> answer = [](int, int) { return 1; };

    // Returns a copy taken under the lock, so the caller can compare it while a callback appends
    // further codes.
    std::vector<int> seen()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return codes;
    }
};

// Records the code, then lets the test's answer decide whether the acquisition goes on. The call
// number passed to the answer starts at 1 and counts the codes of this Link over its lifetime, not
// per acquisition.
int32_t XQ_STDCALL status_callback(void *record, void *user)
{
    Link *link = static_cast<Link *>(user);
    int code = static_cast<TUILinkStatus *>(record)->Code;
    int call;
    {
        std::lock_guard<std::mutex> lock(link->mutex);
        link->codes.push_back(code);
        call = (int)link->codes.size();
    }
    // The answer runs after the lock is released: the mutex is not recursive, so an answer that
    // called seen() under it would deadlock.
    return link->answer(code, call);
}

void *XQ_STDCALL buffer_callback(void *, void *user)
{
    return static_cast<Link *>(user)->buffer.data();
}

int32_t XQ_STDCALL null_callback(void *, void *)
{
    return 0;
}

// Gives each test a freshly reset simulation and its own load of the library. Tests prepare
// devices and images through control, then drive the bindings in fns as a host program would.
class dp_reader_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(control.loaded());
        // Drops devices, images and injected results left by an earlier test, before the bindings
        // are loaded for this one.
        control.reset();
        ASSERT_TRUE(LoadDpFpFns(&module, fns));
    }
    void TearDown() override
    {
        // Contexts are closed before the module is freed, because the function pointers in fns
        // lead into that module.
        for (uint32_t context : contexts)
            fns.FT_closeContext(context);
        free_library(module);
    }

    // A context connected to device `index` with a UI link of the
    // device's size.
    uint32_t open(Link &link, int index = 0, int width = 328, int height = 356)
    {
        // Problems here are reported with EXPECT, so a failed step marks the test as failed but
        // still returns a context. The Link's address becomes the user pointer of the callbacks,
        // so the Link has to outlive the acquisitions made on this context.
        uint32_t context = 0;
        EXPECT_EQ(fns.FT_createContext(&context), 0);
        contexts.push_back(context);
        EXPECT_EQ(fns.FT_connectDevice(context, control.device_id(index), 2), 0);
        // The buffer must have the size of the device's picture. A test that configures another
        // device has to pass its width and height, as the 700 dpi test does with 460 and 500.
        link.buffer.assign((size_t)width * height, 0);
        // The fields are filled by position. The 2000 lands in Value28, which a later test reads
        // back through control.last_link.
        TUILinkRec rec{status_callback, buffer_callback, null_callback, width, height, 0, 256, 2000, 0};
        EXPECT_EQ(fns.FT_setupUIlink(context, &rec, &link), 0);
        return context;
    }

    // Two separate outcomes: result is what the call itself returned, status is how the
    // acquisition ended. A cancelled acquisition still has result 0, so most tests look at status.
    struct Acquired {
        int32_t result, status, info;
        std::vector<uint8_t> raw;
    };
    Acquired acquire(uint32_t context, int rawSize = 328 * 356)
    {
        // Status and info start at -1, so a call that left them unwritten could not be mistaken
        // for a success with status 0.
        Acquired a{0, -1, -1, std::vector<uint8_t>((size_t)rawSize)};
        a.result = fns.FT_acquireImage(context, 0, rawSize, a.raw.data(), &a.info, &a.status);
        return a;
    }

    DpReaderControl control;
    ModuleHandle module = 0;
    DpFpFns fns;
    // Contexts for TearDown to close. A test that creates one without open() has to add it here
    // itself.
    std::vector<uint32_t> contexts;
};

// Because the image is already queued, no waiting code 1 is reported: the link sees just 2 and
// then 3. The picture arrives twice, in the link's buffer and in the raw output, and info gives
// its byte count, 328 * 356 = 116768.
TEST_F(dp_reader_test, a_queued_image_is_delivered_between_touching_and_leaving)
{
    Link link;
    uint32_t context = open(link);
    std::vector<uint8_t> image = pattern(328, 356, 3);
    control.queue_image(image, 328, 356);
    Acquired a = acquire(context);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(link.seen(), (std::vector<int>{2, 3}));
    EXPECT_EQ(link.buffer, image);
    EXPECT_EQ(a.raw, image);
    EXPECT_EQ(a.info, 328 * 356);
    EXPECT_EQ(control.queued_images(), 0);
}

// Both acquisitions share one context and one buffer, so the second picture must overwrite the
// first. The different pattern seeds tell the two apart.
TEST_F(dp_reader_test, images_are_served_once_each_in_order)
{
    Link link;
    uint32_t context = open(link);
    control.queue_image(pattern(328, 356, 1), 328, 356);
    control.queue_image(pattern(328, 356, 2), 328, 356);
    EXPECT_EQ(acquire(context).status, 0);
    EXPECT_EQ(link.buffer, pattern(328, 356, 1));
    EXPECT_EQ(acquire(context).status, 0);
    EXPECT_EQ(link.buffer, pattern(328, 356, 2));
}

TEST_F(dp_reader_test, a_smaller_image_is_centred_on_white)
{
    Link link;
    uint32_t context = open(link);
    control.queue_image(std::vector<uint8_t>(300 * 300, 0), 300, 300);
    ASSERT_EQ(acquire(context).status, 0);
    // The margins are (328 - 300) / 2 = 14 columns and (356 - 300) / 2 = 28 rows. The black square
    // therefore covers columns 14 to 313 and rows 28 to 327, and the pixels diagonally outside two
    // of its corners must be white.
    EXPECT_EQ(link.buffer[(size_t)27 * 328 + 13], 255); // above and left of it
    EXPECT_EQ(link.buffer[(size_t)28 * 328 + 14], 0);   // its first pixel
    EXPECT_EQ(link.buffer[(size_t)327 * 328 + 313], 0); // its last pixel
    EXPECT_EQ(link.buffer[(size_t)328 * 328 + 314], 255);
}

TEST_F(dp_reader_test, a_zero_answer_ends_a_waiting_acquisition_with_a_nonzero_status)
{
    Link link;
    // With nothing queued the link is asked again and again with code 1. The third answer is 0, so
    // exactly three codes are seen and no 2 or 3 follows.
    link.answer = [](int, int call) { return call == 3 ? 0 : 1; };
    uint32_t context = open(link);
    Acquired a = acquire(context);
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.status, SIM_ACQUIRE_CANCELLED);
    EXPECT_EQ(link.seen(), (std::vector<int>{1, 1, 1}));
}

TEST_F(dp_reader_test, a_zero_answer_to_touching_keeps_the_image)
{
    Link link;
    // Refuses only code 2, at which point the image has been noticed but not yet taken from the
    // queue. It must still be there for the next acquisition.
    link.answer = [](int code, int) { return code == 2 ? 0 : 1; };
    uint32_t context = open(link);
    control.queue_image(pattern(328, 356, 5), 328, 356);
    EXPECT_EQ(acquire(context).status, SIM_ACQUIRE_CANCELLED);
    EXPECT_EQ(control.queued_images(), 1);
    // The answer can be replaced without a lock because acquire() has returned and no callback is
    // running.
    link.answer = [](int, int) { return 1; };
    EXPECT_EQ(acquire(context).status, 0);
    EXPECT_EQ(link.buffer, pattern(328, 356, 5));
}

TEST_F(dp_reader_test, an_image_queued_while_waiting_is_delivered)
{
    Link link;
    // Queues the image from inside the second waiting callback, so the simulation must accept new
    // images while it is calling out. Testing for call 2 makes this happen once; the codes are
    // then 1, 1 for the wait and 2, 3 for the delivery.
    link.answer = [this](int code, int call) {
        if (code == 1 && call == 2)
            control.queue_image(pattern(328, 356, 9), 328, 356);
        return 1;
    };
    uint32_t context = open(link);
    EXPECT_EQ(acquire(context).status, 0);
    EXPECT_EQ(link.seen(), (std::vector<int>{1, 1, 2, 3}));
    EXPECT_EQ(link.buffer, pattern(328, 356, 9));
}

TEST_F(dp_reader_test, an_injected_status_ends_the_next_acquisition)
{
    Link link;
    uint32_t context = open(link);
    control.queue_image(pattern(328, 356, 1), 328, 356);
    // An injected status takes precedence over a queued image, is used up by one acquisition and
    // ends it before any callback. The image survives, which the second acquisition shows by
    // succeeding.
    control.inject_status(9);
    EXPECT_EQ(acquire(context).status, 9);
    EXPECT_TRUE(link.seen().empty());
    EXPECT_EQ(acquire(context).status, 0);
}

TEST_F(dp_reader_test, a_context_without_a_ui_link_is_not_ready)
{
    uint32_t context = 0;
    ASSERT_EQ(fns.FT_createContext(&context), 0);
    // Registered by hand since open() is bypassed here: open() would set up the UI link whose
    // absence is being tested.
    contexts.push_back(context);
    EXPECT_EQ(acquire(context).status, SIM_ACQUIRE_NOT_READY);
}

TEST_F(dp_reader_test, a_generated_impression_is_the_generators_image)
{
    Link link;
    uint32_t context = open(link);
    control.queue_generated(1, 2, 1);
    ASSERT_EQ(acquire(context).status, 0);
    // The default device has the size and resolution of the generated impression, so the pixels
    // must come through without scaling or a border.
    EXPECT_EQ(link.buffer, xq::test::cached_impression(1, 2, 1).pixels);
}

TEST_F(dp_reader_test, a_700_dpi_device_gets_generated_impressions_scaled_up)
{
    // Devices are replaced before open(), which looks up the id of device 0 in order to connect to
    // it. The last value is the raw size, 460 * 500 = 230000, and acquire() has to be given the
    // same number.
    control.set_devices({DpDeviceConfig{460, 500, 700, 0, 460 * 500}});
    Link link;
    uint32_t context = open(link, 0, 460, 500);
    control.queue_generated(1, 2, 1);
    ASSERT_EQ(acquire(context, 460 * 500).status, 0);
    // 328 x 356 at 500 dpi is 459 x 498 at 700: one white column and row
    // are left over.
    EXPECT_EQ(link.buffer[0], 255);
    // Index 499 * 460 + 459 = 229999 is the last pixel of the picture. Together with pixel 0 it
    // shows that opposite corners are white.
    EXPECT_EQ(link.buffer[(size_t)499 * 460 + 459], 255);
    int dark = 0;
    for (uint8_t p : link.buffer)
        dark += p < 128;
    // More than 28750 of the 230000 pixels must be dark, so a blank or almost blank picture does
    // not pass on its white corners alone.
    EXPECT_GT(dark, 460 * 500 / 8);
}

TEST_F(dp_reader_test, images_of_a_folder_are_served_in_name_order)
{
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "xq_dp_reader_test_images";
    std::filesystem::create_directories(folder);
    for (int i = 0; i < 2; ++i) {
        xq::test::GreyImage image{328, 356, pattern(328, 356, 40 + i)};
        ASSERT_TRUE(xq::test::write_image((folder / ("image" + std::to_string(i) + ".pgm")).string(), image));
    }
    EXPECT_EQ(control.queue_folder(folder.string()), 2);
    // The folder is deleted before the first acquisition, so this test also requires queue_folder
    // to have read the pictures by the time it returns.
    std::filesystem::remove_all(folder);
    Link link;
    uint32_t context = open(link);
    ASSERT_EQ(acquire(context).status, 0);
    EXPECT_EQ(link.buffer, pattern(328, 356, 40));
    ASSERT_EQ(acquire(context).status, 0);
    EXPECT_EQ(link.buffer, pattern(328, 356, 41));
}

TEST_F(dp_reader_test, flushing_drops_the_queued_images_and_is_counted)
{
    Link link;
    uint32_t context = open(link);
    for (int i = 0; i < 3; ++i)
        control.queue_image(pattern(328, 356, i), 328, 356);
    EXPECT_EQ(fns.FT_flushFpImages(context), 0);
    EXPECT_EQ(control.queued_images(), 0);
    // The counter counts calls, not dropped images: three images go, but one flush is recorded.
    EXPECT_EQ(control.call_count("FT_flushFpImages"), 1);
}

TEST_F(dp_reader_test, flushing_is_safe_while_an_acquisition_waits)
{
    Link link;
    uint32_t context = open(link);
    Acquired a{};
    std::thread acquirer([&] { a = acquire(context); });
    // Waits until the other thread is really inside the acquisition. Otherwise the flushes could
    // finish before it began and the test would show nothing.
    ASSERT_TRUE(eventually([&] { return control.active_acquirers() == 1; }));
    for (int i = 0; i < 20; ++i)
        fns.FT_flushFpImages(context);
    // Queued only after the last flush, since a flush drops what is queued and the acquirer would
    // go on waiting.
    control.queue_image(pattern(328, 356, 7), 328, 356);
    // The join has to come before a and the link's buffer are read, as the other thread writes
    // both without a lock.
    acquirer.join();
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(link.buffer, pattern(328, 356, 7));
    EXPECT_EQ(control.call_count("FT_flushFpImages"), 20);
}

TEST_F(dp_reader_test, concurrent_acquirers_are_counted)
{
    // Atomic because both acquiring threads read it in their callbacks while the test thread sets
    // it.
    std::atomic<bool> stop{false};
    Link links[2];
    uint32_t context[2];
    for (int i = 0; i < 2; ++i) {
        // Both acquisitions keep waiting with code 1 until stop is set, which holds them open
        // together long enough to be counted.
        links[i].answer = [&stop](int, int) { return stop ? 0 : 1; };
        context[i] = open(links[i]);
    }
    EXPECT_EQ(control.max_concurrent_acquirers(), 0);
    std::thread first([&] { acquire(context[0]); }), second([&] { acquire(context[1]); });
    EXPECT_TRUE(eventually([&] { return control.active_acquirers() == 2; }));
    stop = true;
    first.join();
    second.join();
    EXPECT_EQ(control.active_acquirers(), 0);
    // The maximum is a high-water mark: it stays at 2 after the active count has fallen back to 0.
    EXPECT_EQ(control.max_concurrent_acquirers(), 2);
}

TEST_F(dp_reader_test, devices_are_described_as_configured)
{
    // 64 characters fill the serial number field completely, which leaves no room for a
    // terminator. Readers of the field must therefore limit themselves to its length.
    std::u16string longSerial(64, u'7');
    control.set_devices({DpDeviceConfig{}, DpDeviceConfig{288, 384, 700, 1, 111000, u"V", u"P", longSerial}});
    int32_t count = 0;
    EXPECT_EQ(fns.FT_getNumDevices(&count), 0);
    ASSERT_EQ(count, 2);
    TDeviceRec records[2];
    // Filled with a non-zero byte so that fields the library fails to write do not look like
    // plausible zeros.
    std::memset(records, 0xAB, sizeof records);
    EXPECT_EQ(fns.FT_getDeviceList(2, records), 0);
    const TDeviceRec &d = records[1];
    // The 64-bit device id is split over two 32-bit fields. The high half is widened before the
    // shift, because shifting a 32-bit value by 32 is undefined.
    EXPECT_EQ(((uint64_t)d.DeviceIdHigh << 32) | d.DeviceIdLow, control.device_id(1));
    EXPECT_NE(control.device_id(0), control.device_id(1));
    EXPECT_EQ(d.SensorKind, 700);
    EXPECT_EQ(d.Width, 288);
    EXPECT_EQ(d.Height, 384);
    EXPECT_EQ(d.Orientation, 1);
    EXPECT_EQ(d.RawSize, 111000);
    EXPECT_EQ(records[0].SensorKind, 500);

    TDeviceInfoBlock info{};
    // The caller states the size of the block before asking for it to be filled.
    info.Size = sizeof info;
    ASSERT_EQ(fns.FT_getDeviceInfo(control.device_id(1), &info), 0);
    EXPECT_EQ(info.VendorName[0], u'V');
    EXPECT_EQ(info.VendorName[1], 0);
    EXPECT_EQ(info.ProductName[0], u'P');
    EXPECT_EQ(std::u16string(info.SerialNumber, info.SerialNumber + 64), longSerial); // no NUL
    ASSERT_EQ(fns.FT_getDeviceInfo(control.device_id(0), &info), 0);
    EXPECT_EQ(std::u16string(info.VendorName, info.VendorName + 15), u"Stand-in Vendor");
    // An id that belongs to no configured device is answered with an error.
    EXPECT_NE(fns.FT_getDeviceInfo(12345, &info), 0);
}

TEST_F(dp_reader_test, no_devices_can_be_configured)
{
    control.set_devices({});
    // Starts at -1 so that the 0 expected below must have been written by the call.
    int32_t count = -1;
    EXPECT_EQ(fns.FT_getNumDevices(&count), 0);
    EXPECT_EQ(count, 0);
}

TEST_F(dp_reader_test, the_version_is_configurable)
{
    const uint32_t versions[][2] = {{2, 5}, {2, 4}, {3, 0}};
    for (const auto &v : versions) {
        SCOPED_TRACE(v[0] * 10 + v[1]);
        control.set_version(v[0], v[1]);
        // The 9s differ from the expected numbers, so an unwritten entry is noticed. Only the
        // first two of the four entries are checked.
        uint32_t got[4] = {9, 9, 9, 9};
        EXPECT_EQ(fns.FT_getVersionInfo(got), 0);
        EXPECT_EQ(got[0], v[0]);
        EXPECT_EQ(got[1], v[1]);
    }
}

TEST_F(dp_reader_test, feature_lengths_are_given_per_purpose_and_kept_to_1264)
{
    control.set_features_len(0, 400);
    // Above the limit on purpose: 5000 is cut to 1264, while 400 and 250 pass unchanged.
    control.set_features_len(1, 5000);
    control.set_features_len(2, 250);
    const int expected[3] = {400, 1264, 250};
    // Asked in the order 0, 2, 1 so that the recorded purposes can be told from a sorted list.
    for (int purpose : {0, 2, 1}) {
        int32_t length = 0, length2 = 0;
        EXPECT_EQ(fns.FT_getFeaturesLen(purpose, 0x40000001, &length, &length2), 0);
        EXPECT_EQ(length, expected[purpose]);
    }
    EXPECT_EQ(control.feature_purposes(), (std::vector<int>{0, 2, 1}));
    EXPECT_EQ(control.last_feature_options(), 0x40000001);
}

TEST_F(dp_reader_test, init_and_context_failures_can_be_injected)
{
    EXPECT_EQ(fns.FT_init(), 0);
    control.set_init_result(5);
    EXPECT_EQ(fns.FT_init(), 5);
    control.set_create_context_result(3);
    // Starts at 99 to show that a failed creation overwrites the caller's value with 0. There is
    // no context to close afterwards.
    uint32_t context = 99;
    EXPECT_EQ(fns.FT_createContext(&context), 3);
    EXPECT_EQ(context, 0u);
}

TEST_F(dp_reader_test, the_connection_and_the_ui_link_are_kept_for_tests)
{
    Link link;
    open(link);
    uint64_t id = 0;
    int mode = 0;
    EXPECT_TRUE(control.last_connect(&id, &mode));
    EXPECT_EQ(id, control.device_id(0));
    EXPECT_EQ(mode, 2);
    TUILinkRec rec{};
    void *user = nullptr;
    EXPECT_TRUE(control.last_link(&rec, &user));
    // The user pointer must come back as the very address open() passed, since the callbacks cast
    // it to a Link.
    EXPECT_EQ(user, &link);
    EXPECT_EQ(rec.Value28, 2000);
    EXPECT_EQ(rec.Width, 328);
}

TEST_F(dp_reader_test, uncalled_exports_answer_an_error)
{
    // These entries are called without arguments through one common type; the only promise is a
    // non-zero answer.
    for (UncalledEntry entry :
         {fns.FT_setupPlugAndPlayMonitor, fns.FT_getSettings, fns.FT_setSecurityLevel,
          fns.FT_getSecurityLevel, fns.FT_getConnectedDeviceInfo, fns.FT_startMonitoringDevice,
          fns.FT_getImagePixels, fns.FT_acquireFeatures, fns.FT_register, fns.FT_verify, fns.FT_verifyEx})
        EXPECT_NE(entry(), 0);
}

// A configuration file as a script host would be given it.
const char CONFIG[] = "# two devices, the second at 700 dpi\n"
                      "dp.version = 2 4\n"
                      "dp.devices = 2\n"
                      "dp.device.1 = 384 288 700 1 110592\n"
                      "dp.device.1.texts = \"Some Vendor\" \"Some Reader\" \"S-42\"\n"
                      "dp.features_len.1 = 900\n"
                      "dp.image = gen 1 2 1\n";

std::string write_config(const char *name, const char *text)
{
    std::string path = (std::filesystem::temp_directory_path() / name).string();
    // The stream is a temporary, so it is flushed and closed at the end of this statement and the
    // file is complete before its path is used. Removing the file is left to the caller.
    std::ofstream(path) << text;
    return path;
}

// Checks the effects of CONFIG through the bindings, so that loading by path and loading through
// the environment are held to the same result.
void expect_configured(DpReaderControl &control, DpFpFns &fns)
{
    uint32_t version[4] = {};
    fns.FT_getVersionInfo(version);
    EXPECT_EQ(version[1], 4u);
    int32_t count = 0;
    fns.FT_getNumDevices(&count);
    EXPECT_EQ(count, 2);
    TDeviceRec records[2] = {};
    fns.FT_getDeviceList(2, records);
    EXPECT_EQ(records[1].SensorKind, 700);
    EXPECT_EQ(records[1].RawSize, 110592);
    TDeviceInfoBlock info{};
    info.Size = sizeof info;
    fns.FT_getDeviceInfo(control.device_id(1), &info);
    // Five characters are compared for a four-letter serial number, so the terminator after a
    // short text is checked too.
    EXPECT_EQ(std::u16string(info.SerialNumber, info.SerialNumber + 5), std::u16string(u"S-42") + u'\0');
    int32_t length = 0, length2 = 0;
    fns.FT_getFeaturesLen(1, 0, &length, &length2);
    EXPECT_EQ(length, 900);
    EXPECT_EQ(control.queued_images(), 1);
}

TEST_F(dp_reader_test, a_configuration_file_sets_devices_and_images)
{
    std::string path = write_config("xq_dp_reader_test.cfg", CONFIG);
    EXPECT_TRUE(control.load_config(path));
    std::filesystem::remove(path);
    expect_configured(control, fns);
    // The file is gone by now, so loading it again must report failure. The checks above also ran
    // after the removal and so rely on what was read while loading.
    EXPECT_FALSE(control.load_config(path));
}

// Outside Windows a null value removes the variable, and the 1 passed to setenv makes it replace
// an existing value.
void set_environment(const char *name, const char *value)
{
#ifdef _WIN32
    _putenv_s(name, value ? value : "");
#else
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
#endif
}

TEST_F(dp_reader_test, the_environment_names_the_configuration_of_a_reset)
{
    std::string path = write_config("xq_dp_reader_env_test.cfg", CONFIG);
    set_environment("XQ_STANDIN_CONFIG", path.c_str());
    // SetUp has already reset the simulation without the variable, so a second reset is needed for
    // it to be read.
    control.reset();
    // Cleared at once, before the checks, so that the next reset here and those of later tests do
    // not load this configuration.
    set_environment("XQ_STANDIN_CONFIG", nullptr);
    std::filesystem::remove(path);
    expect_configured(control, fns);
    // Without the variable a reset goes back to the defaults, one device and an empty queue,
    // rather than keeping what the file had set.
    control.reset();
    int32_t count = 0;
    fns.FT_getNumDevices(&count);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(control.queued_images(), 0);
}

} // namespace
