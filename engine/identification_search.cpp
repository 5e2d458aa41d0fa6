// The own and the vendor stage of a one-to-many search.
#include "identification_search.h"

#include "control_template.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace xq
{

// The scratch template is allocated once here and reused by each Load of an entry that has no
// prepared form.
AlgSessionMatcher::AlgSessionMatcher(AlgContext *ctx)
    : FContext(ctx), FCandidate(std::make_unique<AlgTemplate>())
{
}

AlgSessionMatcher::~AlgSessionMatcher() = default;

void AlgSessionMatcher::SetSearchMode(int32_t mode)
{
    if (FContext)
        alg_set_param(ALG_PARAM_SEARCH_MODE, mode, FContext);
}

bool AlgSessionMatcher::Begin(const AlgTemplate &probe)
{
    // A nil context is refused before the library is called, so SearchOwnStage returns early and
    // never reaches Score or End with it.
    return FContext && alg_identify_begin(&probe, FContext) == ALG_OK;
}

bool AlgSessionMatcher::Load(const TFPCacheEntry &entry, uint8_t &density)
{
    // Cleared before anything can fail, so that after a false return Score gives 0 instead of
    // scoring the previous entry again.
    FLoaded = nullptr;
    FFromPrepared = entry.Prepared != nullptr;
    if (FFromPrepared) {
        // Prepared from the own copy unpacked as a registration template,
        // whose density is the key.
        density = entry.Key;
    } else {
        if (!UnpackAnyTemplate(entry.OwnCopy.data(), entry.OwnCopy.size(), *FCandidate, 1))
            return false;
        density = FCandidate->density;
    }
    // Only the address is kept, so the entry must stay alive and in place until Score has run.
    FLoaded = &entry;
    return true;
}

int32_t AlgSessionMatcher::Score()
{
    if (!FLoaded)
        return 0;
    AlgMatchResult result{};
    result.size = 20;
    const int rc = FFromPrepared ? alg_identify_match_prepared(FLoaded->Prepared.get(), &result, FContext)
                                 : alg_identify_match(FCandidate.get(), &result, FContext);
    // The score of a no-match result is used as well; any other code counts as 0, below the
    // candidate limit.
    return (rc == ALG_OK || rc == ALG_NO_MATCH) ? result.score : 0;
}

void PrepareFPCacheEntry(TFPCacheEntry &entry, AlgContext *ctx)
{
    // Dropped first, so that each early return leaves no stale prepared form and Load unpacks the
    // own copy instead.
    entry.Prepared.reset();
    if (!ctx)
        return;
    auto t = std::make_unique<AlgTemplate>();
    if (!UnpackAnyTemplate(entry.OwnCopy.data(), entry.OwnCopy.size(), *t, 1))
        return;
    AlgPreparedCandidate *prepared = alg_candidate_prepare(t.get(), ctx);
    // The deleter hands the candidate back to the library when its last owner lets go; the cast is
    // needed because the entry holds it as const.
    if (prepared)
        entry.Prepared.reset(prepared, [](const AlgPreparedCandidate *c) {
            alg_candidate_free(const_cast<AlgPreparedCandidate *>(c));
        });
}

void AlgSessionMatcher::End()
{
    alg_identify_end(FContext);
}

namespace
{

// Closes the session on every way out of the walk.
class SessionGuard
{
  public:
    explicit SessionGuard(OwnSearchMatcher &matcher) : FMatcher(matcher) {}
    ~SessionGuard() { FMatcher.End(); }
    // A copy would end the same session a second time.
    SessionGuard(const SessionGuard &) = delete;
    SessionGuard &operator=(const SessionGuard &) = delete;

  private:
    OwnSearchMatcher &FMatcher;
};

struct Candidate {
    int32_t score;
    int32_t index;
};

} // namespace

OwnStageResult SearchOwnStage(OwnSearchMatcher &matcher, TFPCacheWalk &walk, const uint8_t *probeOwn,
                              size_t probeSize, int32_t threshold, int32_t callerScore, int32_t &score,
                              int32_t &processed, std::vector<int32_t> &candidates)
{
    OwnStageResult out;
    const int n = walk.Count();
    if (n == 0)
        return out;
    // Mode 0 is set explicitly because the mode outlasts a search: 799 entries after a search of
    // 800 must go back from 256 to 0.
    matcher.SetSearchMode(n >= IDENTIFY_LARGE_CACHE ? IDENTIFY_LARGE_MODE : 0);
    auto probe = std::make_unique<AlgTemplate>();
    if (!UnpackAnyTemplate(probeOwn, probeSize, *probe))
        return out;

    // Wide, so that no caller's value overflows.
    const int64_t acceptAt = int64_t{threshold} * 10;
    const int64_t callerAcceptAt = int64_t{callerScore} * 10;
    int32_t best = 0;
    int32_t bestID = -1;
    int32_t count = 0;
    std::vector<Candidate> found;

    // A refused session belongs to another search: it is neither scored
    // against nor closed.
    if (!matcher.Begin(*probe))
        return out;
    {
        // Built only once Begin has succeeded, and its scope ends the session before the sorting
        // below, also when push_back throws.
        SessionGuard guard(matcher);
        for (int index = walk.FirstNearest(probe->density); index != -1; index = walk.NextNearest()) {
            uint8_t density = 0;
            if (matcher.Load(walk.Entry(index), density)) {
                // Entries come nearest key first, so no later one can be closer: for a probe
                // density of 100, 116 is still scored and 117 ends the walk.
                if (std::abs(int{probe->density} - int{density}) > IDENTIFY_KEY_GAP)
                    break; // not counted
                const int32_t s = matcher.Score();
                if (s >= IDENTIFY_CANDIDATE_SCORE) {
                    found.push_back({s, index});
                    // Strictly greater, so of equal scores the entry visited first keeps the best
                    // place.
                    if (s > best) {
                        best = s;
                        bestID = walk.Entry(index).FPID;
                    }
                    // A threshold of 5 stops the walk at a raw score of 50; the entry is counted
                    // here because the break skips the increment below.
                    if (s >= acceptAt) {
                        ++count;
                        break;
                    }
                }
            }
            ++count; // also an entry that does not unpack
        }
    }

    out.searched = true;
    // When no entry reached 25, best is 0 and bestID -1, so even a threshold of 0 finds nobody.
    if (best >= acceptAt || best >= callerAcceptAt)
        out.id = bestID;
    // The division drops the remainder, 57 giving 5, which is why acceptance above compares the
    // undivided score.
    score = best / 10;
    processed = count;
    std::stable_sort(found.begin(), found.end(),
                     [](const Candidate &a, const Candidate &b) { return a.score > b.score; });
    candidates.reserve(candidates.size() + found.size());
    for (const Candidate &c : found)
        candidates.push_back(c.index);
    return out;
}

int32_t SearchVendorStage(const TFPCacheWalk &walk, const std::vector<int32_t> &candidates,
                          const uint8_t *vendorProbe, int32_t probeLength, bool forceSecondMatch,
                          const VendorVerifier &verify, int32_t &count)
{
    count = 0;
    if (!verify)
        return -1;
    const int n = walk.Count();
    std::vector<uint8_t> registration;
    // One call; true when it returned an acceptance.
    auto accepts = [&](const TFPCacheEntry &entry) {
        registration = entry.VendorFeatures;
        VendorVerdict verdict;
        if (!verify(static_cast<int32_t>(registration.size()), registration.data(), probeLength, vendorProbe,
                    0, verdict))
            return false;
        ++count;
        return verdict.decision == 1 && verdict.achievedLevel == IDENTIFY_VENDOR_LEVEL;
    };

    // Marks candidates by snapshot index, so that the second pass does not ask the vendor matcher
    // about them again.
    std::vector<bool> isCandidate(static_cast<size_t>(n), false);
    for (int32_t index : candidates) {
        if (index < 0 || index >= n)
            continue;
        isCandidate[static_cast<size_t>(index)] = true;
        const TFPCacheEntry &entry = walk.Entry(index);
        if (!entry.VendorFeatures.empty() && accepts(entry))
            return entry.FPID;
    }
    if (!forceSecondMatch)
        return -1;
    // This pass runs in snapshot order, not by score, and the first acceptance wins.
    for (int index = 0; index < n; ++index) {
        const TFPCacheEntry &entry = walk.Entry(index);
        if (!entry.OneToOne || entry.VendorFeatures.empty() || isCandidate[static_cast<size_t>(index)])
            continue;
        if (accepts(entry))
            return entry.FPID;
    }
    return -1;
}

} // namespace xq
