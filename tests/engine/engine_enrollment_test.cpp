// Enrollment from host images: the result codes, the registration template
// with its vendor block, the padding of the vendor and own slots, the merge
// and its fallback, the failure array; and the enrollment state guarded
// against the host's changes while an image is processed (inside the
// inline feature-quality event).
#include "engine_test_support.h"

#include "extract.h"

#include <gtest/gtest.h>

namespace
{

using namespace xq;
using namespace xq::test;
using xq::GreyImage;

// The own compact template an image gives in the pipeline (version 29),
// unpacked: one sample as the enrollment keeps it.
AlgTemplate own_sample(const GreyImage &image)
{
    TImagePoints rows;
    BitmapToRows(image, rows);
    AlgContext *ctx = alg_context_create();
    AlgTemplate extracted{};
    ExtractAlgTemplate(image.width(), image.height(), rows, 500, &extracted, ctx);
    alg_context_free(ctx);
    uint8_t packed[1024] = {};
    const int length = PackTemplate(0, 1, &extracted, packed, 29);
    AlgTemplate sample{};
    UnpackTemplate(packed, static_cast<size_t>(length), &sample, 2);
    return sample;
}

class engine_enrollment_test : public EngineFixture
{
  protected:
    // Enrolls from the given impressions of one finger; the result codes.
    std::vector<int32_t> enroll(int finger, const std::vector<int> &impressions)
    {
        engine->BeginEnroll();
        std::vector<int32_t> codes;
        for (int index : impressions)
            codes.push_back(extract(impression_image(finger, index)));
        return codes;
    }

