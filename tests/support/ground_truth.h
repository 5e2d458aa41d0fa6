// The ground-truth file of a generated database: per impression its
// placement, minutiae, singular points, density byte and block map, as text.
#ifndef XQ_TEST_GROUND_TRUTH_H
#define XQ_TEST_GROUND_TRUTH_H

#include "fingerprint_generator.h"

#include <string>
#include <vector>

namespace xq::test {

struct TruthEntry {
    int finger = 0;     // 1-based, as in the image names
    int impression = 0; // 1-based
    PatternClass pattern = PatternClass::arch;
    Impression truth; // everything but the pixels
};

// Name of an impression's image: "<finger>_<impression>".
std::string impression_name(int finger, int impression);

// The text form: a header line, then one block per impression.
std::string format_ground_truth(uint64_t seed, const std::vector<TruthEntry> &entries);
// Parses the text form; false (with `entries` emptied) on a malformed file.
bool parse_ground_truth(const std::string &text, std::vector<TruthEntry> *entries);

} // namespace xq::test

#endif
