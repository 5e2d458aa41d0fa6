// Helpers of the engine's pipeline, enrollment and external-image tests:
// the test access to the pipeline's private steps, a message window that
// records what reaches it, an engine over the stand-in readers, and the
// host image forms.
#ifndef XQ_TESTS_ENGINE_TEST_SUPPORT_H
#define XQ_TESTS_ENGINE_TEST_SUPPORT_H

#include "control_template.h"
#include "fingerprint_generator.h"
#include "grey_image.h"
#include "library_bindings.h"
#include "message_window.h"
#include "standin_control.h"
#include "uru_manager.h"
#include "xqfpeng.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

// The pipeline's private steps, for the cases no host can reach: a reader
// image without a live reader, the messages of one image sent to a window
// of the test's own, the own extraction of an image larger than the
// pipeline ever gives it.
struct TXQFPEngTestAccess {
    static std::shared_ptr<TURUManager> manager(TXQFPEng &engine) { return engine.Manager(); }

    // A reader image of the manager's RawWidth x RawHeight at its SensorKind.
    static void reader_image(TXQFPEng &engine, const uint8_t *pixels)
    {
        engine.ReaderImageCallback(nullptr, 0, pixels);
    }

    // A host image through ProcessImage, its messages to window.
    static void process_image(TXQFPEng &engine, const xq::GreyImage &image, int dpi, xq::WindowHandle window)
    {
        TXQFPEng::TImageJob job = engine.NewImageJob(engine.Manager(), false);
        job.window = window;
        engine.ProcessImage(job, image, dpi);
    }

    // The vendor input record built for lastImage, through ProcessImageData.
    static void process_image_data(TXQFPEng &engine, const std::vector<uint8_t> &record,
                                   const xq::GreyImage &lastImage, xq::WindowHandle window)
    {
        TXQFPEng::TImageJob job = engine.NewImageJob(engine.Manager(), false);
        job.window = window;
        engine.ProcessImageData(job, record.data(), static_cast<int32_t>(record.size()), lastImage);
    }

    static int32_t extract_template(TXQFPEng &engine, TImagePoints &rows, int width, int height,
                                    uint8_t *templ)
    {
        return engine.ExtractTemplate(rows, width, height, templ);
    }
};

namespace xq::test
{

// A window on the test's thread that records every message reaching it.
class RecordingWindow
{
  public:
    struct Message {
        unsigned message;
        uintptr_t wParam;
    };

    RecordingWindow()
        : window_([this](unsigned message, uintptr_t wParam, intptr_t) {
              messages_.push_back({message, wParam});
              return intptr_t{0};
          })
    {
    }

    WindowHandle handle() const { return window_.handle(); }
    // Everything so far, posted messages included (they are pumped first).
    const std::vector<Message> &messages()
    {
        pump_messages();
        return messages_;
    }
    int count(unsigned message)
    {
        int n = 0;
        for (const Message &m : messages())
            n += m.message == message;
        return n;
    }
    // The WParams of one message, in order.
    std::vector<uintptr_t> params(unsigned message)
    {
        std::vector<uintptr_t> out;
        for (const Message &m : messages())
            if (m.message == message)
                out.push_back(m.wParam);
        return out;
    }

  private:
    std::vector<Message> messages_;
    MessageWindow window_;
};

// Impression `index` of finger `finger` of the tests' database, as the
// engine's grey image (328 x 356).
inline GreyImage impression_image(int finger, int index, uint64_t seed = 11)
{
    const Impression &imp = cached_impression(seed, finger, index);
    GreyImage image(imp.width, imp.height);
    std::memcpy(image.data(), imp.pixels.data(), image.size());
    return image;
}

// The sized grey image form: u16 width, u16 height, the pixels.
inline std::vector<uint8_t> sized_form(const GreyImage &image)
{
    std::vector<uint8_t> bytes(4 + image.size());
    bytes[0] = static_cast<uint8_t>(image.width());
    bytes[1] = static_cast<uint8_t>(image.width() >> 8);
    bytes[2] = static_cast<uint8_t>(image.height());
    bytes[3] = static_cast<uint8_t>(image.height() >> 8);
    std::memcpy(bytes.data() + 4, image.data(), image.size());
    return bytes;
}

// A grey image of one level throughout: the vendor extractor finds no
// contrast in it.
inline GreyImage blank_image(int width = kDisplayWidth, int height = kDisplayHeight)
{
    return GreyImage(width, height, 200);
}

// The version and kind of a control template's own part.
inline int template_version(const EngineValue &value)
{
    const std::vector<uint8_t> *b = value.bytes();
    return b && b->size() >= 2 ? PackedTemplateVersion(b->data(), b->size()) : -1;
}
inline int template_kind(const EngineValue &value)
{
    const std::vector<uint8_t> *b = value.bytes();
    return b && b->size() >= 3 ? ((*b)[2] & 3) : -1;
}

// The stand-in vendor libraries bound beside the engine, with contexts of
// their own: what the vendor makes of the same inputs.
class VendorLibraries
{
  public:
    VendorLibraries()
    {
        LoadDpFtrEx(&ftrExModule_, ftrEx_);
        LoadDpMatch(&matchModule_, match_);
        if (ftrEx_.FX_createContext)
            ftrEx_.FX_createContext(&fx_);
        if (match_.MC_createContext)
            match_.MC_createContext(&mc_);
    }
    ~VendorLibraries()
    {
        if (fx_)
            ftrEx_.FX_closeContext(fx_);
        if (mc_)
            match_.MC_closeContext(mc_);
        free_library(ftrExModule_);
        free_library(matchModule_);
    }
    VendorLibraries(const VendorLibraries &) = delete;
    VendorLibraries &operator=(const VendorLibraries &) = delete;

