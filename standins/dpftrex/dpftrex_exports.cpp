// dpFtrEx.dll: the vendor extractor's nine exports and its SIM_ controls.
// Contexts are numbers of our own; the extraction itself keeps all its
// state local (extractor.cpp), and this file only books what tests read
// back, under one lock.
#include "call_counter.h"
#include "config_file.h"
#include "context_table.h"
#include "extractor.h"
#include "fault.h"
#include "standin_export.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

using namespace xq::standin;

namespace
{

// A record of up to 4194304 bytes is kept; a longer one is not cut short but leaves nothing kept.
const int MAX_KEPT_RECORD = 1 << 22; // bytes of the last record kept for tests

struct Extractor {
    std::mutex mutex;
    CallCounter calls;
    ContextTable contexts{0x4658}; // has its own lock
    int raisesPending = 0;
    // A value of 0 or more replaces the extraction's own result. Any negative value leaves it
    // alone, so that 0 can itself be forced.
    int forcedImageQuality = -1, forcedFeaturesQuality = -1, forcedCreated = -1;
    std::vector<uint8_t> lastRecord;
    // The features buffer length passed to the last FX_extractFeatures, not the size of
    // lastRecord.
    int lastLength = 0;
    std::vector<int> purposes;
    bool deviceInstalled = false;
    TDeviceRec device{};

    Extractor() { configure(); }

    // Defaults, then the environment's configuration. Caller holds the lock
    // (or is the constructor).
    void configure()
    {
        // Nothing is locked here because SIM_Reset already holds the mutex, and one thread must
        // not lock a std::mutex twice.
        calls.clear();
        contexts.reset();
        raisesPending = 0;
        forcedImageQuality = forcedFeaturesQuality = forcedCreated = -1;
        lastRecord.clear();
        lastLength = 0;
        purposes.clear();
        deviceInstalled = false;
        device = TDeviceRec{};
        // Comes last so that the environment's entries land on the cleared state; SIM_Reset
        // therefore applies them again.
        apply(environment_config());
    }

    void apply(const std::vector<ConfigEntry> &entries) { contexts.apply(entries, "fx.fail"); }
};

// Built on the first call, and C++ makes other threads wait for it. The constructor runs
// configure, which must therefore not call extractor(): re-entering the initialisation is
// undefined behaviour.
Extractor &extractor()
{
    // Lives until the library is unloaded.
    static Extractor e;
    return e;
}

// Uses up one pending raise. Test and decrement share one lock, so two threads cannot take the
// same raise, and the lock is released on return, before the caller raises. After
// SIM_FX_RaiseNext(2) two calls get true and the third gets false.
bool take_raise()
{
    Extractor &e = extractor();
    std::lock_guard<std::mutex> lock(e.mutex);
    if (e.raisesPending <= 0)
        return false;
    --e.raisesPending;
    return true;
}

bool live_context(uint32_t context)
{
    return extractor().contexts.live(context);
}

} // namespace

SIM_EXPORT int32_t XQ_STDCALL FX_init(void)
{
    extractor().calls.count("FX_init");
    return extractor().contexts.init();
}

SIM_EXPORT int32_t XQ_STDCALL FX_terminate(void)
{
    extractor().calls.count("FX_terminate");
    return 0;
}

SIM_EXPORT int32_t XQ_STDCALL FX_createContext(uint32_t *context)
{
    extractor().calls.count("FX_createContext");
    return extractor().contexts.create(context);
}

SIM_EXPORT int32_t XQ_STDCALL FX_closeContext(uint32_t context)
{
    extractor().calls.count("FX_closeContext");
    return extractor().contexts.close(context) ? 0 : -1;
}

SIM_EXPORT int32_t XQ_STDCALL FX_installImgPreProcess(uint32_t context, const TDeviceRec *device)
{
    Extractor &e = extractor();
    e.calls.count("FX_installImgPreProcess");
    if (!device || !live_context(context))
        return -1;
    // One device is kept for the whole library, not one per context, so a later install replaces
    // it whichever context it names.
    std::lock_guard<std::mutex> lock(e.mutex);
    e.device = *device;
    e.deviceInstalled = true;
    return 0;
}

SIM_EXPORT int32_t XQ_STDCALL FX_uninstallImgPreProcess(uint32_t context)
{
    extractor().calls.count("FX_uninstallImgPreProcess");
    return live_context(context) ? 0 : -1;
}

