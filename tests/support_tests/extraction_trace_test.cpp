// The stage-by-stage extraction of the diagnostic pictures gives exactly
// what alg_extract gives, in every branch of the driver the profiles take.
#include "context_holder.h"
#include "extraction_trace.h"
#include "fingerprint_generator.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

using namespace xq::test;

// Copies the cached pixels into a new GreyImage, so a caller may alter its image without touching
// the cached impression.
GreyImage impression_image(int finger, int index)
{
    const Impression &imp = cached_impression(1, finger, index);
    return GreyImage{imp.width, imp.height, imp.pixels};
}

// Compares two templates field by field, with array entries checked only up to the counts. What
// lies beyond the counts may differ without failing the test.
void expect_same_template(const AlgTemplate &a, const AlgTemplate &b)
{
    EXPECT_EQ(a.density, b.density);
    // Fatal, because the loop below indexes both templates by a's count. In a helper, a fatal
    // failure leaves only this function and the calling test goes on.
    ASSERT_EQ(a.minutia_count, b.minutia_count);
    for (int i = 0; i < a.minutia_count; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(a.minutia_x[i], b.minutia_x[i]);
        EXPECT_EQ(a.minutia_y[i], b.minutia_y[i]);
        EXPECT_EQ(a.minutia_dir[i], b.minutia_dir[i]);
        EXPECT_EQ(a.minutia_type[i], b.minutia_type[i]);
        EXPECT_EQ(a.minutia_dev[i], b.minutia_dev[i]);
    }
    ASSERT_EQ(a.singular_count, b.singular_count);
    for (int i = 0; i < a.singular_count; ++i) {
        EXPECT_EQ(a.singular_x[i], b.singular_x[i]);
        EXPECT_EQ(a.singular_y[i], b.singular_y[i]);
        EXPECT_EQ(a.singular_dir[i], b.singular_dir[i]);
        EXPECT_EQ(a.singular_kind[i], b.singular_kind[i]);
    }
    EXPECT_EQ(a.map_width, b.map_width);
    EXPECT_EQ(a.map_height, b.map_height);
    // Compares the whole array, including entries outside map_width by map_height, so unused
    // entries must be equal as well.
    EXPECT_EQ(0, std::memcmp(a.block_map, b.block_map, sizeof a.block_map));
}

TEST(extraction_trace_test, equals_the_library_extraction_in_every_profile)
{
    // Profile 0 as the engine runs it; 200 takes the squared orientation
    // mode and the background fill; 1100 the grown mask and the optional
    // enhancement; the last one the local-mean binarisation without the
    // input copy.
    struct Case {
        int profile;
        int local_mean;
    } const cases[] = {{0, 0}, {200, 0}, {1100, 0}, {0, 1}};
    // A fresh context for each case keeps the parameters set for one case from leaking into the
    // next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.profile);
        Context ctx = make_context();
        ASSERT_EQ(alg_set_param(ALG_PARAM_PROFILE, c.profile, ctx.get()), ALG_OK);
        if (c.local_mean) {
            ASSERT_EQ(alg_set_param(10001, 0, ctx.get()), ALG_OK);
            ASSERT_EQ(alg_set_param(10019, 0, ctx.get()), ALG_OK);
        }
        for (int finger : {0, 3}) {
            SCOPED_TRACE(finger);
            GreyImage image = impression_image(finger, finger == 0 ? 0 : 5);
            // The extraction works on rows that point into this copy, so image stays as it was for
            // the trace, and the copy shows afterwards what the extraction did to its input.
            std::vector<uint8_t> pixels = image.pixels;
            std::vector<uint8_t *> rows(image.height);
            for (int y = 0; y < image.height; ++y)
                rows[y] = pixels.data() + (size_t)y * image.width;
            AlgTemplate expected;
            // Zeroed first because the block maps are later compared over their full size,
            // whatever part the extraction fills.
            std::memset(&expected, 0, sizeof expected);
            int status = alg_extract(image.width, image.height, rows.data(), 500, &expected, ctx.get());

            ExtractionTrace trace;
            // The status is compared rather than required to be ALG_OK, so a refused image must be
            // refused alike by both ways.
            EXPECT_EQ(trace_extraction(image, ctx.get(), &trace), status);
            expect_same_template(trace.result, expected);
            EXPECT_EQ(trace.output.pixels, pixels) << "the rows as the extraction leaves them";
            EXPECT_EQ(trace.skeleton_repaired.pixels.size(), pixels.size());
            EXPECT_EQ(trace.direction.size(), pixels.size());
        }
    }
}

TEST(extraction_trace_test, keeps_the_marked_minutiae_of_detection_and_filtering)
{
    ExtractionTrace trace;
    // Any status from ALG_ERR_IMAGE_REJECTED upwards passes, so the counts below are checked for a
    // rejected image too.
    ASSERT_GE(trace_extraction(impression_image(1, 2), nullptr, &trace), ALG_ERR_IMAGE_REJECTED);
    int kept = 0;
    // Filtering leaves dropped minutiae in the list with a negative direction, so minutia_count
    // still includes them. Only the entries with a direction of 0 or more reach the result.
    for (int i = 0; i < trace.filtered.minutia_count; ++i)
        kept += trace.filtered.minutia_dir[i] >= 0;
    EXPECT_EQ(kept, trace.result.minutia_count);
    EXPECT_GE(trace.detected.minutia_count, trace.filtered.minutia_count);
    EXPECT_EQ(trace.block_orientation.size(), (size_t)trace.block_width * trace.block_height);
}

TEST(extraction_trace_test, refuses_sizes_the_library_refuses)
{
    ExtractionTrace trace;
    // The buffer really holds 15 x 40 pixels, so the refusal comes from the dimensions and not
    // from missing data.
    GreyImage tiny{15, 40, std::vector<uint8_t>(15 * 40, 200)};
    EXPECT_EQ(trace_extraction(tiny, nullptr, &trace), ALG_ERR_BAD_SIZE);
}

} // namespace
