// The library's extraction run stage by stage, keeping what each stage
// made, for the diagnostic pictures: the same stages, in the same order and
// with the same parameters as alg_extract (a test holds the two equal), so
// the pictures show exactly what the extraction saw.
#ifndef XQ_TEST_EXTRACTION_TRACE_H
#define XQ_TEST_EXTRACTION_TRACE_H

#include "alg.h"
#include "image_io.h"

#include <cstdint>
#include <vector>

namespace xq::test
{

struct TracedCandidate {
    int block_x, block_y, kind; // a singular block candidate
};

struct ExtractionTrace {
    int width = 0, height = 0;
    GreyImage input;       // the image as given
    GreyImage stretched;   // the contrast-stretched, smoothed image the orientation is taken from
    GreyImage incoherence; // 0 clean parallel ridges .. 255 no usable orientation
    // Block orientations after the sparse blocks are excluded (0..119, 127
    // undefined, 255 excluded), block_width x block_height.
    int block_width = 0, block_height = 0;
    std::vector<uint8_t> block_orientation;
    std::vector<TracedCandidate> candidates;
    // The direction image after the mask steps: orientation 0..119 / 127 in
    // bits 0..6, 0x80 outside the fingerprint area.
    std::vector<uint8_t> direction;
    int quality = 255;              // image quality value, lower is better
    GreyImage enhanced;             // the input after its oriented smoothing
    GreyImage binary;               // the binary image after the 3 x 3 clean-up (not masked)
    GreyImage skeleton_thinned;     // after thinning
    GreyImage skeleton_bridged;     // after gap bridging
    GreyImage skeleton_repaired;    // after the bifurcation repair: the skeleton minutiae are read from
    AlgTemplate detected;           // minutiae as detected, marks (negative directions) included
    AlgTemplate filtered;           // after filtering, marks included
    AlgTemplate result;             // the template alg_extract gives
    GreyImage output;               // the rows as alg_extract leaves them (masked binary)
    int status = ALG_ERR_NO_MEMORY; // alg_extract's result
};

// Runs the extraction of `image` at 500 dpi under ctx (nil: a fresh
// profile-0 context) stage by stage into *trace. Returns the extraction's
// result (ALG_OK, ALG_ERR_IMAGE_REJECTED, or an error before any stage).
int trace_extraction(const GreyImage &image, AlgContext *ctx, ExtractionTrace *trace);

} // namespace xq::test

#endif
