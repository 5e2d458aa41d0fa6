// The stand-in vendor matcher (dpMatch.dll): registration features from
// four pre-registration sets, and verification with a decision, an
// achieved level and learning.
//
// Scores are the algorithm library's under the vendor's profile. The
// decision compares the score with a bar taken from the security level
// (a false-accept rate: 0.01 gives BAR_AT_ONE_PERCENT, each factor 10
// lower adds 20, 0 or less accepts nothing). The bar is set from the
// impostor scores of generated prints under that profile, so that the
// simulated vendor stage keeps about the false-accept rate it is asked
// for (about 1 % of impostor pairs score 80 or more, none 100);
// the achieved level is 2 from a score of LEVEL2_SCORE, 1 from
// LEVEL1_SCORE (the bars of 0.001 and 0.01), else 0, whatever the
// security level.
//
// Learning is deterministic: a match that learns raises the registration
// set's learn count (byte 3, modulo 256) in place; nothing else of the set changes, so
// it verifies as before.
#ifndef XQ_STANDIN_MATCHER_H
#define XQ_STANDIN_MATCHER_H

#include <cstdint>

namespace xq::standin
{

enum { BAR_AT_ONE_PERCENT = 80, LEVEL1_SCORE = 80, LEVEL2_SCORE = 100 };

// The decision bar of a security level.
int security_bar(double level);

// Registration features (length bytes at out, all written) from the four
// pre-registration sets of sampleLength bytes each. perSample[i] is 0 for
// a sample that was read, 1 for one that was not (also a nil one). True
// when the features were written.
bool generate_registration(const uint8_t *const samples[4], int sampleLength, uint8_t *out, int length,
                           int perSample[4]);

struct Verification {
    bool parsed = false; // both sets were read
    int score = 0;
};

// Scores the verification set against the registration set. Their lengths
// may differ, and either may exceed the set it holds.
Verification verify_sets(const uint8_t *registration, int registrationLength, const uint8_t *verification,
                         int verificationLength);

// The in-place rewrite of a learning match. False when registration holds
// no set.
bool learn_in_place(uint8_t *registration, int registrationLength);

} // namespace xq::standin

#endif
