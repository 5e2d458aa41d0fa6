// The accuracy harness: error rates on score sets worked out by hand, and
// the comparisons of the FVC protocol.
#include "accuracy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

namespace
{

using namespace xq::test;

TEST(accuracy_test, metrics_of_interleaved_scores)
{
    // Genuine 1 3 5 7, impostor 0 2 4 6. At t = 4: FMR 2/4 (4, 6), FNMR 2/4
    // (1, 3): the EER is 50% exactly. FMR <= 1% needs t = 7: FNMR 3/4.
    AccuracyMetrics m = compute_metrics({1, 3, 5, 7}, {0, 2, 4, 6});
    EXPECT_DOUBLE_EQ(m.eer, 0.5);
    EXPECT_DOUBLE_EQ(m.eer_low, 0.5);
    EXPECT_DOUBLE_EQ(m.eer_high, 0.5);
    EXPECT_EQ(m.eer_threshold, 4);
    EXPECT_DOUBLE_EQ(m.fmr100, 0.75);
    EXPECT_EQ(m.fmr100_threshold, 7);
    EXPECT_DOUBLE_EQ(m.fmr1000, 0.75);
    EXPECT_DOUBLE_EQ(m.zero_fmr, 0.75);
}

TEST(accuracy_test, metrics_of_separated_scores)
{
    // Every genuine above every impostor: no error at t = 31.
    AccuracyMetrics m = compute_metrics({40, 50, 60}, {0, 10, 30});
    EXPECT_DOUBLE_EQ(m.eer, 0.0);
    EXPECT_DOUBLE_EQ(m.fmr100, 0.0);
    EXPECT_DOUBLE_EQ(m.zero_fmr, 0.0);
    EXPECT_EQ(m.zero_fmr_threshold, 31);
}

TEST(accuracy_test, eer_interval_where_the_rates_cross_between_thresholds)
{
    // Genuine 10 20 30 40 50, impostor 5 15 25 35 45 55 65 75 85 95 (ten).
    // The rates change only at a score plus one. From 36 to 40 FNMR is 3/5
    // and FMR 6/10; at 31 FMR is still 7/10, at 41 FNMR is already 4/5. So
    // t1 = t2 = 36 and the interval is [0.6, 0.6].
    AccuracyMetrics m = compute_metrics({10, 20, 30, 40, 50}, {5, 15, 25, 35, 45, 55, 65, 75, 85, 95});
    EXPECT_DOUBLE_EQ(m.eer, 0.6);
    EXPECT_EQ(m.eer_threshold, 36);
    // FMR <= 1% only above every impostor: t = 96, FNMR 1.
    EXPECT_DOUBLE_EQ(m.fmr100, 1.0);

    // Genuine 3 4 and impostor 1 2 5: t = 3 gives FNMR 0,
    // FMR 1/3; t = 4 FNMR 1/2 > FMR 1/3; so t1 = 3, t2 = 4 and the interval
    // comes from t1 (0 + 1/3 <= 1/3 + 1/2): [0, 1/3], EER 1/6.
    AccuracyMetrics n = compute_metrics({3, 4}, {1, 2, 5});
    EXPECT_DOUBLE_EQ(n.eer_low, 0.0);
    EXPECT_DOUBLE_EQ(n.eer_high, 1.0 / 3);
    EXPECT_DOUBLE_EQ(n.eer, 1.0 / 6);
    EXPECT_EQ(n.eer_threshold, 3);
}

TEST(accuracy_test, failed_comparisons_are_rejected_at_every_threshold)
{
    // A genuine -1 is a false non-match even at threshold 0.
    AccuracyMetrics m = compute_metrics({-1, 50, 60, 70}, {-1, 0, 10});
    EXPECT_DOUBLE_EQ(m.zero_fmr, 0.25);
    EXPECT_EQ(m.zero_fmr_threshold, 11);
}

TEST(accuracy_test, protocol_pairs_and_failures)
{
    // Three fingers of four impressions; impression 2 of finger 3 fails.
    std::vector<FvcImpression> list;
    for (int f = 1; f <= 3; ++f)
        for (int i = 1; i <= 4; ++i)
            list.push_back({f, i, ""});
    AccuracyStages s;
    s.read_images = false;
    s.extract = [](const FvcImpression &imp, const GreyImage &, AlgTemplate *t) {
        t->density = (uint8_t)imp.finger;
        if (imp.finger == 3 && imp.impression == 2)
            return Extracted::failed;
        return imp.finger == 2 && imp.impression == 4 ? Extracted::rejected : Extracted::accepted;
    };
    s.score = [](const AlgTemplate &a, const AlgTemplate &b) { return a.density == b.density ? 100 : 1; };
    AccuracyReport r = run_accuracy(list, s);
    EXPECT_EQ(r.fingers, 3);
    EXPECT_EQ(r.failed_to_extract, 1);
    EXPECT_EQ(r.rejected, 1) << "a rejected image is counted and compared";
    ASSERT_EQ(r.genuine.size(), 3u * 6);
    ASSERT_EQ(r.impostor.size(), 3u);
    int failed = 0;
    for (int g : r.genuine)
        failed += g < 0;
    EXPECT_EQ(failed, 3) << "the failed impression is in three of its finger's pairs";
    for (int i : r.impostor)
        EXPECT_EQ(i, 1);
    EXPECT_DOUBLE_EQ(r.metrics.zero_fmr, 3.0 / 18);
}

TEST(accuracy_test, all_impostor_pairs_and_the_engine_threshold)
{
    // Two fingers of three impressions: 6 genuine pairs, 1 protocol
    // impostor pair, 9 impostor pairs in all. Genuine pairs score 100 + the
    // sum of their impression numbers except finger 2's pair (1, 2), which
    // scores 99; impostor pairs score 100 when both are impression 3.
    std::vector<FvcImpression> list;
    for (int f = 1; f <= 2; ++f)
        for (int i = 1; i <= 3; ++i)
            list.push_back({f, i, ""});
    AccuracyStages s;
    s.read_images = false;
    s.all_impostors = true;
    s.extract = [](const FvcImpression &imp, const GreyImage &, AlgTemplate *t) {
        t->density = (uint8_t)imp.finger;
        t->minutia_count = imp.impression;
        return Extracted::accepted;
    };
    s.score = [](const AlgTemplate &a, const AlgTemplate &b) {
        if (a.density != b.density)
            return a.minutia_count == 3 && b.minutia_count == 3 ? 100 : 0;
        return a.density == 2 && a.minutia_count + b.minutia_count == 3
                   ? 99
                   : 100 + a.minutia_count + b.minutia_count;
    };
    AccuracyReport r = run_accuracy(list, s);
    ASSERT_EQ(r.genuine.size(), 6u);
    ASSERT_EQ(r.impostor.size(), 1u);
    ASSERT_EQ(r.impostor_all.size(), 9u);
    EXPECT_DOUBLE_EQ(r.metrics.fnmr_engine, 1.0 / 6);
    EXPECT_DOUBLE_EQ(r.metrics.fmr_engine, 0.0);
    EXPECT_DOUBLE_EQ(r.metrics_all.fmr_engine, 1.0 / 9);
    std::string scores = format_scores(r, list);
    EXPECT_NE(scores.find("genuine 2_1 2_2 99\n"), std::string::npos) << scores;
    EXPECT_NE(scores.find("impostor-all 1_3 2_3 100\n"), std::string::npos) << scores;
}

TEST(accuracy_test, lists_a_folder_by_finger_and_impression)
{
    namespace fs = std::filesystem;
    fs::path dir = fs::temp_directory_path() / "xq_accuracy_test_list";
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const char *name : {"10_2.pgm", "2_1.bmp", "10_1.pgm", "2_1.pgm", "notes.txt", "3_x.pgm", "4_1.png"})
        std::fclose(std::fopen((dir / name).string().c_str(), "wb"));
    std::vector<FvcImpression> list = list_impressions(dir.string());
    fs::remove_all(dir);
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].finger, 2);
    EXPECT_EQ(list[1].finger, 10);
    EXPECT_EQ(list[1].impression, 1);
    EXPECT_EQ(list[2].impression, 2);
}

