// dpMatch.dll: the vendor matcher's eleven exports and its SIM_ controls.
// The matching keeps all its state local (matcher.cpp); this file books
// contexts, security levels and what tests read back, under one lock.
#include "call_counter.h"
#include "config_file.h"
#include "context_table.h"
#include "fault.h"
#include "matcher.h"
#include "standin_export.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <vector>

using namespace xq::standin;

namespace
{

// Each new context starts with this level, for which security_bar gives a bar of 80, until
// MC_setSecurityLevel changes it.
const double DEFAULT_SECURITY_LEVEL = 0.01;
const int MAX_KEPT_SAMPLE = 1 << 16; // bytes of each generation input kept for tests

struct Matcher {
    std::mutex mutex;
    CallCounter calls;
    ContextTable contexts{0x4D43};     // has its own lock
    // Doubles as the liveness check for generation and verification: context_level fails for a
    // handle without an entry.
    std::map<uint32_t, double> levels; // the security level of each live context
    bool levelSet = false;
    double lastLevel = 0;
    // A negative value means not forced, so 0 can be forced as well as 1.
    int forcedCreated = -1, forcedDecision = -1, forcedLevel = -1, forcedChanged = -1;
    int verifyRaisesPending = 0, generateRaisesPending = 0;
    std::set<int> raisingVerifyCalls; // 1-based numbers of MC_verifyFeaturesEx calls
    // Counts the calls that raise too, since raisingVerifyCalls refers to these numbers; the calls
    // counter is reached only after the raise.
    int verifyCalls = 0;
    std::vector<uint8_t> generateInputs[4];
    // Stays -1 until a generation is booked, which tells "no call yet" from a call with length 0.
    int generateSampleLength = -1;
    int lastRegistrationLength = 0, lastVerificationLength = 0, lastLearning = -1, lastScore = 0;

    Matcher() { configure(); }

    // The caller holds the mutex or is the constructor, as nothing is locked here. The context
    // table takes its own lock inside, so the order is this mutex first, the table's second.
    // MC_closeContext keeps the same order; reversing it elsewhere could deadlock.
    void configure()
    {
        calls.clear();
        contexts.reset();
        levels.clear();
        levelSet = false;
        lastLevel = 0;
        forcedCreated = forcedDecision = forcedLevel = forcedChanged = -1;
        verifyRaisesPending = generateRaisesPending = 0;
        raisingVerifyCalls.clear();
        verifyCalls = 0;
        for (auto &input : generateInputs)
            input.clear();
        generateSampleLength = -1;
        lastRegistrationLength = lastVerificationLength = lastScore = 0;
        lastLearning = -1;
        apply(environment_config());
    }

    void apply(const std::vector<ConfigEntry> &entries) { contexts.apply(entries, "mc.fail"); }
};

// configure and apply work on the members directly: calling matcher() from them would re-enter the
// static's initialisation while the constructor runs, which is undefined behaviour.
Matcher &matcher()
{
    // Lives until the library is unloaded.
    static Matcher m;
    return m;
}

// Numbers the call, then looks for a raise booked for that number, then for a pending one. A
// numbered raise does not use up a pending one: after a reset, with SIM_MC_RaiseOnVerification(1)
// and SIM_MC_RaiseNextVerifications(1), calls 1 and 2 raise and call 3 runs.
bool take_verify_raise()
{
    Matcher &m = matcher();
    std::lock_guard<std::mutex> lock(m.mutex);
    int call = ++m.verifyCalls;
    if (m.raisingVerifyCalls.count(call))
        return true;
    if (m.verifyRaisesPending <= 0)
        return false;
    --m.verifyRaisesPending;
    return true;
}

bool take_generate_raise()
{
    Matcher &m = matcher();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (m.generateRaisesPending <= 0)
        return false;
    --m.generateRaisesPending;
    return true;
}

// The security level of a live context; false for an unknown one.
bool context_level(uint32_t context, double *level)
{
    Matcher &m = matcher();
    std::lock_guard<std::mutex> lock(m.mutex);
    auto found = m.levels.find(context);
    if (found == m.levels.end())
        return false;
    *level = found->second;
    return true;
}

} // namespace

