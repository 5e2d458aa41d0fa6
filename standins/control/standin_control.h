// Test-side control of the stand-in reader libraries.
//
// Each control object loads one stand-in from a folder (by default the
// test program's own, where the build puts them) and keeps it loaded while
// it lives, so whatever it configures survives the engine or a binding
// loading and freeing the same library. It reaches the library's SIM_
// exports, which the bindings never look up.
//
//   DpReaderControl dp;                        // dpFpFns.dll beside the program
//   dp.reset();                                // defaults (and XQ_STANDIN_CONFIG, if set)
//   dp.set_devices({DpDeviceConfig{384, 290, 500}});
//   dp.queue_generated(1, 0, 0);               // finger 0, impression 0 of database 1
//   ... run the code under test ...
//   EXPECT_EQ(dp.max_concurrent_acquirers(), 1);
//
// Every class has reset() (back to the defaults), call_count(name) (calls
// of one export since the last reset) and load_config(path) (the settings
// of a configuration file, see common/config_file.h). Defaults:
//   dpFpFns:  run time 2.5; one device 328 x 356 at 500 dpi, orientation 0,
//             raw size 116768, texts "Stand-in Vendor", "Stand-in
//             Fingerprint Reader", "SIM-1"; features lengths 600, 1000,
//             600 for purposes 0, 1, 2; no images.
//   dpFtrEx, dpMatch: every call succeeds; nothing forced.
//   xqDevCtl: FT_OpenReader answers 1; information 209 "1", 201 "500",
//             202 "550", 204 "500", 207 "XQ-SIM-0001", 208 "1", 206
//             "Stand-in Maker Reader"; generated images 500 x 550 kind 500.
// An acquisition cancelled by the status callback ends with status
// SIM_ACQUIRE_CANCELLED (standin_export.h). "Force" settings hold until the next reset; -1 means not forced.
//
// Helpers: make_raw_frame (a raw frame that dewarps to a given 292 x 362
// picture), make_vendor_record (the vendor input record the engine makes
// from a 328 x 356 last image), is_library_loaded, variant_folder.
#ifndef XQ_STANDIN_CONTROL_H
#define XQ_STANDIN_CONTROL_H

#include "dynamic_library.h"
#include "reader_abi.h"
#include "standin_export.h"

#include <cstdint>
#include <string>
#include <vector>

namespace xq::standin
{

// One stand-in library kept loaded, and its SIM_ exports.
class LoadedStandin
{
  public:
    LoadedStandin(const char *fileName, const std::string &folder);
    ~LoadedStandin();
    LoadedStandin(const LoadedStandin &) = delete;
    LoadedStandin &operator=(const LoadedStandin &) = delete;

    bool loaded() const { return module_ != 0; }
    ModuleHandle module() const { return module_; }

    void reset() const;
    int call_count(const char *exportName) const;
    bool load_config(const std::string &path) const;

  protected:
    void *symbol(const char *name) const;
    // A SIM_ export that fills an array of integers and answers their count.
    std::vector<int> read_ints(const char *name) const;
    template <class R, class... A> R call(const char *name, R fallback, A... args) const
    {
        auto fn = reinterpret_cast<R(XQ_STDCALL *)(A...)>(symbol(name));
        return fn ? fn(args...) : fallback;
    }
    template <class... A> void call_void(const char *name, A... args) const
    {
        auto fn = reinterpret_cast<void(XQ_STDCALL *)(A...)>(symbol(name));
        if (fn)
            fn(args...);
    }

  private:
    ModuleHandle module_;
};

struct DpDeviceConfig {
    int width = 328, height = 356, dpi = 500, orientation = 0, rawSize = 328 * 356;
    std::u16string vendor = u"Stand-in Vendor", product = u"Stand-in Fingerprint Reader", serial = u"SIM-1";
};

// dpFpFns.dll: devices, version, features lengths, images.
class DpReaderControl : public LoadedStandin
{
  public:
    explicit DpReaderControl(const std::string &folder = module_folder());

    void set_version(uint32_t major, uint32_t minor) const;
    void set_devices(const std::vector<DpDeviceConfig> &devices) const;
    // Lengths are kept to 0..1264.
    void set_features_len(int purpose, int length) const;
    void set_init_result(int result) const;           // FT_init's answer
    void set_create_context_result(int result) const; // FT_createContext's answer
    uint64_t device_id(int index) const;              // the id of device `index`

