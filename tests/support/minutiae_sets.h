// Template-level fixtures for the matcher and the enrollment merge: random
// minutia sets of one "finger" in the engine's 328 x 356 frame, and
// impressions of it under exact rigid transforms with jitter, dropped and
// added minutiae and cropping, each with its ground truth. No images.
// Deterministic from the seed of the Rng.
#ifndef XQ_TEST_MINUTIAE_SETS_H
#define XQ_TEST_MINUTIAE_SETS_H

#include "alg.h"
#include "feature_sets.h"
#include "support.h"

#include <memory>
#include <vector>

namespace xq::test {

enum { MINUTIAE_FRAME_WIDTH = 328, MINUTIAE_FRAME_HEIGHT = 356 };

// One minutia of a finger, in the finger's own frame.
struct FingerMinutia {
    double x, y;
    int direction; // 0..239
    int deviation; // 0..255
};

struct MinutiaeFingerOptions {
    int min_minutiae = 25;
    int max_minutiae = 58;
    double core_probability = 0.7; // chance that the finger shows a core
};

// A finger: minutiae at least 12 px apart inside an elliptical print area,
// directions along a smooth orientation field around a core, which also
// draws the block map.
struct MinutiaeFinger {
    std::vector<FingerMinutia> minutiae;
    bool has_core = false;
    double core_x = 0, core_y = 0;
    int core_direction = 0;
    double area_x = 0, area_y = 0, area_rx = 0, area_ry = 0; // print ellipse
    double wave_a = 0, wave_b = 0, phase_a = 0, phase_b = 0; // field terms
    int density = 0;

    // Orientation 0..119 of the field at (x, y) in the finger's frame.
    int orientation(double x, double y) const;
    bool in_area(double x, double y) const;
};

// Frame of an impression: finger point p appears at
// centre + R(rotation) (p - centre) + shift, centre = frame centre, with R
// turning +x toward +y (as directions do) by rotation 240ths of a turn.
struct MinutiaeTransform {
    int rotation = 0; // -239..239, 240ths of a turn
    int shift_x = 0, shift_y = 0;
};

struct ImpressionOptions {
    int max_rotation = 30;        // 240ths of a turn, either way (30 = 45 degrees)
    int max_shift = 40;           // pixels, either way
    int position_jitter = 2;      // pixels, either way
    int direction_jitter = 3;     // 240ths, either way
    int min_change_percent = 10;  // minutiae dropped or added
    int max_change_percent = 25;
    int exact_count = 0;          // > 0: pad or trim to this many minutiae
};

struct MinutiaeImpression {
    std::unique_ptr<AlgTemplate> tmpl;
    MinutiaeTransform transform;
    // Per minutia of tmpl: the finger minutia it shows, or -1 when added.
    std::vector<int> source;
};

MinutiaeFinger make_minutiae_finger(Rng &rng, const MinutiaeFingerOptions &options = {});

// A transform drawn within the options' rotation and shift limits.
MinutiaeTransform random_minutiae_transform(Rng &rng, const ImpressionOptions &options = {});

MinutiaeImpression make_minutiae_impression(const MinutiaeFinger &finger,
                                            const MinutiaeTransform &transform, Rng &rng,
                                            const ImpressionOptions &options = {});

// n impressions of one finger, each under its own random transform.
std::vector<MinutiaeImpression> make_minutiae_impressions(const MinutiaeFinger &finger, int n,
                                                          Rng &rng,
                                                          const ImpressionOptions &options = {});

// Where a finger point appears in an impression (no jitter, no rounding).
void map_finger_point(const MinutiaeTransform &transform, double x, double y, double *out_x,
                      double *out_y);

} // namespace xq::test

#endif
