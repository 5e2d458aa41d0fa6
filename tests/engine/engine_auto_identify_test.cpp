// Auto-identify through host images: every good image is identified in
// the auto-identify cache at once, the vendor's second stage running over
// the own stage's candidates when that stage finds no one; the result is
// the array [ID, score, processed, second stage].
#include "engine_test_support.h"

#include <gtest/gtest.h>

namespace
{

using namespace xq;
using namespace xq::test;
using xq::GreyImage;

class engine_auto_identify_test : public EngineFixture
{
  protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        if (HasFatalFailure())
            return;
        // Fingers 0, 1 and 2 enrolled under the IDs 100, 101 and 102.
        cache = engine->CreateFPCacheDB();
        for (int f = 0; f < 3; ++f) {
            engine->BeginEnroll();
            for (int i = 0; i < 3; ++i)
                extract(impression_image(f, i));
            ASSERT_EQ(engine->AddRegTemplateToFPCacheDB(cache, 100 + f, engine->GetTemplate()), 1);
        }
    }
    void TearDown() override
    {
        engine->FreeFPCacheDB(cache);
        EngineFixture::TearDown();
    }

    // The identification of one host image; its result array.
    std::vector<int32_t> identify(const GreyImage &image, int32_t *code = nullptr)
    {
        EngineValue result;
        const int32_t answered = extract(image, true, &result);
        if (code)
            *code = answered;
        return result.int32s() ? *result.int32s() : std::vector<int32_t>();
    }

    int32_t cache = 0;
};

TEST_F(engine_auto_identify_test, an_enrolled_finger_is_found)
{
    int32_t code = 0;
    const std::vector<int32_t> result = identify(impression_image(1, 4), &code);
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(code, 101);
    EXPECT_EQ(result[0], 101);
    EXPECT_GE(result[1], engine->Threshold());
    EXPECT_GE(result[2], 1);
    EXPECT_EQ(result[3], 0);
    // Found by the own stage: no vendor extraction was needed.
    EXPECT_EQ(engine->GetTemplate(), EngineValue::from_int32s(result));
}

TEST_F(engine_auto_identify_test, an_unknown_finger_is_not_found)
{
    int32_t code = 1;
    const std::vector<int32_t> result = identify(impression_image(7, 3), &code);
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(result[0], -1);
    EXPECT_GE(result[2], 1);
}

TEST_F(engine_auto_identify_test, the_vendor_stage_decides_over_the_own_stage_candidates)
{
    // Acceptance out of the own stage's reach: its candidates go to the
    // vendor, whose extraction of this image happens only now, and whose
    // decision is made to accept.
    engine->SetThreshold(100);
    engine->SetAutoIdentifyPara(cache, 100);
    matcher.force_verification(1, 2, 0);
    const size_t extractionsBefore = extractor.purposes().size();
    const std::vector<int32_t> result = identify(impression_image(2, 5));
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(result[0], 102);
    EXPECT_GT(result[3], 0);
    const std::vector<int> purposes = extractor.purposes();
    EXPECT_EQ(std::vector<int>(purposes.begin() + static_cast<long>(extractionsBefore), purposes.end()),
              std::vector<int>{DP_PURPOSE_VERIFICATION});
}

TEST_F(engine_auto_identify_test, a_vendor_extraction_that_raises_leaves_the_own_result)
{
    engine->SetThreshold(100);
    engine->SetAutoIdentifyPara(cache, 100);
    extractor.raise_next(1); // not repeated in the second stage
    const std::vector<int32_t> result = identify(impression_image(2, 5));
    ASSERT_EQ(result.size(), 4u);
    EXPECT_EQ(result[0], -1);
    EXPECT_GE(result[2], 1);
    EXPECT_EQ(result[3], 0);
}

TEST_F(engine_auto_identify_test, a_freed_cache_is_no_longer_searched)
{
    engine->FreeFPCacheDB(cache);
    cache = 0;
    EXPECT_EQ(identify(impression_image(1, 4)), (std::vector<int32_t>{-1, 10, 0, 0}));
}

} // namespace
