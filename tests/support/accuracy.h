// The accuracy harness: the FVC protocol over a folder of impressions named
// <finger>_<impression> (.pgm or .bmp). Every impression is extracted, its
// template packed and unpacked, and the templates compared: genuine are all
// pairs of impressions of one finger, impostor the first impression of each
// finger against the first of every other (and, when asked, every pair of
// impressions of different fingers). The stages are pluggable, so the
// harness runs on any folder and with any extractor and matcher.
#ifndef XQ_TEST_ACCURACY_H
#define XQ_TEST_ACCURACY_H

#include "alg.h"
#include "image_io.h"

#include <functional>
#include <string>
#include <vector>

namespace xq::test
{

struct FvcImpression {
    int finger = 0, impression = 0;
    std::string path;
};

// The impressions of a folder, ordered by finger, then impression. Files
// whose names do not read <finger>_<impression>.pgm|.bmp are skipped.
std::vector<FvcImpression> list_impressions(const std::string &folder);

// What an extraction gave: no template, a template, or a template of an
// image the extractor judged too poor (the engine packs and matches those
// all the same; the harness counts them and compares them too).
enum class Extracted { failed, accepted, rejected };

struct AccuracyStages {
    // Fills the template. The image is empty when read_images is false.
    std::function<Extracted(const FvcImpression &, const GreyImage &, AlgTemplate *)> extract;
    // Packs and unpacks the template into the second one; false is a failure.
    // Empty: the template is used as extracted.
    std::function<bool(const AlgTemplate &, AlgTemplate *)> pack_unpack;
    // The similarity score of two templates (higher is more alike).
    std::function<int(const AlgTemplate &, const AlgTemplate &)> score;
    bool read_images = true;
    // Also every impostor pair (each impression against every impression
    // of every other finger), beside the protocol's first impressions.
    bool all_impostors = false;
    // Worker threads; the stages must then be safe to call concurrently.
    int threads = 1;
};

// The engine accepts a match from this score on (its Threshold 10 x 10).
constexpr int ENGINE_THRESHOLD = 100;

// Error rates at the operating points of the FVC reports, as fractions.
struct AccuracyMetrics {
    double eer = 1, eer_low = 1, eer_high = 1;
    int eer_threshold = 0;
    double fmr100 = 1, fmr1000 = 1, zero_fmr = 1; // FNMR at FMR <= 1%, <= 0.1%, = 0
    int fmr100_threshold = 0, fmr1000_threshold = 0, zero_fmr_threshold = 0;
    double fnmr_engine = 1, fmr_engine = 1; // at ENGINE_THRESHOLD
};

// Scores below 0 stand for comparisons that could not be made: they are
// rejected at every threshold. Empty sets give the default (all ones).
AccuracyMetrics compute_metrics(const std::vector<int> &genuine, const std::vector<int> &impostor);

struct AccuracyReport {
    std::string folder;
    int fingers = 0, impressions = 0;
    int failed_to_extract = 0, failed_to_pack = 0;
    int rejected = 0; // templates of images judged too poor, compared all the same
    // Scores (-1: not compared, a template failed) and the compared
    // impressions (indexes into the list given to run_accuracy).
    std::vector<int> genuine, impostor, impostor_all;
    std::vector<std::pair<int, int>> genuine_pairs, impostor_pairs, impostor_all_pairs;
    std::vector<char> rejected_impressions; // per impression: 1 when rejected
    std::vector<int> minutiae;              // per impression: minutiae as extracted, -1 failed
    AccuracyMetrics metrics;                // genuine against the protocol's impostors
    AccuracyMetrics metrics_all;            // genuine against every impostor pair (when asked)
    double seconds_extract = 0, seconds_match = 0;
};

AccuracyReport run_accuracy(const std::vector<FvcImpression> &impressions, const AccuracyStages &stages);

// The report as text: counts, metrics and the two score distributions.
std::string format_report(const AccuracyReport &report, const std::string &title);

// Every comparison, one a line: kind (genuine, impostor, impostor-all),
// the two impressions as finger_impression, the score, and an R after an
// impression that was rejected.
std::string format_scores(const AccuracyReport &report, const std::vector<FvcImpression> &impressions);

// A small plot: the genuine and impostor score histograms and the DET curve.
RgbImage plot_report(const AccuracyReport &report);

// Agreement of extracted minutiae with known ones: pairs closer than
// max_distance pixels whose directions agree within max_angle (240ths of a
// turn, taken modulo a half turn, since the two conventions for endings and
// bifurcations point opposite ways along a ridge), matched nearest first,
// each minutia at most once.
struct MinutiaeAgreement {
    int found = 0, truth = 0, matched = 0;
    double recall() const { return truth ? (double)matched / truth : 1; }
    double precision() const { return found ? (double)matched / found : 1; }
};
MinutiaeAgreement compare_minutiae(const AlgTemplate &found, const AlgTemplate &truth, int max_distance = 8,
                                   int max_angle = 14);

} // namespace xq::test

#endif
