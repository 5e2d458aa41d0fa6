/*
 * Builds, scores and updates registration sets held in plain byte buffers. The functions that take
 * sets first decode them into templates and give up if one cannot be read; merging and scoring
 * then use a context made for that call, so calls share no state here. The decision is left to the
 * caller, which compares the score with security_bar.
 */
#include "matcher.h"

#include "vendor_features.h"

#include <climits>
#include <cmath>
#include <memory>

namespace xq::standin
{

int security_bar(double level)
{
    // No false accepts at all: nothing is accepted.
    if (!(level > 0))
        return INT_MAX;
    if (level > 1)
        level = 1;
    // Level 0.001 gives 80 + 20 x 1 = 100, and level 1 gives 40, the lowest bar. For a tiny level
    // the quotient can overflow to infinity, which the next line turns into INT_MAX before lround
    // sees it.
    double bar = BAR_AT_ONE_PERCENT + 20.0 * std::log10(0.01 / level);
    return bar >= INT_MAX ? INT_MAX : (int)std::lround(bar);
}

bool generate_registration(const uint8_t *const samples[4], int sampleLength, uint8_t *out, int length,
                           int perSample[4])
{
    std::unique_ptr<AlgTemplate> t[4];
    bool all = true;
    for (int i = 0; i < 4; ++i) {
        t[i] = std::make_unique<AlgTemplate>();
        VendorSet set;
        bool read = samples[i] && read_vendor_set(samples[i], sampleLength, t[i].get(), &set);
        // The loop goes on after a bad sample so that perSample is filled for all four.
        perSample[i] = read ? 0 : 1;
        all = all && read;
    }
    VendorContext ctx = make_vendor_context();
    if (!all || !ctx)
        return false;
    // The merge of the first three; when they do not merge, the sample that
    // agrees best with the other three.
    auto merged = std::make_unique<AlgTemplate>();
    const AlgTemplate *three[3] = {t[0].get(), t[1].get(), t[2].get()};
    const AlgTemplate *chosen = merged.get();
    if (alg_merge_templates(3, three, merged.get(), ctx.get()) < 0) {
        // Starting at -1 lets a sum of 0 win; the strict comparison keeps the earlier sample on a
        // tie.
        int best = -1;
        for (int i = 0; i < 4; ++i) {
            int sum = 0;
            for (int j = 0; j < 4; ++j)
                if (j != i)
                    sum += vendor_score(*t[i], true, *t[j], true, ctx.get());
            if (sum > best) {
                best = sum;
                chosen = t[i].get();
            }
        }
    }
    return write_vendor_set(*chosen, VENDOR_SET_KIND_REGISTRATION, 0, out, length);
}

Verification verify_sets(const uint8_t *registration, int registrationLength, const uint8_t *verification,
                         int verificationLength)
{
    Verification result;
    auto reg = std::make_unique<AlgTemplate>();
    auto ver = std::make_unique<AlgTemplate>();
    VendorSet regSet, verSet;
    if (!read_vendor_set(registration, registrationLength, reg.get(), &regSet) ||
        !read_vendor_set(verification, verificationLength, ver.get(), &verSet))
        return result;
    VendorContext ctx = make_vendor_context();
    if (!ctx)
        return result;
    result.parsed = true;
    result.score = vendor_score(*reg, regSet.hasBlockRows, *ver, verSet.hasBlockRows, ctx.get());
    return result;
}

bool learn_in_place(uint8_t *registration, int registrationLength)
{
    auto reg = std::make_unique<AlgTemplate>();
    VendorSet set;
    if (!read_vendor_set(registration, registrationLength, reg.get(), &set))
        return false;
    // Reached only once the set has been read, so other buffers stay unchanged. The cast wraps 255
    // to 0.
    registration[3] = (uint8_t)(registration[3] + 1);
    return true;
}

} // namespace xq::standin
