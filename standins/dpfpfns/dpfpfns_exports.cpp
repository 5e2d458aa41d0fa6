// dpFpFns.dll: the simulated reader's twenty-five exports and its SIM_
// controls (dp_reader.h has the simulation).
#include "dp_reader.h"
#include "standin_export.h"

#include <algorithm>
#include <cstring>

using namespace xq::standin;

namespace
{

// Clears the whole field first so no old characters remain behind a shorter text. The field must
// have 64 units; a text of 64 or more fills it with no terminating zero.
void copy_text(const std::u16string &text, uint16_t *out)
{
    std::memset(out, 0, 64 * sizeof(uint16_t));
    for (size_t i = 0; i < text.size() && i < 64; ++i)
        out[i] = (uint16_t)text[i];
}

// Stops at a zero or after 64 units, so a full field without a terminator is not read past its
// end. Null gives an empty text.
std::u16string text_of(const uint16_t *text)
{
    std::u16string s;
    for (size_t i = 0; text && i < 64 && text[i]; ++i)
        s.push_back((char16_t)text[i]);
    return s;
}

} // namespace

// The call is counted before the argument check, so a refused call still shows in SIM_CallCount;
// the other exports keep the same order. The array must have room for four values, as the last two
// are written as zero.
SIM_EXPORT int32_t XQ_STDCALL FT_getVersionInfo(uint32_t version[4])
{
    DpReader &r = dp_reader();
    r.calls.count("FT_getVersionInfo");
    if (!version)
        return -1;
    std::lock_guard<std::mutex> lock(r.mutex);
    version[0] = r.version[0];
    version[1] = r.version[1];
    version[2] = 0;
    version[3] = 0;
    return 0;
}

SIM_EXPORT int32_t XQ_STDCALL FT_init(void)
{
    dp_reader().calls.count("FT_init");
    return dp_reader().contexts.init();
}

// Only counts the call: contexts, links, connections and queued images all stay.
SIM_EXPORT int32_t XQ_STDCALL FT_terminate(void)
{
    dp_reader().calls.count("FT_terminate");
    return 0;
}

SIM_EXPORT int32_t XQ_STDCALL FT_createContext(uint32_t *context)
{
    dp_reader().calls.count("FT_createContext");
    return dp_reader().contexts.create(context);
}

// The link and connection are dropped even when the table does not know the context and the result
// is -1. An acquisition already past its setup continues on its own copy of the link.
SIM_EXPORT int32_t XQ_STDCALL FT_closeContext(uint32_t context)
{
    DpReader &r = dp_reader();
    r.calls.count("FT_closeContext");
    std::lock_guard<std::mutex> lock(r.mutex);
    r.links.erase(context);
    r.connected.erase(context);
    return r.contexts.close(context) ? 0 : -1;
}

SIM_EXPORT int32_t XQ_STDCALL FT_getFeaturesLen(int32_t purpose, int32_t options, int32_t *length,
                                                int32_t *length2)
{
    DpReader &r = dp_reader();
    r.calls.count("FT_getFeaturesLen");
    std::lock_guard<std::mutex> lock(r.mutex);
    // Recorded before the check, so SIM_DP_FeaturePurposes also lists purposes that are refused
    // here.
    r.featurePurposes.push_back(purpose);
    r.lastFeatureOptions = options;
    if (purpose < 0 || purpose > 2 || !length)
        return -1;
    *length = r.featuresLen[purpose];
    if (length2)
        *length2 = r.featuresLen[purpose];
    return 0;
}

SIM_EXPORT int32_t XQ_STDCALL FT_getNumDevices(int32_t *count)
{
    DpReader &r = dp_reader();
    r.calls.count("FT_getNumDevices");
    if (!count)
        return -1;
    std::lock_guard<std::mutex> lock(r.mutex);
    *count = (int32_t)r.devices.size();
    return 0;
}

// Fills as many records as both the count and the device list allow, but succeeds only when the
// two are equal. With two devices, a count of 3 fills two records and returns -1, so ask
// FT_getNumDevices first.
SIM_EXPORT int32_t XQ_STDCALL FT_getDeviceList(int32_t count, TDeviceRec *devices)
{
    DpReader &r = dp_reader();
    r.calls.count("FT_getDeviceList");
    if (!devices || count < 0)
        return -1;
    std::lock_guard<std::mutex> lock(r.mutex);
    for (int i = 0; i < count && i < (int)r.devices.size(); ++i) {
        const DpDevice &d = r.devices[(size_t)i];
        // Zero-initialised, so any field not set below reaches the caller as zero.
        TDeviceRec rec{};
        uint64_t id = DpReader::device_id(i);
        rec.DeviceIdLow = (uint32_t)id;
        rec.DeviceIdHigh = (uint32_t)(id >> 32);
        rec.SensorKind = d.dpi;
        rec.Width = d.width;
        rec.Height = d.height;
        rec.Orientation = d.orientation;
        rec.RawSize = d.rawSize;
        devices[i] = rec;
    }
    return count == (int)r.devices.size() ? 0 : -1;
}

