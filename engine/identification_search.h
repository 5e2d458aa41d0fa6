// The two stages of a one-to-many search over one snapshot of a template
// cache, apart from the engine object so that their rules can be driven
// by stand-in matchers:
//  - the own stage walks the snapshot nearest key first in an
//    identification session of the algorithm library, keeps the entries
//    scoring 25 or more as candidates (best first), stops at the first
//    score that reaches the threshold or at the first entry whose key is
//    more than 16 away from the probe's, and accepts the best entry when
//    its score reaches the threshold or the caller's score;
//  - the vendor stage asks the vendor matcher about the candidates, best
//    first, and then (ForceSecondMatch) about the one-to-one entries that
//    were no candidates; decision 1 at the achieved level 2 accepts.
// Scores are the library's; the scores handed out are divided by 10.
//
// Neither stage locks anything: the engine holds its lock around them.
#ifndef XQ_ENGINE_IDENTIFICATION_SEARCH_H
#define XQ_ENGINE_IDENTIFICATION_SEARCH_H

#include "alg.h"
#include "template_cache.h"
#include "vendor_verification.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace xq
{

constexpr int IDENTIFY_LARGE_CACHE = 800;        // entries from which the search mode 256 is used
constexpr int32_t IDENTIFY_LARGE_MODE = 256;     // the search mode with the smaller pair limits
constexpr int IDENTIFY_KEY_GAP = 16;             // largest key difference at which the walk goes on
constexpr int32_t IDENTIFY_CANDIDATE_SCORE = 25; // least score of a candidate
constexpr uint32_t IDENTIFY_VENDOR_LEVEL = 2;    // the achieved level the vendor stage requires

// What the own stage asks of the matcher.
class OwnSearchMatcher
{
  public:
    virtual ~OwnSearchMatcher() = default;
    virtual void SetSearchMode(int32_t mode) = 0;
    // Opens the session for the probe; false when it is refused (another
    // search holds the session).
    virtual bool Begin(const AlgTemplate &probe) = 0;
    // Takes the entry as the candidate: true when its own copy holds a
    // registration template that unpacks, with its density byte.
    virtual bool Load(const TFPCacheEntry &entry, uint8_t &density) = 0;
    // The score of the candidate last loaded; 0 when the match fails.
    virtual int32_t Score() = 0;
    virtual void End() = 0;
};

// The engine's matcher: the library's identification session on ctx (a
// nil ctx opens no session). Candidates come from the prepared form of an
// entry when it has one, else from its compact copy.
class AlgSessionMatcher final : public OwnSearchMatcher
{
  public:
    explicit AlgSessionMatcher(AlgContext *ctx);
    ~AlgSessionMatcher() override;
    AlgSessionMatcher(const AlgSessionMatcher &) = delete;
    AlgSessionMatcher &operator=(const AlgSessionMatcher &) = delete;

    void SetSearchMode(int32_t mode) override;
    bool Begin(const AlgTemplate &probe) override;
    bool Load(const TFPCacheEntry &entry, uint8_t &density) override;
    int32_t Score() override;
    void End() override;

  private:
    AlgContext *FContext;
    std::unique_ptr<AlgTemplate> FCandidate;
    const TFPCacheEntry *FLoaded = nullptr;
    bool FFromPrepared = false;
};

// Prepares the entry's registration template for identification under
// ctx's pair lengths (Prepared stays nil when the own copy holds no
// registration template that unpacks). Raises std::bad_alloc.
void PrepareFPCacheEntry(TFPCacheEntry &entry, AlgContext *ctx);

// What an own stage gave: searched is false when it returned before the
// walk (empty snapshot, a probe that does not unpack, a refused session);
// score, processed and candidates are then untouched.
struct OwnStageResult {
    int32_t id = -1;
    bool searched = false;
};

// The own stage for the compact template of probeSize bytes at probeOwn
// (either kind, any version). threshold and callerScore are in the units
// handed out (x 10 inside). On a search: score := the best score div 10,
// processed := the entries counted, and the candidates' indexes (into the
// snapshot) are appended to candidates, best first, equal scores in the
// order visited. The search mode stays set afterwards. Raises only
// std::bad_alloc (after closing the session).
OwnStageResult SearchOwnStage(OwnSearchMatcher &matcher, TFPCacheWalk &walk, const uint8_t *probeOwn,
                              size_t probeSize, int32_t threshold, int32_t callerScore, int32_t &score,
                              int32_t &processed, std::vector<int32_t> &candidates);

// The vendor stage with the probe's probeLength unmasked vendor bytes.
// Each entry's whole vendor block is handed over as a copy (the cache's
// entries are shared and never change), with learning 0. count := the
// vendor calls that returned; a call that raised skips its entry
// uncounted. An empty verifier makes no call. Indexes in candidates
// outside the snapshot are passed over. Returns the FPID found, or -1.
int32_t SearchVendorStage(const TFPCacheWalk &walk, const std::vector<int32_t> &candidates,
                          const uint8_t *vendorProbe, int32_t probeLength, bool forceSecondMatch,
                          const VendorVerifier &verify, int32_t &count);

} // namespace xq

#endif