SIM_EXPORT int32_t XQ_STDCALL FX_extractFeatures(uint32_t context, int32_t imageSize, const uint8_t *image,
                                                 int32_t purpose, int32_t length, uint8_t *features,
                                                 int32_t *imageQuality, int32_t *featuresQuality,
                                                 int32_t *created)
{
    // First, while nothing is owned or locked (see fault.h).
    if (take_raise())
        raise_fault();
    Extractor &e = extractor();
    e.calls.count("FX_extractFeatures");
    {
        // Booked before the arguments and the context are checked, so tests also see what a
        // refused call passed. A null, empty or oversized image clears lastRecord, so it cannot be
        // mistaken for the previous call's bytes.
        std::lock_guard<std::mutex> lock(e.mutex);
        e.purposes.push_back(purpose);
        e.lastLength = length;
        if (image && imageSize > 0 && imageSize <= MAX_KEPT_RECORD)
            e.lastRecord.assign(image, image + imageSize);
        else
            e.lastRecord.clear();
    }
    if (!imageQuality || !featuresQuality || !created)
        return -1;
    // Starts with both qualities 1 and created 0. A context that is not live keeps these values
    // and gets zeroed features, so unless created is forced it returns 1, not the -1 of a missing
    // output pointer. The extraction runs between the two locked blocks, so it does not hold up
    // other calls.
    ExtractionResult result;
    if (live_context(context))
        result = extract_vendor_features(image, imageSize, features, length);
    else if (features && length > 0)
        std::memset(features, 0, (size_t)length);
    {
        std::lock_guard<std::mutex> lock(e.mutex);
        // Each value is forced on its own and the features stay as they are: forcing created to 1
        // makes the call return 0 even when no set was made.
        if (e.forcedImageQuality >= 0)
            result.imageQuality = e.forcedImageQuality;
        if (e.forcedFeaturesQuality >= 0)
            result.featuresQuality = e.forcedFeaturesQuality;
        if (e.forcedCreated >= 0)
            result.created = e.forcedCreated;
    }
    *imageQuality = result.imageQuality;
    *featuresQuality = result.featuresQuality;
    *created = result.created;
    return result.created == 1 ? 0 : 1;
}

// Bound and required, never called by the engine.
SIM_EXPORT int32_t XQ_STDCALL FX_getVersionInfo(void)
{
    extractor().calls.count("FX_getVersionInfo");
    return -1;
}

SIM_EXPORT int32_t XQ_STDCALL FX_getFeaturesLen(void)
{
    extractor().calls.count("FX_getFeaturesLen");
    return -1;
}

// ---- controls for tests ----------------------------------------------------

SIM_EXPORT void XQ_STDCALL SIM_Reset(void)
{
    Extractor &e = extractor();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.configure();
}

SIM_EXPORT int32_t XQ_STDCALL SIM_LoadConfig(const char *path)
{
    std::vector<ConfigEntry> entries;
    if (!path || !read_config_file(path, &entries))
        return 0;
    Extractor &e = extractor();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.apply(entries);
    return 1;
}

SIM_EXPORT int32_t XQ_STDCALL SIM_CallCount(const char *exportName)
{
    return extractor().calls.get(exportName);
}

SIM_EXPORT void XQ_STDCALL SIM_FX_SetInitResult(int32_t result)
{
    extractor().contexts.set_init_result(result);
}

SIM_EXPORT void XQ_STDCALL SIM_FX_SetCreateContextResult(int32_t result)
{
    extractor().contexts.set_create_result(result);
}

SIM_EXPORT void XQ_STDCALL SIM_FX_RaiseNext(int32_t count)
{
    // Replaces the pending count instead of adding to it; a negative count becomes 0 and so
    // cancels.
    std::lock_guard<std::mutex> lock(extractor().mutex);
    extractor().raisesPending = std::max(0, count);
}

SIM_EXPORT void XQ_STDCALL SIM_FX_Force(int32_t imageQuality, int32_t featuresQuality, int32_t created)
{
    Extractor &e = extractor();
    std::lock_guard<std::mutex> lock(e.mutex);
    e.forcedImageQuality = imageQuality;
    e.forcedFeaturesQuality = featuresQuality;
    e.forcedCreated = created;
}

SIM_EXPORT int32_t XQ_STDCALL SIM_FX_LastRecord(uint8_t *out, int32_t capacity)
{
    Extractor &e = extractor();
    std::lock_guard<std::mutex> lock(e.mutex);
    // Copies what fits but returns the full size: with 111808 bytes kept and a capacity of 16, it
    // copies 16 and returns 111808. A null out asks for the size alone.
    if (out && capacity > 0)
        std::memcpy(out, e.lastRecord.data(), std::min(e.lastRecord.size(), (size_t)capacity));
    return (int32_t)e.lastRecord.size();
}

SIM_EXPORT int32_t XQ_STDCALL SIM_FX_LastLength(void)
{
    std::lock_guard<std::mutex> lock(extractor().mutex);
    return extractor().lastLength;
}

SIM_EXPORT int32_t XQ_STDCALL SIM_FX_Purposes(int32_t *out, int32_t capacity)
{
    Extractor &e = extractor();
    std::lock_guard<std::mutex> lock(e.mutex);
    // The clamp to 0 comes before the cast, since a negative capacity turned into size_t would be
    // huge and let the loop write past out.
    for (size_t i = 0; out && i < e.purposes.size() && i < (size_t)std::max(0, capacity); ++i)
        out[i] = e.purposes[i];
    return (int32_t)e.purposes.size();
}

SIM_EXPORT int32_t XQ_STDCALL SIM_FX_InstalledDevice(TDeviceRec *out)
{
    Extractor &e = extractor();
    std::lock_guard<std::mutex> lock(e.mutex);
    // When nothing was installed out is left untouched, so callers must check the return value
    // before reading it.
    if (out && e.deviceInstalled)
        *out = e.device;
    return e.deviceInstalled ? 1 : 0;
}