SIM_EXPORT int32_t XQ_STDCALL FT_getDeviceInfo(uint64_t deviceId, TDeviceInfoBlock *info)
{
    DpReader &r = dp_reader();
    r.calls.count("FT_getDeviceInfo");
    // The caller sets Size beforehand; a larger block is accepted, a smaller one is refused before
    // anything is written.
    if (!info || info->Size < sizeof(TDeviceInfoBlock))
        return -1;
    std::lock_guard<std::mutex> lock(r.mutex);
    for (int i = 0; i < (int)r.devices.size(); ++i)
        if (DpReader::device_id(i) == deviceId) {
            const DpDevice &d = r.devices[(size_t)i];
            copy_text(d.vendor, info->VendorName);
            copy_text(d.product, info->ProductName);
            copy_text(d.serial, info->SerialNumber);
            return 0;
        }
    return -1;
}

// The id is matched by recomputing each device's id from its position. Connecting again replaces
// the context's earlier device, and several contexts may share one device. The mode is only
// recorded.
SIM_EXPORT int32_t XQ_STDCALL FT_connectDevice(uint32_t context, uint64_t deviceId, int32_t mode)
{
    DpReader &r = dp_reader();
    r.calls.count("FT_connectDevice");
    std::lock_guard<std::mutex> lock(r.mutex);
    // Noted before the checks, so SIM_DP_LastConnect also reports attempts that fail.
    r.haveConnect = true;
    r.lastConnectId = deviceId;
    r.lastConnectMode = mode;
    if (!r.contexts.live(context))
        return -1;
    for (int i = 0; i < (int)r.devices.size(); ++i)
        if (DpReader::device_id(i) == deviceId) {
            r.connected[context] = i;
            return 0;
        }
    return -1;
}

SIM_EXPORT int32_t XQ_STDCALL FT_disconnectDevice(uint32_t context)
{
    DpReader &r = dp_reader();
    r.calls.count("FT_disconnectDevice");
    std::lock_guard<std::mutex> lock(r.mutex);
    // erase returns the number of entries removed, so a context without a connection gives -1.
    return r.connected.erase(context) ? 0 : -1;
}

// The record is copied, so the caller's struct need not outlive the call, but the callbacks and
// userParam must stay usable while acquisitions run. For a context that is not live the link is
// kept only as the last one seen, and acquire_image will not find it.
SIM_EXPORT int32_t XQ_STDCALL FT_setupUIlink(uint32_t context, TUILinkRec *link, void *userParam)
{
    DpReader &r = dp_reader();
    r.calls.count("FT_setupUIlink");
    if (!link)
        return -1;
    std::lock_guard<std::mutex> lock(r.mutex);
    r.haveLink = true;
    r.lastLink = DpReader::Link{*link, userParam};
    if (!r.contexts.live(context))
        return -1;
    r.links[context] = r.lastLink;
    return 0;
}

// Takes no lock here because acquire_image locks for itself and may block until an image, an
// injected status or a cancelling callback ends it.
SIM_EXPORT int32_t XQ_STDCALL FT_acquireImage(uint32_t context, int32_t zero, int32_t bufferSize,
                                              uint8_t *rawBuffer, int32_t *info, int32_t *status)
{
    (void)zero;
    dp_reader().calls.count("FT_acquireImage");
    return acquire_image(context, bufferSize, rawBuffer, info, status);
}

// The queue is shared, so this empties it for all contexts, even when the given one is not live
// and the result is -1. Injected statuses stay queued.
SIM_EXPORT int32_t XQ_STDCALL FT_flushFpImages(uint32_t context)
{
    DpReader &r = dp_reader();
    r.calls.count("FT_flushFpImages");
    std::lock_guard<std::mutex> lock(r.mutex);
    r.queue.clear();
    r.queueChanged.notify_all();
    return r.contexts.live(context) ? 0 : -1;
}

