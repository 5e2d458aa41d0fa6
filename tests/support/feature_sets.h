// Internal templates and match results as the tests, benchmarks and fuzzers
// build them: blank and poisoned records, and random feature sets (a random
// template within the compact form's ranges, minutiae on a jittered grid).
// Deterministic from the seed of the Rng. Templates are 37.9 KB: they live
// on the heap.
#ifndef XQ_FEATURE_SETS_H
#define XQ_FEATURE_SETS_H

#include "alg.h"
#include "support.h"

#include <cstdint>
#include <memory>

namespace xq::test
{

// Every field zero and every block-map byte ALG_BLOCK_NONE, in place.
void empty_template(AlgTemplate &t);

// A new template as empty_template leaves one.
std::unique_ptr<AlgTemplate> blank_template();

// A template, or a match result of the short form (size 20), every other
// byte of which reads poison: whether a call left a field alone shows.
std::unique_ptr<AlgTemplate> poisoned_template(uint8_t poison = 0x5A);
AlgMatchResult poisoned_result(uint8_t poison = 0x5A);

// What random_template draws: minutiae and singular points in range for the
// current compact body, and a square map of side map_min..map_max whose
// bytes are orientations (0..119), 127 or 255, each row a run of blocks
// with 255 around it (as extraction leaves them).
struct RandomTemplateShape {
    int max_minutiae = 58;
    int max_singular = 3;
    int map_min = 0;
    int map_max = 63;
};

// Fills t (emptied first) from rng.
void random_template(Rng &rng, AlgTemplate &t, const RandomTemplateShape &shape = {});

// Where grid_template puts its minutiae: per_row to a row from (20, 20),
// spacing_x and spacing_y apart, each moved by 0..jitter in x and in y.
struct MinutiaGrid {
    int per_row;
    int spacing_x, spacing_y;
    int jitter;
};

// A blank template with n minutiae on the grid, each direction uniform in
// 0..239 (drawn after its position).
std::unique_ptr<AlgTemplate> grid_template(Rng &rng, int n, const MinutiaGrid &grid);

} // namespace xq::test

#endif