SIM_EXPORT int32_t XQ_STDCALL MC_init(void)
{
    matcher().calls.count("MC_init");
    return matcher().contexts.init();
}

SIM_EXPORT int32_t XQ_STDCALL MC_terminate(void)
{
    matcher().calls.count("MC_terminate");
    return 0;
}

SIM_EXPORT int32_t XQ_STDCALL MC_createContext(uint32_t *context)
{
    Matcher &m = matcher();
    m.calls.count("MC_createContext");
    int32_t result = m.contexts.create(context);
    // Only a successful create yields a handle to book; after a failure *context may be unset, or
    // context itself null.
    if (result == 0) {
        std::lock_guard<std::mutex> lock(m.mutex);
        m.levels[*context] = DEFAULT_SECURITY_LEVEL;
    }
    return result;
}

SIM_EXPORT int32_t XQ_STDCALL MC_closeContext(uint32_t context)
{
    Matcher &m = matcher();
    m.calls.count("MC_closeContext");
    std::lock_guard<std::mutex> lock(m.mutex);
    // The level goes even if the table then reports the handle as not open; erasing an unknown key
    // does nothing.
    m.levels.erase(context);
    return m.contexts.close(context) ? 0 : -1;
}

SIM_EXPORT int32_t XQ_STDCALL MC_setSecurityLevel(uint32_t context, double level)
{
    Matcher &m = matcher();
    m.calls.count("MC_setSecurityLevel");
    std::lock_guard<std::mutex> lock(m.mutex);
    // Booked before the lookup, so SIM_MC_LastSecurityLevel also reports a level sent to an
    // unknown context, a call that itself returns -1.
    m.levelSet = true;
    m.lastLevel = level;
    auto found = m.levels.find(context);
    if (found == m.levels.end())
        return -1;
    found->second = level;
    return 0;
}

SIM_EXPORT int32_t XQ_STDCALL MC_generateRegFeatures(uint32_t context, int32_t options, int32_t sampleCount,
                                                     int32_t sampleLength, uint8_t **samples, int32_t length,
                                                     uint8_t *features, int32_t perSample[4],
                                                     int32_t *created)
{
    (void)options;
    // First, while nothing is owned or locked (see fault.h).
    if (take_generate_raise())
        raise_fault();
    Matcher &m = matcher();
    m.calls.count("MC_generateRegFeatures");
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        m.generateSampleLength = sampleLength;
        // All four slots are rewritten, so none keeps bytes of an earlier call. Testing i against
        // sampleCount before touching samples[i] keeps a shorter array from being read past its
        // end: with a sampleCount of 2, slots 2 and 3 are cleared.
        for (int i = 0; i < 4; ++i) {
            const uint8_t *sample = (samples && i < sampleCount) ? samples[i] : nullptr;
            if (sample && sampleLength > 0 && sampleLength <= MAX_KEPT_SAMPLE)
                m.generateInputs[i].assign(sample, sample + sampleLength);
            else
                m.generateInputs[i].clear();
        }
    }
    if (!created)
        return -1;
    *created = 0;
    // Generation needs a live context and exactly four samples. created is already 0 here, so a
    // refused call still leaves a defined answer, while perSample is not touched.
    double level;
    if (!context_level(context, &level) || sampleCount != 4 || !samples || !features || length <= 0)
        return -1;
    int forced;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        forced = m.forcedCreated;
    }
    const uint8_t *const inputs[4] = {samples[0], samples[1], samples[2], samples[3]};
    int readSamples[4];
    // Forcing 0 skips the generation and leaves readSamples unset, which is why perSample is then
    // filled with 0. Forcing 1 still runs it, so perSample shows what was read and only created is
    // overridden.
    bool made = forced != 0 && generate_registration(inputs, sampleLength, features, length, readSamples);
    if (perSample)
        for (int i = 0; i < 4; ++i)
            perSample[i] = forced == 0 ? 0 : readSamples[i];
    *created = forced >= 0 ? forced : (made ? 1 : 0);
    return *created == 1 ? 0 : 1;
}