    // Images, served once each in order. Queued pixels go out as they are
    // (centred into the link's size); generated impressions and folder
    // images are 500-dpi pictures scaled to the connected device.
    void queue_image(const std::vector<uint8_t> &pixels, int width, int height) const;
    void queue_generated(uint64_t seed, int finger, int impression) const;
    int queue_folder(const std::string &folder) const; // images queued
    int queued_images() const;
    // The next acquisition ends at once with this status.
    void inject_status(int status) const;

    std::vector<int> feature_purposes() const; // purposes asked of FT_getFeaturesLen
    int last_feature_options() const;
    int active_acquirers() const;
    int max_concurrent_acquirers() const; // since the last reset
    bool last_connect(uint64_t *deviceId, int *mode) const;
    bool last_link(TUILinkRec *link, void **userParam) const;
};

// dpFtrEx.dll: the vendor extractor.
class DpExtractorControl : public LoadedStandin
{
  public:
    explicit DpExtractorControl(const std::string &folder = module_folder());

    void set_init_result(int result) const;
    void set_create_context_result(int result) const;
    // The next `count` FX_extractFeatures calls raise.
    void raise_next(int count) const;
    void force(int imageQuality, int featuresQuality, int created) const;

    std::vector<uint8_t> last_record() const; // the last vendor input record
    int last_length() const;                  // the feature length last asked for
    std::vector<int> purposes() const;        // of every FX_extractFeatures call
    bool installed_device(TDeviceRec *out) const;
};

// dpMatch.dll: the vendor matcher.
class DpMatcherControl : public LoadedStandin
{
  public:
    explicit DpMatcherControl(const std::string &folder = module_folder());

    void set_init_result(int result) const;
    void set_create_context_result(int result) const;
    void force_created(int created) const;
    void force_verification(int decision, int level, int changed) const;
    void raise_next_verifications(int count) const;
    // The callNumber-th MC_verifyFeaturesEx call since the reset raises
    // (1 for the first); may be given several times.
    void raise_on_verification(int callNumber) const;
    void raise_next_generations(int count) const;

    // The four pre-registration buffers of the last MC_generateRegFeatures
    // (each its sample length; empty for a nil one).
    std::vector<std::vector<uint8_t>> generation_inputs() const;
    int generation_sample_length() const;
    bool last_security_level(double *level) const;
    struct LastVerification {
        int registrationLength = 0, verificationLength = 0, learning = -1, score = 0;
    };
    LastVerification last_verification() const;
};

// xqDevCtl.dll: the maker's reader.
class MakerReaderControl : public LoadedStandin
{
  public:
    explicit MakerReaderControl(const std::string &folder = module_folder());

    void set_open_result(int handle) const; // FT_OpenReader's answer; <= 0 fails
    // The answer to an information code (kept whole; the reader cuts it to
    // the code's size). A nil text answers "".
    void set_info(int code, const char *text) const;
    void set_capture_format(int width, int height, int kind) const;
    // Queued pixels go out as they are, with kind (0: the format's kind);
    // generated impressions are scaled and centred into the format.
    void queue_image(const std::vector<uint8_t> &pixels, int width, int height, int kind = 0) const;
    void queue_generated(uint64_t seed, int finger, int impression) const;
    int queued_images() const;
    int delivered() const;         // callbacks that returned since the reset
    int callbacks_running() const; // callbacks under way now
    bool capturing() const;
    // Waits (at most timeoutMs) until no image is being delivered and none
    // is queued while capturing.
    bool wait_idle(int timeoutMs) const;
};

// dewarp.dll.
class DewarpControl : public LoadedStandin
{
  public:
    explicit DewarpControl(const std::string &folder = module_folder());
};

// A 222040-byte raw frame that dewarpImageAndStretch turns into picture
// (292 x 362 bytes, rows top to bottom) exactly (dewarp/raw_frame.h).
std::vector<uint8_t> make_raw_frame(const uint8_t *picture);

// The vendor input record the engine makes from its 328 x 356 last image:
// the keystone-rectified image turned by 180 degrees, centred into the
// 384 x 290 vendor image (white elsewhere), behind a header of 440 ("SH1")
// or 448 ("SH") bytes carrying the record's length and the image size
// (the rest of the header zero).
std::vector<uint8_t> make_vendor_record(const uint8_t *display, bool sh1);
// Only its 384 x 290 image.
std::vector<uint8_t> make_vendor_image(const uint8_t *display);

// True when fileName from folder is loaded in this process.
bool is_library_loaded(const std::string &folder, const char *fileName);
// The folder of the variant lacking missingExport, beside the program.
std::string variant_folder(const char *missingExport);

} // namespace xq::standin

#endif
