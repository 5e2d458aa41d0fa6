// The diagnostic pictures: one sheet of every extraction stage of an
// image, and one sheet of a match of two templates (both templates side by
// side with the correspondences the matcher found, and the second aligned
// onto the first, in each of the two directions of a verification).
#ifndef XQ_TEST_DIAGNOSTIC_SHEETS_H
#define XQ_TEST_DIAGNOSTIC_SHEETS_H

#include "alg.h"
#include "extraction_trace.h"
#include "image_io.h"

#include <string>

namespace xq::test
{

// Ten panels in two rows, each the image's size under a title:
//   input, with the fingerprint area's edge and the singular points;
//   the stretched image with the pixel orientation field as segments;
//   the incoherence with the outside area tinted red, and the quality value;
//   the block orientations, excluded blocks, singular candidates and points;
//   the enhanced (oriented-smoothed) image; the binary image;
//   the thinned skeleton with the bridges gap bridging drew;
//   the repaired skeleton with what the repair removed and added;
//   every detected minutia with the mark that removed it;
//   the template: minutiae with directions and types, singular points;
// and a legend line with the counts.
RgbImage stage_sheet(const ExtractionTrace &trace, const std::string &label);

// One side of a pair: the traced extraction and the template the matcher
// gets from it (after the codec, when the chain packs and unpacks).
struct PairSide {
    const ExtractionTrace *trace;
    const AlgTemplate *tmpl;
    std::string label;
};

// What the matcher found in one direction (first side `first`, second
// side `second`): score, rotation, shift and correspondences, with the
// two-way rule off so that they belong to this direction alone.
struct DirectedMatch {
    int score = 0, rotation = 0, shift_x = 0, shift_y = 0;
    int centre_x = 0, centre_y = 0;         // the second side's centre of rotation
    std::vector<std::pair<int, int>> pairs; // (first index, second index)
};
DirectedMatch match_one_direction(const AlgTemplate &first, const AlgTemplate &second);

// Where the matcher puts minutia i of the second side after its alignment.
void aligned_minutia(const AlgTemplate &second, const DirectedMatch &m, int i, double *x, double *y,
                     int *direction);

// Two rows, one per direction of alg_verify (b as first side, then a):
// first and second template side by side with the correspondences joined
// by lines, and the second aligned onto the first over the first's image.
// The header gives the chain's scores (MatchAlgTemplates both ways).
RgbImage pair_sheet(const PairSide &a, const PairSide &b);

// Sheets one below the other on a dark ground.
RgbImage stack_sheets(const std::vector<RgbImage> &sheets);

} // namespace xq::test

#endif
