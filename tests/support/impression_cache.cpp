// Generated prints kept for the life of a test program.
#include "fingerprint_generator.h"

#include <map>
#include <tuple>

namespace xq::test {

// The returned reference stays valid as the cache grows, since a std::map does not move its
// elements and nothing here erases them.
const Impression &cached_impression(uint64_t seed, int finger, int index)
{
    // Masters are kept apart from impressions, so further impressions of a finger reuse its master
    // and only a new seed and finger pair generates one.
    static std::map<std::pair<uint64_t, int>, MasterPrint> masters;
    static std::map<std::tuple<uint64_t, int, int>, Impression> impressions;
    auto key = std::make_tuple(seed, finger, index);
    auto found = impressions.find(key);
    if (found != impressions.end())
        return found->second;
    auto master = masters.find({seed, finger});
    if (master == masters.end())
        master = masters.emplace(std::make_pair(seed, finger), generate_master(finger_seed(seed, finger))).first;
    return impressions
        .emplace(key, generate_impression(master->second, impression_seed(seed, finger, index), index))
        .first->second;
}

} // namespace xq::test
