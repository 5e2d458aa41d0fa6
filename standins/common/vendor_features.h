// The stand-in vendor's feature set, written by its extractor and read by
// its matcher (little-endian):
//
//   0  2  "VF"
//   2  1  kind: 0 one extraction, 1 registration
//   3  1  learn count: raised by each match that learns
//   4  2  n: length of the packed features that follow
//   6  n  the features as a compact template of the algorithm library
//   6+n   zeros up to the set's length
//
// The leading "VF" (word 0x4656) never reads as the engine's own template
// magic (word >> 6 = 810) and its low six bits (22) never as versions
// 24..27, so the engine never mistakes a bare vendor set for a template of
// its own.
//
// The features come from the algorithm library's public interface with a
// parameter profile of the vendor's own, not the engine's profile 0.
#ifndef XQ_STANDIN_VENDOR_FEATURES_H
#define XQ_STANDIN_VENDOR_FEATURES_H

#include "alg.h"

#include <cstdint>
#include <memory>

namespace xq::standin
{

enum {
    VENDOR_SET_HEADER = 6,
    VENDOR_SET_KIND_EXTRACTION = 0,
    VENDOR_SET_KIND_REGISTRATION = 1,
    VENDOR_PROFILE = 200 // the vendor's parameter profile
};

// An algorithm context with the vendor's profile, made per call so that
// calls on two threads share nothing. Nil when memory runs out.
struct ContextDeleter {
    void operator()(AlgContext *ctx) const { alg_context_free(ctx); }
};
using VendorContext = std::unique_ptr<AlgContext, ContextDeleter>;
VendorContext make_vendor_context();

// Writes t as a set of `kind` into out (length bytes, all written). When
// the features do not fit, block rows are left out first, then the
// minutiae farthest from their centre. False (out zero-filled) when not
// even the header and an empty template fit.
bool write_vendor_set(const AlgTemplate &t, int kind, int learnCount, uint8_t *out, int length);

struct VendorSet {
    int kind = 0;
    int learnCount = 0;
    bool hasBlockRows = false;
};

// Reads a set from the length bytes at data into t. False when they hold
// no set (wrong mark, the features longer than length, refused by the
// codec).
bool read_vendor_set(const uint8_t *data, int length, AlgTemplate *t, VendorSet *set);

// The vendor's score of two feature sets read by read_vendor_set.
int vendor_score(const AlgTemplate &a, bool aHasRows, const AlgTemplate &b, bool bHasRows, AlgContext *ctx);

} // namespace xq::standin

#endif
