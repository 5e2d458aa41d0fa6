// The vendor matcher's verification as verification and identification ask
// for it: one MC_verifyFeaturesEx call, made under a guard, of which only
// the changed flag, the achieved security level and the decision are read.
//
// The engine calls it through a VendorVerifier, so that the searches and
// the verification core can be driven by a stand-in verdict in tests; the
// one made from a reader manager holds that manager (and so its library)
// for as long as the verifier lives.
#ifndef XQ_ENGINE_VENDOR_VERIFICATION_H
#define XQ_ENGINE_VENDOR_VERIFICATION_H

#include <cstdint>
#include <functional>
#include <memory>

class TURUManager;

namespace xq
{

struct VendorVerdict {
    int32_t changed = 0;        // 1: the registration features were rewritten in place
    uint32_t achievedLevel = 0; // the security level the match reached
    int32_t decision = 0;       // 1: match
};

// One verification of verLength bytes at verification against regLength
// bytes at registration, learning 1 or 0. The registration bytes may be
// rewritten in place. Returns false when the call raised (the verdict then
// reads as it was before the call).
using VendorVerifier =
    std::function<bool(int32_t regLength, uint8_t *registration, int32_t verLength,
                       const uint8_t *verification, int32_t learning, VendorVerdict &verdict)>;

// True when the manager's vendor matcher can be called: its library is
// bound and its context was made.
bool VendorMatcherReady(const TURUManager &manager);

// A verifier on the manager's matcher, or an empty one when the matcher is
// not ready. Calls must be serialised by the caller (the engine lock).
VendorVerifier ManagerVendorVerifier(std::shared_ptr<TURUManager> manager);

} // namespace xq

#endif