    std::vector<uint8_t> verification_features(const std::vector<uint8_t> &record, int length)
    {
        std::vector<uint8_t> out(static_cast<size_t>(length));
        int32_t iq = 0, fq = 0, created = 0;
        ftrEx_.FX_extractFeatures(fx_, static_cast<int32_t>(record.size()), record.data(),
                                  DP_PURPOSE_VERIFICATION, length, out.data(), &iq, &fq, &created);
        return out;
    }

    std::vector<uint8_t> registration_features(std::vector<std::vector<uint8_t>> samples, int length)
    {
        std::vector<uint8_t> out(static_cast<size_t>(length));
        uint8_t *table[4];
        for (size_t i = 0; i < 4; ++i)
            table[i] = samples[i].data();
        int32_t perSample[4] = {}, created = 0;
        match_.MC_generateRegFeatures(mc_, 0, 4, length, table, length, out.data(), perSample, &created);
        return created == 1 ? out : std::vector<uint8_t>();
    }

  private:
    ModuleHandle ftrExModule_ = 0, matchModule_ = 0;
    DpFtrEx ftrEx_;
    DpMatch match_;
    uint32_t fx_ = 0, mc_ = 0;
};

// The stand-ins reset, one device-less reader family and a maker's reader
// that fails to open: InitEngine gives 2 (the vendor libraries ready, no
// reader, no capture thread), so host images and the test access drive the
// pipeline alone.
class EngineFixture : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(reader.loaded() && extractor.loaded() && matcher.loaded() && maker.loaded());
        reset_standins();
        reader.set_devices({});
        maker.set_open_result(0);
        engine = std::make_shared<TXQFPEng>();
        const int32_t opened = engine->InitEngine();
        ASSERT_TRUE(opened == 2 || opened == 3) << opened;
        ASSERT_TRUE(engine->EngineValid);
    }
    void TearDown() override
    {
        if (engine) {
            engine->EndEngine();
            engine->Close();
        }
        engine.reset();
        pump_messages();
    }
    void reset_standins()
    {
        reader.reset();
        extractor.reset();
        matcher.reset();
        maker.reset();
    }

    std::shared_ptr<TURUManager> manager() { return TXQFPEngTestAccess::manager(*engine); }

    // The last image as it is now: none, or a copy (a start that opened a
    // reader makes a white one).
    std::vector<uint8_t> last_image_bytes()
    {
        GreyImage image;
        return engine->CopyLastImage(image) ? std::vector<uint8_t>(image.data(), image.data() + image.size())
                                            : std::vector<uint8_t>();
    }
    int32_t max_features_len() { return manager()->MaxFeaturesLen; }

    // ExtractImageFromURU with a host image in the sized form.
    int32_t extract(const GreyImage &image, bool autoIdentify = false, EngineValue *result = nullptr)
    {
        const std::vector<uint8_t> bytes = sized_form(image);
        EngineValue ignored;
        return engine->ExtractImageFromURU(bytes.data(), static_cast<int32_t>(bytes.size()), autoIdentify,
                                           result ? *result : ignored);
    }

    standin::DpReaderControl reader;
    standin::DpExtractorControl extractor;
    standin::DpMatcherControl matcher;
    standin::MakerReaderControl maker;
    std::shared_ptr<TXQFPEng> engine;
};

} // namespace xq::test

#endif
