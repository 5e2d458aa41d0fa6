// Test-only template writers and generators: random internal templates, and
// encoders for the two forms the system reads but never writes (the older
// compact body of versions up to 25, and the att template "*C").
#ifndef XQ_TEST_TEMPLATE_FIXTURES_H
#define XQ_TEST_TEMPLATE_FIXTURES_H

#include "alg.h"
#include "fpdata.h"
#include "support.h"

#include <cstdint>
#include <vector>

namespace xq::test {

// What random_template draws: minutiae and singular points in range for the
// current body, and a square map of side map_min..map_max whose bytes are
// orientations (0..119), 127 or 255, each row a run of blocks with 255
// around it (as extraction leaves them).
struct RandomTemplateShape {
    int max_minutiae = 58;
    int max_singular = 3;
    int map_min = 0;
    int map_max = 63;
};

// Fills t (zero-filled first, map preset to 255) from rng.
void random_template(Rng &rng, AlgTemplate &t, const RandomTemplateShape &shape = {});

// A template with every field zero and every block-map byte 255.
void empty_template(AlgTemplate &t);

// The older body: header (magic, version, kind, map size fp.MapSize, all
// rows stored, counts, density), overflow block, minutiae by y steps,
// singular points, rows from fp.Map. The minutiae must run in order of y and
// at most four y steps may exceed 127 (none 511); otherwise the result is
// empty. The total length field is the real length.
std::vector<uint8_t> encode_older_body(const TFPData &fp, const TFPSingular &sg, int kind, int version);

// The att form: "*C", map size, counts, density, overflow block, minutiae,
// singular points, then (map size above 0) the row count and all rows.
// Empty under the same conditions as encode_older_body.
std::vector<uint8_t> encode_att(const TFPData &fp, const TFPSingular &sg);

// Writes the stored rows of a map of side m (rows `stride` bytes apart) in
// row order, each as first, last and the bytes between, as PackTemplate
// chooses first and last; no byte budget.
void encode_rows(std::vector<uint8_t> &out, const uint8_t *map, int stride, int m, int rows);

} // namespace xq::test

#endif