// Bound and required, never called by the engine.
#define XQ_UNCALLED_EXPORT(name)                                                                             \
    SIM_EXPORT int32_t XQ_STDCALL name(void)                                                                 \
    {                                                                                                        \
        dp_reader().calls.count(#name);                                                                      \
        return -1;                                                                                           \
    }
// Each use defines one export that counts the call under its own name and returns -1.
XQ_UNCALLED_EXPORT(FT_setupPlugAndPlayMonitor)
XQ_UNCALLED_EXPORT(FT_getSettings)
XQ_UNCALLED_EXPORT(FT_setSecurityLevel)
XQ_UNCALLED_EXPORT(FT_getSecurityLevel)
XQ_UNCALLED_EXPORT(FT_getConnectedDeviceInfo)
XQ_UNCALLED_EXPORT(FT_startMonitoringDevice)
XQ_UNCALLED_EXPORT(FT_getImagePixels)
XQ_UNCALLED_EXPORT(FT_acquireFeatures)
XQ_UNCALLED_EXPORT(FT_register)
XQ_UNCALLED_EXPORT(FT_verify)
XQ_UNCALLED_EXPORT(FT_verifyEx)

// ---- controls for tests ----------------------------------------------------

SIM_EXPORT void XQ_STDCALL SIM_Reset(void)
{
    // configure() does not lock, so the mutex is taken around it. Running acquisitions are not
    // ended; they go on polling with their own link.
    std::lock_guard<std::mutex> lock(dp_reader().mutex);
    dp_reader().configure();
}

// The file is read before the lock is taken. Its entries are laid over the current state without a
// reset, and a file that cannot be read changes nothing and gives 0.
SIM_EXPORT int32_t XQ_STDCALL SIM_LoadConfig(const char *path)
{
    std::vector<ConfigEntry> entries;
    if (!path || !read_config_file(path, &entries))
        return 0;
    DpReader &r = dp_reader();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.apply(entries);
    // The entries may have queued images, so waiting acquirers are woken.
    r.queueChanged.notify_all();
    return 1;
}

SIM_EXPORT int32_t XQ_STDCALL SIM_CallCount(const char *exportName)
{
    return dp_reader().calls.get(exportName);
}

SIM_EXPORT void XQ_STDCALL SIM_DP_SetVersion(uint32_t major, uint32_t minor)
{
    DpReader &r = dp_reader();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.version[0] = major;
    r.version[1] = minor;
}

// The context table has its own lock, so the reader's mutex is not needed.
SIM_EXPORT void XQ_STDCALL SIM_DP_SetInitResult(int32_t result)
{
    dp_reader().contexts.set_init_result(result);
}

SIM_EXPORT void XQ_STDCALL SIM_DP_SetCreateContextResult(int32_t result)
{
    dp_reader().contexts.set_create_result(result);
}

SIM_EXPORT void XQ_STDCALL SIM_DP_SetDeviceCount(int32_t count)
{
    DpReader &r = dp_reader();
    std::lock_guard<std::mutex> lock(r.mutex);
    // A count of -3 becomes 0 and 100 becomes 64, the limits "dp.devices" also has. Devices cut
    // off lose their settings; growing again brings back defaults.
    count = std::clamp(count, 0, 64);
    while ((int)r.devices.size() < count)
        r.devices.push_back(DpReader::default_device((int)r.devices.size()));
    r.devices.resize((size_t)count);
}

// Returns 0 for an index outside the list. Width and height here are what the device reports; the
// delivered frame's size comes from the link. A new dpi counts from the next acquisition.
SIM_EXPORT int32_t XQ_STDCALL SIM_DP_SetDevice(int32_t index, int32_t width, int32_t height, int32_t dpi,
                                               int32_t orientation, int32_t rawSize)
{
    DpReader &r = dp_reader();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (index < 0 || index >= (int)r.devices.size())
        return 0;
    DpDevice &d = r.devices[(size_t)index];
    d.width = width;
    d.height = height;
    d.dpi = dpi;
    d.orientation = orientation;
    d.rawSize = rawSize;
    return 1;
}

// All three texts are replaced together, and a null one becomes empty; it does not keep the old
// text.
SIM_EXPORT int32_t XQ_STDCALL SIM_DP_SetDeviceTexts(int32_t index, const uint16_t *vendor,
                                                    const uint16_t *product, const uint16_t *serial)
{
    DpReader &r = dp_reader();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (index < 0 || index >= (int)r.devices.size())
        return 0;
    DpDevice &d = r.devices[(size_t)index];
    d.vendor = text_of(vendor);
    d.product = text_of(product);
    d.serial = text_of(serial);
    return 1;
}

SIM_EXPORT void XQ_STDCALL SIM_DP_SetFeaturesLen(int32_t purpose, int32_t length)
{
    DpReader &r = dp_reader();
    std::lock_guard<std::mutex> lock(r.mutex);
    // Other purposes are ignored. A length of 2000 is stored as 1264.
    if (purpose >= 0 && purpose <= 2)
        r.featuresLen[purpose] = std::clamp(length, 0, (int32_t)MAX_FEATURES_LEN);
}

// Returns the full number recorded, even beyond the capacity, so a call with a null array tells
// how much room is needed.
SIM_EXPORT int32_t XQ_STDCALL SIM_DP_FeaturePurposes(int32_t *out, int32_t capacity)
{
    DpReader &r = dp_reader();
    std::lock_guard<std::mutex> lock(r.mutex);
    // A negative capacity is raised to 0 before the cast; cast directly, it would become a huge
    // size_t and remove the bound.
    for (size_t i = 0; out && i < r.featurePurposes.size() && i < (size_t)std::max(0, capacity); ++i)
        out[i] = r.featurePurposes[i];
    return (int32_t)r.featurePurposes.size();
}

SIM_EXPORT int32_t XQ_STDCALL SIM_DP_LastFeatureOptions(void)
{
    std::lock_guard<std::mutex> lock(dp_reader().mutex);
    return dp_reader().lastFeatureOptions;
}

// Bad sizes are dropped without a report; SIM_DP_QueuedImages shows whether the image was queued.
SIM_EXPORT void XQ_STDCALL SIM_DP_QueueImage(const uint8_t *pixels, int32_t width, int32_t height)
{
    if (!pixels || width <= 0 || height <= 0 || width > 4096 || height > 4096)
        return;
    PendingImage image = pixels_image(pixels, width, height);
    DpReader &r = dp_reader();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.queue.push_back(std::move(image));
    r.queueChanged.notify_all();
}

SIM_EXPORT void XQ_STDCALL SIM_DP_QueueGenerated(uint64_t seed, int32_t finger, int32_t impression)
{
    // Generated before the lock is taken, so running acquisitions are not held up by the work.
    PendingImage image = generated_image(seed, finger, impression);
    DpReader &r = dp_reader();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.queue.push_back(std::move(image));
    r.queueChanged.notify_all();
}

SIM_EXPORT int32_t XQ_STDCALL SIM_DP_QueueFolder(const char *folder)
{
    if (!folder)
        return 0;
    std::vector<PendingImage> images = folder_images(folder);
    DpReader &r = dp_reader();
    std::lock_guard<std::mutex> lock(r.mutex);
    for (PendingImage &image : images)
        r.queue.push_back(std::move(image));
    r.queueChanged.notify_all();
    // The images were moved from, but the vector keeps its length, so this is the number queued.
    return (int32_t)images.size();
}

// An image an acquisition has taken is no longer counted, unless the callback cancels at code 2
// and it is put back.
SIM_EXPORT int32_t XQ_STDCALL SIM_DP_QueuedImages(void)
{
    std::lock_guard<std::mutex> lock(dp_reader().mutex);
    return (int32_t)dp_reader().queue.size();
}

// Statuses are used up in the order injected. The wake-up lets an acquisition already waiting end
// with this one without sitting out its poll interval.
SIM_EXPORT void XQ_STDCALL SIM_DP_InjectStatus(int32_t status)
{
    DpReader &r = dp_reader();
    std::lock_guard<std::mutex> lock(r.mutex);
    r.injectedStatuses.push_back(status);
    r.queueChanged.notify_all();
}

// Counts acquisitions that got past the link checks; calls refused there never enter the count.
SIM_EXPORT int32_t XQ_STDCALL SIM_DP_ActiveAcquirers(void)
{
    std::lock_guard<std::mutex> lock(dp_reader().mutex);
    return dp_reader().activeAcquirers;
}

SIM_EXPORT int32_t XQ_STDCALL SIM_DP_MaxConcurrentAcquirers(void)
{
    std::lock_guard<std::mutex> lock(dp_reader().mutex);
    return dp_reader().maxAcquirers;
}

// Returns 1 once FT_connectDevice has been called since the last reset, whether or not it
// succeeded. Either output may be null.
SIM_EXPORT int32_t XQ_STDCALL SIM_DP_LastConnect(uint64_t *deviceId, int32_t *mode)
{
    DpReader &r = dp_reader();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (deviceId)
        *deviceId = r.lastConnectId;
    if (mode)
        *mode = r.lastConnectMode;
    return r.haveConnect ? 1 : 0;
}

// Works like SIM_DP_LastConnect, for links given to FT_setupUIlink. The outputs are written even
// when the result is 0, so check the result before using them.
SIM_EXPORT int32_t XQ_STDCALL SIM_DP_LastLink(TUILinkRec *link, void **userParam)
{
    DpReader &r = dp_reader();
    std::lock_guard<std::mutex> lock(r.mutex);
    if (link)
        *link = r.lastLink.record;
    if (userParam)
        *userParam = r.lastLink.userParam;
    return r.haveLink ? 1 : 0;
}

// Computed from the index alone, without the lock or a range check, so an index past the device
// list gives an id that FT_connectDevice refuses.
SIM_EXPORT uint64_t XQ_STDCALL SIM_DP_DeviceId(int32_t index)
{
    return DpReader::device_id(index);
}