TEST(accuracy_test, minutiae_agreement_pairs_nearest_first)
{
    AlgTemplate found, truth;
    std::memset(&found, 0, sizeof found);
    std::memset(&truth, 0, sizeof truth);
    static const int TRUTH[][3] = {{100, 100, 10}, {110, 100, 10}, {200, 200, 50}, {50, 50, 0}};
    // One near each of the first two, one on the third turned by a half
    // turn (agrees), one far from all, one on the fourth at a right angle.
    static const int FOUND[][3] = {
        {108, 101, 12}, {103, 99, 8}, {201, 198, 170}, {300, 300, 0}, {50, 50, 60}};
    truth.minutia_count = 4;
    for (int i = 0; i < 4; ++i) {
        truth.minutia_x[i] = TRUTH[i][0];
        truth.minutia_y[i] = TRUTH[i][1];
        truth.minutia_dir[i] = TRUTH[i][2];
    }
    found.minutia_count = 5;
    for (int i = 0; i < 5; ++i) {
        found.minutia_x[i] = FOUND[i][0];
        found.minutia_y[i] = FOUND[i][1];
        found.minutia_dir[i] = FOUND[i][2];
    }
    MinutiaeAgreement a = compare_minutiae(found, truth);
    EXPECT_EQ(a.matched, 3);
    EXPECT_DOUBLE_EQ(a.recall(), 0.75);
    EXPECT_DOUBLE_EQ(a.precision(), 0.6);
}

TEST(accuracy_test, report_and_plot_are_made)
{
    AccuracyReport r;
    r.genuine = {50, 60, 70, 80};
    r.impostor = {0, 5, 10, 55};
    r.metrics = compute_metrics(r.genuine, r.impostor);
    std::string text = format_report(r, "hand-made");
    // At 51: genuine 50 rejected, impostor 55 accepted: 25% each.
    EXPECT_NE(text.find("EER 25.00% (25.00%..25.00%) at threshold 51"), std::string::npos) << text;
    RgbImage img = plot_report(r);
    EXPECT_GT(img.width, 300);
    EXPECT_EQ(img.pixels.size(), (size_t)img.width * img.height * 3);
}

} // namespace