SIM_EXPORT int32_t XQ_STDCALL MC_verifyFeaturesEx(uint32_t context, int32_t registrationLength,
                                                  uint8_t *registration, int32_t verificationLength,
                                                  const uint8_t *verification, int32_t learning,
                                                  int32_t *changed, uint8_t value1[16],
                                                  uint32_t *achievedLevel, int32_t *value2, int32_t *decision)
{
    // First, while nothing is owned or locked (see fault.h).
    if (take_verify_raise())
        raise_fault();
    Matcher &m = matcher();
    m.calls.count("MC_verifyFeaturesEx");
    // Only these three outputs are required. They are zeroed before the context is checked, so the
    // -1 for an unknown context comes with a decision of 0.
    if (!changed || !achievedLevel || !decision)
        return -1;
    *changed = 0;
    *achievedLevel = 0;
    *decision = 0;
    if (value1)
        std::memset(value1, 0, 16);
    if (value2)
        *value2 = 0;
    double level;
    if (!context_level(context, &level))
        return -1;

    Verification v = verify_sets(registration, registrationLength, verification, verificationLength);
    // The decision depends on the context's level, the achieved level on the score alone. A score
    // of 85 gives decision 1 at level 0.01 (bar 80) but 0 at level 0.001 (bar 100), and achieved
    // level 1 both times. Sets that cannot be read score 0, below even the lowest bar of 40.
    int decided = v.score >= security_bar(level) ? 1 : 0;
    int achieved = v.score >= LEVEL2_SCORE ? 2 : v.score >= LEVEL1_SCORE ? 1 : 0;
    int forcedChanged;
    {
        std::lock_guard<std::mutex> lock(m.mutex);
        m.lastRegistrationLength = registrationLength;
        m.lastVerificationLength = verificationLength;
        m.lastLearning = learning;
        // The matcher's own score is booked; the forced values below change the answer, not the
        // score.
        m.lastScore = v.score;
        if (m.forcedDecision >= 0)
            decided = m.forcedDecision;
        if (m.forcedLevel >= 0)
            achieved = m.forcedLevel;
        forcedChanged = m.forcedChanged;
    }
    // Uses the decision after forcing, so a forced match learns too when learning is 1. A forced
    // changed of 1 is reported whatever the decision and even if the set cannot be rewritten; a
    // forced 0 leaves the registration untouched.
    bool learn = forcedChanged >= 0 ? forcedChanged == 1 : (learning == 1 && decided == 1);
    if (learn && registration && registrationLength > 0)
        learn = learn_in_place(registration, registrationLength) || forcedChanged == 1;
    *decision = decided;
    *achievedLevel = (uint32_t)achieved;
    *changed = learn ? 1 : 0;
    if (value2)
        *value2 = v.score;
    // Tells whether the sets could be scored, not whether they matched: a plain mismatch returns 0
    // with decision 0.
    return v.parsed ? 0 : 1;
}

// Bound and required, never called by the engine.
SIM_EXPORT int32_t XQ_STDCALL MC_getVersionInfo(void)
{
    matcher().calls.count("MC_getVersionInfo");
    return -1;
}

SIM_EXPORT int32_t XQ_STDCALL MC_getSettings(void)
{
    matcher().calls.count("MC_getSettings");
    return -1;
}

SIM_EXPORT int32_t XQ_STDCALL MC_getSecurityLevel(void)
{
    matcher().calls.count("MC_getSecurityLevel");
    return -1;
}

SIM_EXPORT int32_t XQ_STDCALL MC_getFeaturesLen(void)
{
    matcher().calls.count("MC_getFeaturesLen");
    return -1;
}

// ---- controls for tests ----------------------------------------------------

SIM_EXPORT void XQ_STDCALL SIM_Reset(void)
{
    std::lock_guard<std::mutex> lock(matcher().mutex);
    matcher().configure();
}