    TemplateParts parts(const EngineValue &value) { return SplitTemplate(value, max_features_len()); }
};

TEST_F(engine_enrollment_test, three_host_images_enroll_a_finger)
{
    std::vector<int> indexes;
    int qualities = 0, enrollEvents = 0;
    engine->FOnFeatureInfo = [&](TXQFPEng *e, int32_t quality) {
        EXPECT_EQ(quality, FEATURE_QUALITY_GOOD);
        indexes.push_back(e->EnrollIndex);
        ++qualities;
    };
    engine->FOnEnroll = [&](TXQFPEng *, bool, const EngineValue &) { ++enrollEvents; };

    EXPECT_EQ(enroll(0, {0, 1, 2}), (std::vector<int32_t>{2, 2, 0}));

    // The feature quality is reported during each call, before the step;
    // enrollment results raise no event for host images.
    EXPECT_EQ(indexes, (std::vector<int>{3, 2, 1}));
    EXPECT_EQ(qualities, 3);
    EXPECT_EQ(enrollEvents, 0);
    EXPECT_FALSE(engine->IsRegister);
    EXPECT_EQ(engine->GetVerScore(), 5);

    const EngineValue templ = engine->GetTemplate();
    EXPECT_EQ(template_version(templ), 26);
    EXPECT_EQ(template_kind(templ), 1);
    const TemplateParts split = parts(templ);
    ASSERT_TRUE(split.HasOwn);
    ASSERT_TRUE(split.HasVendor);
    EXPECT_EQ(templ.bytes()->size(), static_cast<size_t>(split.OwnLength + max_features_len()));

    // The vendor slots: the three captures, and the last one again.
    const std::vector<std::vector<uint8_t>> inputs = matcher.generation_inputs();
    ASSERT_EQ(inputs.size(), 4u);
    EXPECT_EQ(inputs[3], inputs[2]);
    EXPECT_NE(inputs[1], inputs[2]);
    EXPECT_EQ(matcher.generation_sample_length(), max_features_len());
    // The vendor block is the vendor's registration features of them.
    VendorLibraries vendor;
    const std::vector<uint8_t> registration = vendor.registration_features(inputs, max_features_len());
    ASSERT_FALSE(registration.empty());
    EXPECT_EQ(std::vector<uint8_t>(split.Vendor.begin(), split.Vendor.begin() + max_features_len()),
              registration);

    // The enrollment's verification template: the last capture's own
    // template (version 29) with its verification features.
    const EngineValue verTemplate = engine->GetVerTemplate();
    EXPECT_EQ(template_version(verTemplate), 29);
    const TemplateParts verSplit = parts(verTemplate);
    ASSERT_TRUE(verSplit.HasVendor);
    EXPECT_EQ(std::vector<uint8_t>(verSplit.Vendor.begin(), verSplit.Vendor.begin() + max_features_len()),
              vendor.verification_features(extractor.last_record(), max_features_len()));
}

TEST_F(engine_enrollment_test, a_vendor_registration_that_fails_ends_the_enrollment_with_the_failure_array)
{
    matcher.force_created(0);
    EXPECT_EQ(enroll(0, {0, 1, 2}), (std::vector<int32_t>{2, 2, 1}));
    EXPECT_EQ(engine->GetTemplate(), EngineValue::from_int32s({255}));
    EXPECT_FALSE(engine->IsRegister);
}

TEST_F(engine_enrollment_test, one_capture_gives_a_one_to_one_template_with_four_equal_vendor_slots)
{
    engine->SetEnrollCount(1);
    EXPECT_EQ(enroll(0, {0}), std::vector<int32_t>{0});
    EXPECT_EQ(template_version(engine->GetTemplate()), 27);
    EXPECT_EQ(template_kind(engine->GetTemplate()), 1);
    EXPECT_EQ(engine->GetVerScore(), 0);
    const std::vector<std::vector<uint8_t>> inputs = matcher.generation_inputs();
    ASSERT_EQ(inputs.size(), 4u);
    EXPECT_FALSE(inputs[0].empty());
    for (size_t i = 1; i < 4; ++i)
        EXPECT_EQ(inputs[i], inputs[0]) << i;

    // The template is the one sample, as a registration template (whose
    // minutia types are all 0).
    const AlgTemplate sample = own_sample(impression_image(0, 0));
    AlgTemplate copy{};
    alg_template_copy(&copy, &sample);
    uint8_t expected[1024] = {};
    const int length = PackTemplate(1, 1, &copy, expected, 27);
    const TemplateParts split = parts(engine->GetTemplate());
    ASSERT_EQ(split.OwnLength, length);
    EXPECT_EQ(0, std::memcmp(split.Own.data(), expected, static_cast<size_t>(length)));
}

TEST_F(engine_enrollment_test, two_captures_merge_the_samples_0_1_1)
{
    engine->SetEnrollCount(2);
    EXPECT_EQ(enroll(1, {0, 1}), (std::vector<int32_t>{2, 0}));

    const AlgTemplate a = own_sample(impression_image(1, 0)), b = own_sample(impression_image(1, 1));
    AlgContext *ctx = alg_context_create();
    alg_set_param(ALG_PARAM_MERGE_THRESHOLD, 50, ctx);
    const AlgTemplate *three[3] = {&a, &b, &b};
    AlgTemplate merged{};
    ASSERT_GE(alg_merge_templates(3, three, &merged, ctx), 0);
    alg_context_free(ctx);
    uint8_t expected[1024] = {};
    const int length = PackTemplate(1, 1, &merged, expected, 26);

    EXPECT_EQ(template_version(engine->GetTemplate()), 26);
    EXPECT_EQ(engine->GetVerScore(), 5);
    const TemplateParts split = parts(engine->GetTemplate());
    ASSERT_EQ(split.OwnLength, length);
    EXPECT_EQ(0, std::memcmp(split.Own.data(), expected, static_cast<size_t>(length)));
    const std::vector<std::vector<uint8_t>> inputs = matcher.generation_inputs();
    EXPECT_EQ(inputs[2], inputs[1]);
    EXPECT_EQ(inputs[3], inputs[1]);
}

TEST_F(engine_enrollment_test, samples_of_different_fingers_fall_back_to_one_sample)
{
    engine->BeginEnroll();
    EXPECT_EQ(extract(impression_image(2, 0)), 2);
    EXPECT_EQ(extract(impression_image(3, 0)), 2);
    EXPECT_EQ(extract(impression_image(4, 0)), 0);
    // The merge refuses them; the fallback's template is one-to-one while
    // the engine is valid, and its score is the best pair's tenth.
    EXPECT_EQ(template_version(engine->GetTemplate()), 27);
    EXPECT_LT(engine->GetVerScore(), 5);
}

TEST_F(engine_enrollment_test, a_bad_image_is_not_taken)
{
    engine->BeginEnroll();
    EXPECT_EQ(extract(impression_image(0, 0)), 2);
    EXPECT_EQ(extract(blank_image()), 3);
    EXPECT_EQ(engine->EnrollIndex, 2);
    EXPECT_EQ(extract(impression_image(0, 1)), 2);
    EXPECT_EQ(extract(impression_image(0, 2)), 0);
}

TEST_F(engine_enrollment_test, samples_without_vendor_features_fail_the_enrollment_cleanly)
{
    // Two samples taken while the engine was not valid, the last one while
    // it was: the vendor is never handed a missing buffer.
    engine->BeginEnroll();
    engine->EngineValid = false;
    EXPECT_EQ(extract(impression_image(0, 0)), 2);
    EXPECT_EQ(extract(impression_image(0, 1)), 2);
    engine->EngineValid = true;
    EXPECT_EQ(extract(impression_image(0, 2)), 1);
    EXPECT_EQ(engine->GetTemplate(), EngineValue::from_int32s({255}));
    EXPECT_EQ(matcher.call_count("MC_generateRegFeatures"), 0);
    EXPECT_FALSE(engine->IsRegister);

    // A whole enrollment after it goes through.
    EXPECT_EQ(enroll(0, {0, 1, 2}), (std::vector<int32_t>{2, 2, 0}));
}

TEST_F(engine_enrollment_test, without_a_valid_engine_the_template_is_the_own_part_alone)
{
    engine->EngineValid = false;
    EXPECT_EQ(enroll(0, {0, 1, 2}), (std::vector<int32_t>{2, 2, 0}));
    const EngineValue templ = engine->GetTemplate();
    EXPECT_EQ(template_version(templ), 26);
    const TemplateParts split = parts(templ);
    EXPECT_TRUE(split.HasOwn);
    EXPECT_FALSE(split.HasVendor);
    EXPECT_EQ(templ.bytes()->size(), static_cast<size_t>(split.OwnLength));
    EXPECT_EQ(matcher.call_count("MC_generateRegFeatures"), 0);
    engine->EngineValid = true;
}

TEST_F(engine_enrollment_test, changes_to_the_enrollment_inside_the_quality_event_drop_the_image)
{
    struct Case {
        const char *label;
        std::function<void(TXQFPEng &)> change;
    };
    const Case cases[] = {
        {"cancelled", [](TXQFPEng &e) { e.CancelEnroll(); }},
        {"cancelled, one capture, begun anew",
         [](TXQFPEng &e) {
             e.CancelEnroll();
             e.SetEnrollCount(1);
             e.BeginEnroll();
         }},
        {"cancelled, four captures, begun anew",
         [](TXQFPEng &e) {
             e.CancelEnroll();
             e.SetEnrollCount(4);
             e.BeginEnroll();
         }},
        {"cancelled, new one-to-one settings (the vendor buffers released)",
         [](TXQFPEng &e) {
             e.CancelEnroll();
             e.SetOneToOnePara(1, 2);
         }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        engine->SetEnrollCount(3);
        engine->BeginEnroll();
        ASSERT_EQ(extract(impression_image(0, 0)), 2);
        ASSERT_EQ(extract(impression_image(0, 1)), 2);
        bool changed = false;
        engine->FOnFeatureInfo = [&](TXQFPEng *e, int32_t) {
            if (!changed)
                c.change(*e);
            changed = true;
        };
        const int32_t indexBefore = engine->EnrollIndex;
        extract(impression_image(0, 2));
        engine->FOnFeatureInfo = nullptr;
        // The image was taken for an enrollment that ended: no sample, no
        // result; a new enrollment starts untouched.
        EXPECT_TRUE(engine->GetTemplate().is_null());
        if (engine->IsRegister) {
            EXPECT_EQ(engine->EnrollIndex, engine->EnrollCount());
        } else {
            EXPECT_EQ(engine->EnrollIndex, indexBefore);
        }
        engine->CancelEnroll();
        engine->SetEnrollCount(3);
        EXPECT_EQ(enroll(0, {0, 1, 2}), (std::vector<int32_t>{2, 2, 0}));
    }
}

TEST_F(engine_enrollment_test, the_engine_ended_inside_the_quality_event)
{
    engine->BeginEnroll();
    ASSERT_EQ(extract(impression_image(0, 0)), 2);
    engine->FOnFeatureInfo = [](TXQFPEng *e, int32_t) { e->EndEngine(); };
    EXPECT_EQ(extract(impression_image(0, 1)), 3);
    EXPECT_FALSE(engine->EngineValid);
    EXPECT_FALSE(engine->IsRegister);
    EXPECT_TRUE(engine->GetTemplate().is_null());
}

TEST_F(engine_enrollment_test, the_engine_released_inside_the_quality_event)
{
    // The control closes the engine and lets it go from inside the event:
    // the call that raised it finishes on the engine it still holds, and
    // the close takes effect when it returns.
    std::weak_ptr<TXQFPEng> watch = engine;
    engine->FOnFeatureInfo = [this](TXQFPEng *e, int32_t) {
        e->Close();
        engine.reset();
    };
    TXQFPEng *raw = engine.get();
    const std::vector<uint8_t> bytes = sized_form(impression_image(0, 0));
    EngineValue result;
    std::shared_ptr<TXQFPEng> keep = engine; // the caller's own reference for the call
    keep->ExtractImageFromURU(bytes.data(), static_cast<int32_t>(bytes.size()), false, result);
    EXPECT_FALSE(engine);
    EXPECT_EQ(raw->WindowHandle(), 0u);
    keep->EndEngine();
    keep.reset();
    EXPECT_TRUE(watch.expired());
}

} // namespace
