#include "standin_control.h"

#include <algorithm>

namespace xq::standin
{

// A failed load is not reported here; loaded() tells, by a handle of 0.
LoadedStandin::LoadedStandin(const char *fileName, const std::string &folder)
    : module_(load_library_in_folder(folder, fileName))
{
}

// Gives back the handle the constructor took. Copying is deleted, so this happens once per load.
LoadedStandin::~LoadedStandin()
{
    free_library(module_);
}

void *LoadedStandin::symbol(const char *name) const
{
    return library_symbol(module_, name);
}

void LoadedStandin::reset() const
{
    call_void("SIM_Reset");
}

int LoadedStandin::call_count(const char *exportName) const
{
    // The fallback of -1 tells a missing export apart from an export that was not called.
    return call<int32_t>("SIM_CallCount", -1, exportName);
}

std::vector<int> LoadedStandin::read_ints(const char *name) const
{
    // Two passes: a call with no buffer asks for the count, and a second one fills a vector of
    // that size, so an answer of 3 leads to a buffer of three. A negative count is taken as 0. The
    // cast on nullptr is needed because a bare one would deduce std::nullptr_t as the parameter
    // type.
    std::vector<int32_t> values((size_t)std::max(0, call<int32_t>(name, 0, (int32_t *)nullptr, 0)));
    call<int32_t>(name, 0, values.data(), (int32_t)values.size());
    return std::vector<int>(values.begin(), values.end());
}

bool LoadedStandin::load_config(const std::string &path) const
{
    // Only an answer of 1 is success; a missing export reads as false.
    return call<int32_t>("SIM_LoadConfig", 0, path.c_str()) == 1;
}

namespace
{

// Appends the terminating zero, since only a pointer crosses to the library and no length. An
// empty text becomes a single zero unit.
std::vector<uint16_t> text16(const std::u16string &text)
{
    std::vector<uint16_t> units(text.begin(), text.end());
    units.push_back(0);
    return units;
}

} // namespace

// ---- dpFpFns -----------------------------------------------------------------

DpReaderControl::DpReaderControl(const std::string &folder) : LoadedStandin("dpFpFns.dll", folder) {}

void DpReaderControl::set_version(uint32_t major, uint32_t minor) const
{
    call_void("SIM_DP_SetVersion", major, minor);
}

void DpReaderControl::set_devices(const std::vector<DpDeviceConfig> &devices) const
{
    // An empty list sends just the count 0 and configures no device.
    call_void("SIM_DP_SetDeviceCount", (int32_t)devices.size());
    for (size_t i = 0; i < devices.size(); ++i) {
        const DpDeviceConfig &d = devices[i];
        call<int32_t>("SIM_DP_SetDevice", 0, (int32_t)i, (int32_t)d.width, (int32_t)d.height, (int32_t)d.dpi,
                      (int32_t)d.orientation, (int32_t)d.rawSize);
        // These buffers last for one pass of the loop, so the pointers given to the library are
        // valid only during the call.
        std::vector<uint16_t> vendor = text16(d.vendor), product = text16(d.product),
                              serial = text16(d.serial);
        call<int32_t>("SIM_DP_SetDeviceTexts", 0, (int32_t)i, (const uint16_t *)vendor.data(),
                      (const uint16_t *)product.data(), (const uint16_t *)serial.data());
    }
}

void DpReaderControl::set_features_len(int purpose, int length) const
{
    call_void("SIM_DP_SetFeaturesLen", (int32_t)purpose, (int32_t)length);
}

void DpReaderControl::set_init_result(int result) const
{
    call_void("SIM_DP_SetInitResult", (int32_t)result);
}

void DpReaderControl::set_create_context_result(int result) const
{
    call_void("SIM_DP_SetCreateContextResult", (int32_t)result);
}

uint64_t DpReaderControl::device_id(int index) const
{
    // 0 is also what a missing export gives.
    return call<uint64_t>("SIM_DP_DeviceId", 0, (int32_t)index);
}

void DpReaderControl::queue_image(const std::vector<uint8_t> &pixels, int width, int height) const
{
    // An image with too few pixels is dropped without notice, so the library is not told to read
    // past the vector: 384 x 290 needs 111360 bytes. A negative dimension counts as 0 here, and
    // such a call still goes through.
    if (pixels.size() >= (size_t)std::max(0, width) * (size_t)std::max(0, height))
        call_void("SIM_DP_QueueImage", (const uint8_t *)pixels.data(), (int32_t)width, (int32_t)height);
}

void DpReaderControl::queue_generated(uint64_t seed, int finger, int impression) const
{
    // The seed goes uncast because its declared type already deduces a 64-bit parameter.
    call_void("SIM_DP_QueueGenerated", seed, (int32_t)finger, (int32_t)impression);
}

int DpReaderControl::queue_folder(const std::string &folder) const
{
    return call<int32_t>("SIM_DP_QueueFolder", 0, folder.c_str());
}

int DpReaderControl::queued_images() const
{
    return call<int32_t>("SIM_DP_QueuedImages", -1);
}

void DpReaderControl::inject_status(int status) const
{
    call_void("SIM_DP_InjectStatus", (int32_t)status);
}

std::vector<int> DpReaderControl::feature_purposes() const
{
    return read_ints("SIM_DP_FeaturePurposes");
}

int DpReaderControl::last_feature_options() const
{
    // Options of 0 and a missing export look the same here.
    return call<int32_t>("SIM_DP_LastFeatureOptions", 0);
}

int DpReaderControl::active_acquirers() const
{
    return call<int32_t>("SIM_DP_ActiveAcquirers", -1);
}

int DpReaderControl::max_concurrent_acquirers() const
{
    return call<int32_t>("SIM_DP_MaxConcurrentAcquirers", -1);
}

bool DpReaderControl::last_connect(uint64_t *deviceId, int *mode) const
{
    // The local lets a caller pass a null mode. A non-null one is written even when the result is
    // false, and is 0 if the export is missing.
    int32_t m = 0;
    bool any = call<int32_t>("SIM_DP_LastConnect", 0, deviceId, &m) == 1;
    if (mode)
        *mode = m;
    return any;
}

bool DpReaderControl::last_link(TUILinkRec *link, void **userParam) const
{
    // Both pointers go straight to the library. When the export is missing they are left
    // unwritten, so use them only after a true result.
    return call<int32_t>("SIM_DP_LastLink", 0, link, userParam) == 1;
}

// ---- dpFtrEx -----------------------------------------------------------------

DpExtractorControl::DpExtractorControl(const std::string &folder) : LoadedStandin("dpFtrEx.dll", folder) {}

void DpExtractorControl::set_init_result(int result) const
{
    call_void("SIM_FX_SetInitResult", (int32_t)result);
}

void DpExtractorControl::set_create_context_result(int result) const
{
    call_void("SIM_FX_SetCreateContextResult", (int32_t)result);
}

void DpExtractorControl::raise_next(int count) const
{
    call_void("SIM_FX_RaiseNext", (int32_t)count);
}

void DpExtractorControl::force(int imageQuality, int featuresQuality, int created) const
{
    // The three values go by position; -1 leaves one of them unforced.
    call_void("SIM_FX_Force", (int32_t)imageQuality, (int32_t)featuresQuality, (int32_t)created);
}

std::vector<uint8_t> DpExtractorControl::last_record() const
{
    // Same two passes as read_ints, but for bytes: size first, then content. No record gives an
    // empty vector.
    std::vector<uint8_t> record(
        (size_t)std::max(0, call<int32_t>("SIM_FX_LastRecord", 0, (uint8_t *)nullptr, 0)));
    call<int32_t>("SIM_FX_LastRecord", 0, record.data(), (int32_t)record.size());
    return record;
}

int DpExtractorControl::last_length() const
{
    return call<int32_t>("SIM_FX_LastLength", 0);
}

std::vector<int> DpExtractorControl::purposes() const
{
    return read_ints("SIM_FX_Purposes");
}

bool DpExtractorControl::installed_device(TDeviceRec *out) const
{
    return call<int32_t>("SIM_FX_InstalledDevice", 0, out) == 1;
}

// ---- dpMatch -----------------------------------------------------------------

DpMatcherControl::DpMatcherControl(const std::string &folder) : LoadedStandin("dpMatch.dll", folder) {}

void DpMatcherControl::set_init_result(int result) const
{
    call_void("SIM_MC_SetInitResult", (int32_t)result);
}

void DpMatcherControl::set_create_context_result(int result) const
{
    call_void("SIM_MC_SetCreateContextResult", (int32_t)result);
}

void DpMatcherControl::force_created(int created) const
{
    call_void("SIM_MC_ForceCreated", (int32_t)created);
}

void DpMatcherControl::force_verification(int decision, int level, int changed) const
{
    // The order is decision, level, changed, each with -1 for not forced.
    call_void("SIM_MC_ForceVerification", (int32_t)decision, (int32_t)level, (int32_t)changed);
}

void DpMatcherControl::raise_next_verifications(int count) const
{
    call_void("SIM_MC_RaiseNextVerifications", (int32_t)count);
}

void DpMatcherControl::raise_on_verification(int callNumber) const
{
    call_void("SIM_MC_RaiseOnVerification", (int32_t)callNumber);
}

void DpMatcherControl::raise_next_generations(int count) const
{
    call_void("SIM_MC_RaiseNextGenerations", (int32_t)count);
}

std::vector<std::vector<uint8_t>> DpMatcherControl::generation_inputs() const
{
    // Four entries come back whatever was recorded, so an index always names the same buffer; one
    // without data stays empty.
    std::vector<std::vector<uint8_t>> inputs(4);
    for (int32_t i = 0; i < 4; ++i) {
        // Asks for the size of buffer i alone, as the four are sized separately.
        int32_t n = call<int32_t>("SIM_MC_GenerationInput", 0, i, (uint8_t *)nullptr, 0);
        inputs[(size_t)i].resize((size_t)std::max(0, n));
        call<int32_t>("SIM_MC_GenerationInput", 0, i, inputs[(size_t)i].data(), n);
    }
    return inputs;
}

int DpMatcherControl::generation_sample_length() const
{
    return call<int32_t>("SIM_MC_GenerationSampleLength", -1);
}

bool DpMatcherControl::last_security_level(double *level) const
{
    // Read *level only after a true result; a missing export leaves it as it was.
    return call<int32_t>("SIM_MC_LastSecurityLevel", 0, level) == 1;
}

DpMatcherControl::LastVerification DpMatcherControl::last_verification() const
{
    // These starting values match the defaults of LastVerification, so a missing export gives the
    // same result as a default-made one.
    int32_t reg = 0, ver = 0, learning = -1, score = 0;
    call_void("SIM_MC_LastVerification", &reg, &ver, &learning, &score);
    return LastVerification{reg, ver, learning, score};
}

// ---- xqDevCtl ----------------------------------------------------------------

MakerReaderControl::MakerReaderControl(const std::string &folder) : LoadedStandin("xqDevCtl.dll", folder) {}

void MakerReaderControl::set_open_result(int handle) const
{
    call_void("SIM_XQ_SetOpenResult", (int32_t)handle);
}

void MakerReaderControl::set_info(int code, const char *text) const
{
    // The text is passed on as it is, nil included.
    call_void("SIM_XQ_SetInfo", (int32_t)code, text);
}

void MakerReaderControl::set_capture_format(int width, int height, int kind) const
{
    call_void("SIM_XQ_SetCaptureFormat", (int32_t)width, (int32_t)height, (int32_t)kind);
}

void MakerReaderControl::queue_image(const std::vector<uint8_t> &pixels, int width, int height,
                                     int kind) const
{
    // The same size check as in DpReaderControl::queue_image; too few pixels queue nothing.
    if (pixels.size() >= (size_t)std::max(0, width) * (size_t)std::max(0, height))
        call_void("SIM_XQ_QueueImage", (const uint8_t *)pixels.data(), (int32_t)width, (int32_t)height,
                  (int32_t)kind);
}

void MakerReaderControl::queue_generated(uint64_t seed, int finger, int impression) const
{
    call_void("SIM_XQ_QueueGenerated", seed, (int32_t)finger, (int32_t)impression);
}

int MakerReaderControl::queued_images() const
{
    return call<int32_t>("SIM_XQ_QueuedImages", -1);
}

int MakerReaderControl::delivered() const
{
    return call<int32_t>("SIM_XQ_Delivered", -1);
}

int MakerReaderControl::callbacks_running() const
{
    // Falls back to -1, not 0, so that a missing export is not taken for an idle reader.
    return call<int32_t>("SIM_XQ_CallbacksRunning", -1);
}

bool MakerReaderControl::capturing() const
{
    return call<int32_t>("SIM_XQ_Capturing", 0) == 1;
}

bool MakerReaderControl::wait_idle(int timeoutMs) const
{
    // False means that the time ran out or that the export is missing; loaded() rules out a
    // library that failed to load.
    return call<int32_t>("SIM_XQ_WaitIdle", 0, (int32_t)timeoutMs) == 1;
}

// ---- dewarp ------------------------------------------------------------------

DewarpControl::DewarpControl(const std::string &folder) : LoadedStandin("dewarp.dll", folder) {}

} // namespace xq::standin