SIM_EXPORT int32_t XQ_STDCALL SIM_LoadConfig(const char *path)
{
    std::vector<ConfigEntry> entries;
    if (!path || !read_config_file(path, &entries))
        return 0;
    std::lock_guard<std::mutex> lock(matcher().mutex);
    matcher().apply(entries);
    return 1;
}

SIM_EXPORT int32_t XQ_STDCALL SIM_CallCount(const char *exportName)
{
    return matcher().calls.get(exportName);
}

SIM_EXPORT void XQ_STDCALL SIM_MC_SetInitResult(int32_t result)
{
    matcher().contexts.set_init_result(result);
}

SIM_EXPORT void XQ_STDCALL SIM_MC_SetCreateContextResult(int32_t result)
{
    matcher().contexts.set_create_result(result);
}

SIM_EXPORT void XQ_STDCALL SIM_MC_ForceCreated(int32_t created)
{
    std::lock_guard<std::mutex> lock(matcher().mutex);
    matcher().forcedCreated = created;
}

SIM_EXPORT void XQ_STDCALL SIM_MC_ForceVerification(int32_t decision, int32_t level, int32_t changed)
{
    Matcher &m = matcher();
    std::lock_guard<std::mutex> lock(m.mutex);
    m.forcedDecision = decision;
    m.forcedLevel = level;
    m.forcedChanged = changed;
}

SIM_EXPORT void XQ_STDCALL SIM_MC_RaiseNextVerifications(int32_t count)
{
    // Sets the count instead of adding to it; a negative count cancels what is pending.
    std::lock_guard<std::mutex> lock(matcher().mutex);
    matcher().verifyRaisesPending = std::max(0, count);
}

SIM_EXPORT void XQ_STDCALL SIM_MC_RaiseOnVerification(int32_t callNumber)
{
    // Numbers run from 1 since the last SIM_Reset. A number already passed does not fire, as
    // verifyCalls only grows until a reset, which also empties this set.
    std::lock_guard<std::mutex> lock(matcher().mutex);
    matcher().raisingVerifyCalls.insert(callNumber);
}

SIM_EXPORT void XQ_STDCALL SIM_MC_RaiseNextGenerations(int32_t count)
{
    std::lock_guard<std::mutex> lock(matcher().mutex);
    matcher().generateRaisesPending = std::max(0, count);
}

SIM_EXPORT int32_t XQ_STDCALL SIM_MC_GenerationInput(int32_t index, uint8_t *out, int32_t capacity)
{
    Matcher &m = matcher();
    std::lock_guard<std::mutex> lock(m.mutex);
    // A bad index gives -1 because 0 already means a valid slot with nothing kept.
    if (index < 0 || index > 3)
        return -1;
    const std::vector<uint8_t> &input = m.generateInputs[index];
    // At most capacity bytes are copied, but the full length is returned, so a caller can ask for
    // the size first with a null out.
    if (out && capacity > 0)
        std::memcpy(out, input.data(), std::min(input.size(), (size_t)capacity));
    return (int32_t)input.size();
}

SIM_EXPORT int32_t XQ_STDCALL SIM_MC_GenerationSampleLength(void)
{
    std::lock_guard<std::mutex> lock(matcher().mutex);
    return matcher().generateSampleLength;
}

SIM_EXPORT int32_t XQ_STDCALL SIM_MC_LastSecurityLevel(double *level)
{
    Matcher &m = matcher();
    std::lock_guard<std::mutex> lock(m.mutex);
    if (level && m.levelSet)
        *level = m.lastLevel;
    return m.levelSet ? 1 : 0;
}

SIM_EXPORT void XQ_STDCALL SIM_MC_LastVerification(int32_t *registrationLength, int32_t *verificationLength,
                                                   int32_t *learning, int32_t *score)
{
    Matcher &m = matcher();
    std::lock_guard<std::mutex> lock(m.mutex);
    // Outputs may be null one by one. Until a verification has been scored, learning reads -1 and
    // the others 0.
    if (registrationLength)
        *registrationLength = m.lastRegistrationLength;
    if (verificationLength)
        *verificationLength = m.lastVerificationLength;
    if (learning)
        *learning = m.lastLearning;
    if (score)
        *score = m.lastScore;
}
