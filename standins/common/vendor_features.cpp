/*
 * Packs an algorithm template into a feature set of bounded length, reads such a set back and
 * scores two of them. Writing shrinks the template step by step until its packed form fits behind
 * the header. Reading checks the mark and the stored length before unpacking, and reports whether
 * block rows are present, which vendor_score needs to choose its match level.
 */
#include "vendor_features.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace xq::standin
{

namespace
{

const int PACK_CAPACITY = 1024; // PackTemplate writes at most 1023 bytes

// t with only its `keep` minutiae nearest to their centroid, in their
// original order.
void keep_central_minutiae(AlgTemplate *t, int keep)
{
    int n = t->minutia_count;
    if (keep >= n)
        return;
    int64_t sx = 0, sy = 0;
    for (int i = 0; i < n; ++i) {
        sx += t->minutia_x[i];
        sy += t->minutia_y[i];
    }
    int cx = (int)(sx / n), cy = (int)(sy / n);
    std::vector<int> order((size_t)n);
    for (int i = 0; i < n; ++i)
        order[(size_t)i] = i;
    auto distance = [&](int i) {
        int64_t dx = t->minutia_x[i] - cx, dy = t->minutia_y[i] - cy;
        return dx * dx + dy * dy;
    };
    // The stable sort settles equal distances in favour of the lower index, so the choice is
    // repeatable.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return distance(a) < distance(b); });
    order.resize((size_t)std::max(0, keep));
    // Ascending indices restore the original order and make the copy in place work: i is never
    // below j, so no entry is overwritten before it is read.
    std::sort(order.begin(), order.end());
    int j = 0;
    for (int i : order) {
        t->minutia_x[j] = t->minutia_x[i];
        t->minutia_y[j] = t->minutia_y[i];
        t->minutia_dir[j] = t->minutia_dir[i];
        t->minutia_type[j] = t->minutia_type[i];
        t->minutia_dev[j] = t->minutia_dev[i];
        ++j;
    }
    t->minutia_count = j;
}

} // namespace

VendorContext make_vendor_context()
{
    VendorContext ctx(alg_context_create());
    // A context that does not accept the profile is freed, so the caller gets nil in that case
    // too.
    if (ctx && alg_set_param(ALG_PARAM_PROFILE, VENDOR_PROFILE, ctx.get()) != ALG_OK)
        ctx.reset();
    return ctx;
}

bool write_vendor_set(const AlgTemplate &t, int kind, int learnCount, uint8_t *out, int length)
{
    if (!out || length <= 0)
        return false;
    std::memset(out, 0, (size_t)length);
    int budget = length - VENDOR_SET_HEADER;
    std::vector<uint8_t> packed(PACK_CAPACITY);
    int n = PackTemplate(kind, 1, &t, packed.data(), 26);
    if (n > budget)
        n = PackTemplate(kind, 0, &t, packed.data(), 26);
    if (n > budget) {
        // Each minutia takes 5 bytes of the packed form.
        auto trimmed = std::make_unique<AlgTemplate>(t);
        // First guess, with the excess rounded up to whole minutiae: 40 minutiae, n = 212 and a
        // budget of 194 give 40 - (18 + 4) / 5 = 36. The loop drops one more each time the result
        // is still too long.
        int keep = std::min(t.minutia_count, 58) - (n - budget + 4) / 5;
        for (; keep >= 0 && n > budget; --keep) {
            keep_central_minutiae(trimmed.get(), keep);
            n = PackTemplate(kind, 0, trimmed.get(), packed.data(), 26);
        }
    }
    // The header is written only after this check, so a failed call leaves out all zeros.
    if (n <= 0 || n > budget)
        return false;
    out[0] = 'V';
    out[1] = 'F';
    out[2] = (uint8_t)kind;
    out[3] = (uint8_t)std::clamp(learnCount, 0, 255);
    out[4] = (uint8_t)(n & 0xFF);
    out[5] = (uint8_t)(n >> 8);
    std::memcpy(out + VENDOR_SET_HEADER, packed.data(), (size_t)n);
    return true;
}

bool read_vendor_set(const uint8_t *data, int length, AlgTemplate *t, VendorSet *set)
{
    if (!data || length < VENDOR_SET_HEADER || data[0] != 'V' || data[1] != 'F')
        return false;
    int n = data[4] | (data[5] << 8);
    // Must come before unpacking, since n is read from the data and could reach past its end.
    if (n <= 0 || n > length - VENDOR_SET_HEADER)
        return false;
    const uint8_t *packed = data + VENDOR_SET_HEADER;
    if (!UnpackTemplate(packed, (size_t)n, t, 2))
        return false;
    set->kind = data[2];
    set->learnCount = data[3];
    set->hasBlockRows = PackedTemplateHasBlockRows(packed, (size_t)n) == 1;
    return true;
}

int vendor_score(const AlgTemplate &a, bool aHasRows, const AlgTemplate &b, bool bHasRows, AlgContext *ctx)
{
    // Set on each call because the context keeps its level from the previous pair. Level 0 needs
    // block rows on both sides.
    alg_set_param(ALG_PARAM_MATCH_LEVEL, (aHasRows && bHasRows) ? 0 : 1, ctx);
    return MatchAlgTemplates(&a, &b, ctx);
}

} // namespace xq::standin
