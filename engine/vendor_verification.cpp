// The vendor matcher's verification through a reader manager's bindings.
#include "vendor_verification.h"

#include "guarded_call.h"
#include "uru_manager.h"

#include <utility>

namespace xq
{

bool VendorMatcherReady(const TURUManager &manager)
{
    return manager.McContext != 0 && manager.Match.MC_verifyFeaturesEx != nullptr;
}

VendorVerifier ManagerVendorVerifier(std::shared_ptr<TURUManager> manager)
{
    if (!manager || !VendorMatcherReady(*manager))
        return VendorVerifier();
    return [manager = std::move(manager)](int32_t regLength, uint8_t *registration, int32_t verLength,
                                          const uint8_t *verification, int32_t learning,
                                          VendorVerdict &verdict) {
        const MC_verifyFeaturesEx_t verify = manager->Match.MC_verifyFeaturesEx;
        const uint32_t context = manager->McContext;
        // What the matcher writes and the engine does not read.
        uint8_t value1[16] = {};
        int32_t value2 = 0;
        VendorVerdict out = verdict;
        // The guarded frame owns nothing: only plain locals are touched.
        bool returned = guarded([&] {
            verify(context, regLength, registration, verLength, verification, learning, &out.changed, value1,
                   &out.achievedLevel, &value2, &out.decision);
        });
        if (returned)
            verdict = out;
        return returned;
    };
}

} // namespace xq
