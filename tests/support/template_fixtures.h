// Test-only template writers: encoders for the two forms the system reads
// but never writes (the older compact body of versions up to 25, and the
// att template "*C"), and an owner of the exchange form. Random internal
// templates: feature_sets.h.
#ifndef XQ_TEST_TEMPLATE_FIXTURES_H
#define XQ_TEST_TEMPLATE_FIXTURES_H

#include "alg.h"
#include "feature_sets.h"
#include "fpdata.h"
#include "support.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace xq::test {

// A TFPData made by NewFPData, released by DisposeFPData.
struct FPDataDeleter {
    void operator()(TFPData *fp) const noexcept { DisposeFPData(fp); }
};
using FPData = std::unique_ptr<TFPData, FPDataDeleter>;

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
