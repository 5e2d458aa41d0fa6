// The stand-in vendor extractor and matcher (dpFtrEx.dll, dpMatch.dll),
// through the bindings, on generated prints put into vendor input records
// as the engine makes them.
#include "fingerprint_generator.h"
#include "guarded_call.h"
#include "library_bindings.h"
#include "standin_control.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace
{

using namespace xq;
using namespace xq::standin;

// One seed serves all prints, so a finger and an impression number name the same image in each
// test, and results can be compared between calls.
const uint64_t SEED = 1;
const int LENGTH = 1000; // the features length the engine would ask for

// Builds the vendor input record from the pixels of a cached impression; sh1 picks one of two
// record forms. The caller gets its own vector and may damage it, as the malformed record test
// does.
std::vector<uint8_t> record_of(int finger, int impression, bool sh1 = true)
{
    return make_vendor_record(xq::test::cached_impression(SEED, finger, impression).pixels.data(), sh1);
}

// The numbers start at -1, a value the tests do not expect from a call, so an output that was left
// unwritten stands out from a real 0 or 1.
struct Extracted {
    int32_t imageQuality = -1, featuresQuality = -1, created = -1;
    std::vector<uint8_t> features;
};

// Start values again mark outputs that were not written: -1 for the two flags and 99 for the
// level, where the tests expect 1 or 2.
struct Verified {
    int32_t decision = -1, changed = -1;
    uint32_t level = 99;
    int32_t value2 = 0;
};

// Loads both libraries for each test and opens one context in each. The tests call through the fx
// and mc function tables and use the two control objects to inject results or to read back what a
// call received.
class vendor_matcher_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // The controls are reset before the first library call, so that a forced result, a pending
        // raise or a recorded call from an earlier test cannot leak into this one.
        ASSERT_TRUE(extractorControl.loaded());
        ASSERT_TRUE(matcherControl.loaded());
        extractorControl.reset();
        matcherControl.reset();
        ASSERT_TRUE(LoadDpFtrEx(&fxModule, fx));
        ASSERT_TRUE(LoadDpMatch(&mcModule, mc));
        ASSERT_EQ(fx.FX_init(), 0);
        ASSERT_EQ(mc.MC_init(), 0);
        ASSERT_EQ(fx.FX_createContext(&fxContext), 0);
        ASSERT_EQ(mc.MC_createContext(&mcContext), 0);
    }
    void TearDown() override
    {
        // googletest runs TearDown even when an ASSERT in SetUp has stopped it early. The function
        // pointer therefore tells whether there is a library to shut down. The context is closed
        // before the library is terminated.
        if (fx.FX_closeContext) {
            fx.FX_closeContext(fxContext);
            fx.FX_terminate();
        }
        if (mc.MC_closeContext) {
            mc.MC_closeContext(mcContext);
            mc.MC_terminate();
        }
        // The modules go last, because the pointers in fx and mc lead into them.
        free_library(fxModule);
        free_library(mcModule);
    }

    // Runs one extraction and returns all its outputs unchecked, so it serves failing records too.
    // The buffer is returned at full length whether or not features were created.
    Extracted extract(const std::vector<uint8_t> &record, int purpose = 2, int length = LENGTH)
    {
        Extracted e;
        e.features.assign((size_t)length, 0xEE);
        fx.FX_extractFeatures(fxContext, (int32_t)record.size(), record.data(), purpose, length,
                              e.features.data(), &e.imageQuality, &e.featuresQuality, &e.created);
        return e;
    }
    // For tests that need good features: a failed extraction is reported here, but the test goes
    // on with whatever the buffer holds.
    std::vector<uint8_t> features_of(int finger, int impression)
    {
        Extracted e = extract(record_of(finger, impression));
        EXPECT_EQ(e.created, 1);
        return e.features;
    }
    // The registration is taken by non-const reference because a learning match rewrites it in
    // place. Both lengths come from the vectors, so a test changes a length by resizing its
    // vector.
    Verified verify(std::vector<uint8_t> &registration, const std::vector<uint8_t> &verification,
                    int learning = 0)
    {
        Verified v;
        uint8_t value1[16];
        mc.MC_verifyFeaturesEx(mcContext, (int32_t)registration.size(), registration.data(),
                               (int32_t)verification.size(), verification.data(), learning, &v.changed,
                               value1, &v.level, &v.value2, &v.decision);
        return v;
    }
    struct Generated {
        int32_t created = -1;
        int32_t perSample[4] = {-1, -1, -1, -1};
        std::vector<uint8_t> features;
    };
    // Needs at least four samples. An empty one is passed as a null pointer; the others must hold
    // LENGTH bytes, since that one length is stated for all of them.
    Generated generate(std::vector<std::vector<uint8_t>> &samples)
    {
        Generated g;
        g.features.assign(LENGTH, 0);
        uint8_t *pointers[4];
        for (int i = 0; i < 4; ++i)
            pointers[i] = samples[(size_t)i].empty() ? nullptr : samples[(size_t)i].data();
        mc.MC_generateRegFeatures(mcContext, 0x40000000, 4, LENGTH, pointers, LENGTH, g.features.data(),
                                  g.perSample, &g.created);
        return g;
    }
    // Enrols impressions 0, 1, 2 and again 0 (i % 3 for i = 0..3). Impression 3 stays out, so it
    // can serve as a probe the registration has not seen.
    std::vector<uint8_t> registration_of(int finger)
    {
        std::vector<std::vector<uint8_t>> samples;
        for (int i = 0; i < 4; ++i)
            samples.push_back(features_of(finger, i % 3));
        Generated g = generate(samples);
        EXPECT_EQ(g.created, 1);
        return g.features;
    }

    DpExtractorControl extractorControl;
    DpMatcherControl matcherControl;
    ModuleHandle fxModule = 0, mcModule = 0;
    DpFtrEx fx;
    DpMatch mc;
    uint32_t fxContext = 0, mcContext = 0;
};

// Sixteen guard bytes of 0xCC follow the stated length. With length 300 the buffer has 316 bytes,
// and bytes 300 to 315 must still be 0xCC after the call.
TEST_F(vendor_matcher_test, features_of_a_print_are_created_within_their_length)
{
    for (bool sh1 : {true, false}) {
        SCOPED_TRACE(sh1 ? "SH1" : "SH");
        for (int length : {1000, 300}) {
            SCOPED_TRACE(length);
            std::vector<uint8_t> buffer((size_t)length + 16, 0xCC);
            std::vector<uint8_t> record = record_of(0, 0, sh1);
            int32_t imageQuality = -1, featuresQuality = -1, created = -1;
            fx.FX_extractFeatures(fxContext, (int32_t)record.size(), record.data(), 2, length, buffer.data(),
                                  &imageQuality, &featuresQuality, &created);
            EXPECT_EQ(created, 1);
            EXPECT_EQ(imageQuality, 0);
            EXPECT_EQ(featuresQuality, 0);
            for (int i = length; i < length + 16; ++i)
                ASSERT_EQ(buffer[(size_t)i], 0xCC) << "written past the length at " << i;
        }
    }
}

// Reads the first two bytes as a little-endian word: the upper ten bits are compared with 810, the
// lower six with versions 24 to 27. For example 810 * 64 + 24 = 51864, stored as bytes 0x98 0xCA,
// would read as a template. Both parts must differ here, so either check alone tells the two
// apart.
TEST_F(vendor_matcher_test, a_feature_set_never_reads_as_an_own_template)
{
    for (int finger = 0; finger < 3; ++finger) {
        std::vector<uint8_t> features = features_of(finger, 0);
        int word = features[0] | (features[1] << 8);
        EXPECT_NE(word >> 6, 810);
        int version = word & 0x3F;
        EXPECT_TRUE(version < 24 || version > 27) << version;
    }
}

// Three ways to get no features: an image of one single grey value, a header that contradicts the
// record, and a stated size that is too small.
TEST_F(vendor_matcher_test, a_blank_or_malformed_record_gives_no_features)
{
    std::vector<uint8_t> blank(328 * 356, 255);
    Extracted e = extract(make_vendor_record(blank.data(), true));
    EXPECT_EQ(e.imageQuality, 1);
    EXPECT_EQ(e.created, 0);

    std::vector<uint8_t> record = record_of(0, 0);
    record[378] = 200; // width no longer fits the record
    e = extract(record);
    EXPECT_EQ(e.created, 0);
    EXPECT_NE(e.imageQuality, 0);

    record = record_of(0, 0);
    e.features.assign(LENGTH, 0);
    // The record itself is intact this time; only the size passed with it is cut to 1000 bytes, so
    // the refusal has to come from that argument.
    fx.FX_extractFeatures(fxContext, 1000, record.data(), 2, LENGTH, e.features.data(), &e.imageQuality,
                          &e.featuresQuality, &e.created);
    EXPECT_EQ(e.created, 0);
}

// The first three cases pair different impressions of one finger, the last three pair different
// fingers. The registration side is a plain feature set of a single impression, which the matcher
// accepts just like generated registration features.
TEST_F(vendor_matcher_test, the_same_finger_verifies_and_other_fingers_do_not)
{
    const struct {
        int regFinger, regImpression, verFinger, verImpression;
        int decision;
    } cases[] = {
        {0, 0, 0, 1, 1}, {1, 0, 1, 2, 1}, {2, 1, 2, 0, 1}, {0, 0, 1, 0, 0}, {1, 1, 2, 1, 0}, {2, 0, 0, 2, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(::testing::Message() << c.regFinger << "/" << c.regImpression << " against "
                                          << c.verFinger << "/" << c.verImpression);
        std::vector<uint8_t> registration = features_of(c.regFinger, c.regImpression);
        Verified v = verify(registration, features_of(c.verFinger, c.verImpression));
        EXPECT_EQ(v.decision, c.decision) << "score " << v.value2;
        // The level is checked for matches only; a rejected pair makes no promise about it.
        if (c.decision == 1) {
            EXPECT_EQ(v.level, 2u);
        }
        EXPECT_EQ(v.changed, 0);
    }
}

TEST_F(vendor_matcher_test, registration_features_come_from_four_sets)
{
    std::vector<std::vector<uint8_t>> samples;
    for (int i = 0; i < 4; ++i)
        samples.push_back(features_of(1, i % 3));
    Generated g = generate(samples);
    EXPECT_EQ(g.created, 1);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(g.perSample[i], 0);
    // The control keeps the content of the sample buffers in the order they were passed, so this
    // shows that none was swapped, cut or dropped on the way through the binding.
    EXPECT_EQ(matcherControl.generation_inputs(), samples);
    EXPECT_EQ(matcherControl.generation_sample_length(), LENGTH);

    // Impression 3 was not among the enrolled ones (0, 1, 2, 0), so this match is not a comparison
    // of a print with itself.
    Verified v = verify(g.features, features_of(1, 3));
    EXPECT_EQ(v.decision, 1);
    std::vector<uint8_t> other = g.features;
    EXPECT_EQ(verify(other, features_of(0, 3)).decision, 0);
}

TEST_F(vendor_matcher_test, registration_fails_for_a_missing_or_unreadable_sample)
{
    std::vector<std::vector<uint8_t>> samples;
    for (int i = 0; i < 4; ++i)
        samples.push_back(features_of(1, i % 3));
    samples[1].clear();                            // a nil buffer
    samples[3].assign((size_t)LENGTH, (uint8_t)0); // no set in it
    Generated g = generate(samples);
    EXPECT_EQ(g.created, 0);
    // Each sample has its own result, 0 for a usable set and 1 for a bad one, and a bad sample
    // makes the whole generation fail. The good first sample keeps its 0.
    EXPECT_EQ(g.perSample[0], 0);
    EXPECT_EQ(g.perSample[1], 1);
    EXPECT_EQ(g.perSample[3], 1);
    // A null sample pointer is recorded as an empty vector, which keeps the later samples at their
    // own index.
    EXPECT_TRUE(matcherControl.generation_inputs()[1].empty());
}

// Compares whole buffers before and after, so that both a missing rewrite and an unwanted one show
// up. The order matters: the learned registration from the second verification is the reference
// for the checks after it.
TEST_F(vendor_matcher_test, learning_rewrites_the_registration_in_place)
{
    std::vector<uint8_t> registration = registration_of(2);
    const std::vector<uint8_t> before = registration;
    std::vector<uint8_t> probe = features_of(2, 3);

    Verified v = verify(registration, probe, 0);
    EXPECT_EQ(v.decision, 1);
    EXPECT_EQ(v.changed, 0);
    EXPECT_EQ(registration, before);

    v = verify(registration, probe, 1);
    EXPECT_EQ(v.decision, 1);
    EXPECT_EQ(v.changed, 1);
    EXPECT_NE(registration, before);
    EXPECT_EQ(matcherControl.last_verification().learning, 1);

    // The learned features verify as before, and learning is deterministic.
    std::vector<uint8_t> again = before;
    // Starts from the untouched copy, not from the learned buffer, so that both learning runs have
    // the same input and must end in the same bytes.
    EXPECT_EQ(verify(again, probe, 1).changed, 1);
    EXPECT_EQ(again, registration);
    EXPECT_EQ(verify(registration, probe, 0).decision, 1);

    // No learning without a match.
    std::vector<uint8_t> stranger = registration;
    // Learning is asked for, but the probe is of another finger, so the buffer must stay as it
    // was.
    v = verify(stranger, features_of(0, 1), 1);
    EXPECT_EQ(v.decision, 0);
    EXPECT_EQ(v.changed, 0);
    EXPECT_EQ(stranger, registration);
}

TEST_F(vendor_matcher_test, a_registration_length_other_than_the_features_length_is_accepted)
{
    std::vector<uint8_t> registration = features_of(0, 0);
    std::vector<uint8_t> probe = features_of(0, 1);
    Verified expected = verify(registration, probe);
    std::vector<uint8_t> longer = registration;
    // Appends 264 zero bytes, which makes 1264 in all. The score must equal that of the 1000 byte
    // buffer, so the tail must not count.
    longer.resize(registration.size() + 264, 0);
    Verified v = verify(longer, probe);
    EXPECT_EQ(v.decision, expected.decision);
    EXPECT_EQ(v.value2, expected.value2);
    EXPECT_EQ(matcherControl.last_verification().registrationLength, LENGTH + 264);
}

TEST_F(vendor_matcher_test, the_decision_bar_follows_the_security_level)
{
    std::vector<uint8_t> registration = features_of(1, 0);
    std::vector<uint8_t> probe = features_of(1, 2);
    Verified v = verify(registration, probe);
    // The score feeds the formula below, which takes the bar to rise by 20 for each tenfold
    // stricter level. A score of 120 gives the exponent 40 / 20 + 1 = 3, so the level 0.00001 and
    // a bar of 140, 20 above the score.
    ASSERT_EQ(v.decision, 1);
    // A level whose bar lies above this score (the bar is 80 at 0.01).
    double level = 0.01 / std::pow(10.0, (v.value2 - 80) / 20.0 + 1.0);
    EXPECT_EQ(mc.MC_setSecurityLevel(mcContext, level), 0);
    double recorded = 0;
    EXPECT_TRUE(matcherControl.last_security_level(&recorded));
    // An exact comparison of doubles is right here: the value is only handed through, not computed
    // again.
    EXPECT_EQ(recorded, level);
    Verified strict = verify(registration, probe);
    EXPECT_EQ(strict.decision, 0);
    // The stricter bar turns the decision but not the reported level.
    EXPECT_EQ(strict.level, v.level);
}

TEST_F(vendor_matcher_test, results_can_be_forced)
{
    // The arguments are image quality, features quality and created. A value of -1 lifts the
    // forcing of that result, as the later call with three of them does.
    extractorControl.force(0, 1, 0);
    Extracted e = extract(record_of(0, 0));
    EXPECT_EQ(e.imageQuality, 0);
    EXPECT_EQ(e.featuresQuality, 1);
    EXPECT_EQ(e.created, 0);
    extractorControl.force(-1, -1, -1);
    std::vector<uint8_t> registration = features_of(0, 0);

    // Forces decision and level but leaves the changed flag to the matcher. Fingers 0 and 2 then
    // count as a match, and with learning on this sets the flag.
    matcherControl.force_verification(1, 1, -1);
    Verified v = verify(registration, features_of(2, 0), 1);
    EXPECT_EQ(v.decision, 1);
    EXPECT_EQ(v.level, 1u);
    EXPECT_EQ(v.changed, 1); // a learning match
    // The reverse case: a real match with learning on, whose changed flag is forced to 0.
    matcherControl.force_verification(-1, -1, 0);
    EXPECT_EQ(verify(registration, features_of(0, 1), 1).changed, 0);

    std::vector<std::vector<uint8_t>> samples(4, features_of(0, 0));
    matcherControl.force_created(0);
    EXPECT_EQ(generate(samples).created, 0);
}

// Each lambda wraps one library call in guarded(), which returns false when the call raises. The
// outputs start at -1, so a value still at -1 shows that the raise came before any result was
// written.
TEST_F(vendor_matcher_test, an_injected_raise_is_caught_by_the_callers_guard)
{
    std::vector<uint8_t> record = record_of(0, 0);
    std::vector<uint8_t> features((size_t)LENGTH);
    int32_t imageQuality = -1, featuresQuality = -1, created = -1;
    auto extractOnce = [&] {
        return guarded([&] {
            fx.FX_extractFeatures(fxContext, (int32_t)record.size(), record.data(), 0, LENGTH,
                                  features.data(), &imageQuality, &featuresQuality, &created);
        });
    };
    // The next two calls raise and the third one works; its features are used in the rest of the
    // test.
    extractorControl.raise_next(2);
    EXPECT_FALSE(extractOnce());
    EXPECT_FALSE(extractOnce());
    EXPECT_EQ(created, -1);
    EXPECT_TRUE(extractOnce());
    EXPECT_EQ(created, 1);

    std::vector<uint8_t> registration = features;
    int32_t changed = 0, value2 = 0, decision = -1;
    uint32_t level = 0;
    uint8_t value1[16];
    auto verifyOnce = [&] {
        // Reset for each call, or the 1 from an earlier success would hide that a raising call
        // wrote nothing.
        decision = -1;
        return guarded([&] {
            mc.MC_verifyFeaturesEx(mcContext, LENGTH, registration.data(), LENGTH, features.data(), 0,
                                   &changed, value1, &level, &value2, &decision);
        });
    };
    // Raises on the second verification from here only, so the calls go pass, raise, pass.
    // raise_next_verifications(1) instead hits the very next call.
    matcherControl.raise_on_verification(2);
    EXPECT_TRUE(verifyOnce());
    EXPECT_EQ(decision, 1);
    EXPECT_FALSE(verifyOnce());
    EXPECT_EQ(decision, -1);
    EXPECT_TRUE(verifyOnce());
    matcherControl.raise_next_verifications(1);
    EXPECT_FALSE(verifyOnce());
    EXPECT_TRUE(verifyOnce());

    uint8_t *samples[4] = {features.data(), features.data(), features.data(), features.data()};
    std::vector<uint8_t> out((size_t)LENGTH);
    int32_t perSample[4];
    // The extraction above left 1 in this variable, so it is set back before it can tell anything
    // about the generation.
    created = -1;
    auto generateOnce = [&] {
        return guarded([&] {
            mc.MC_generateRegFeatures(mcContext, 0, 4, LENGTH, samples, LENGTH, out.data(), perSample,
                                      &created);
        });
    };
    matcherControl.raise_next_generations(1);
    EXPECT_FALSE(generateOnce());
    EXPECT_EQ(created, -1);
    EXPECT_TRUE(generateOnce());
    EXPECT_EQ(created, 1);
}

TEST_F(vendor_matcher_test, the_last_record_and_the_purposes_are_kept_for_tests)
{
    // The two calls differ in record form, finger, purpose and length, so a value kept from the
    // wrong call would be noticed.
    std::vector<uint8_t> first = record_of(0, 0, false), second = record_of(1, 0, true);
    extract(first, 0, 700);
    extract(second, 2, 800);
    EXPECT_EQ(extractorControl.last_record(), second);
    EXPECT_EQ(extractorControl.last_length(), 800);
    EXPECT_EQ(extractorControl.purposes(), (std::vector<int>{0, 2}));
    EXPECT_EQ(extractorControl.call_count("FX_extractFeatures"), 2);

    TDeviceRec device{};
    device.SensorKind = 700;
    EXPECT_FALSE(extractorControl.installed_device(nullptr));
    EXPECT_EQ(fx.FX_installImgPreProcess(fxContext, &device), 0);
    TDeviceRec installed{};
    EXPECT_TRUE(extractorControl.installed_device(&installed));
    EXPECT_EQ(installed.SensorKind, 700);
}

TEST_F(vendor_matcher_test, init_and_context_failures_can_be_injected)
{
    // The failures are set after SetUp, so the fixture's own init and context calls have already
    // succeeded and TearDown has real contexts to close.
    extractorControl.set_init_result(1);
    matcherControl.set_create_context_result(2);
    EXPECT_EQ(fx.FX_init(), 1);
    // Starts at 5 so that the 0 expected below must have been written by the failing call.
    uint32_t context = 5;
    EXPECT_EQ(mc.MC_createContext(&context), 2);
    EXPECT_EQ(context, 0u);
}

TEST_F(vendor_matcher_test, calls_from_two_threads_give_the_results_of_one)
{
    const std::vector<uint8_t> records[2] = {record_of(0, 0), record_of(0, 1)};
    // The reference results are made on this thread before the others start. Both threads then
    // share the fixture's two contexts.
    Extracted alone[2] = {extract(records[0]), extract(records[1])};
    std::vector<uint8_t> registration = alone[0].features;
    Verified expected = verify(registration, alone[1].features);

    bool same[2] = {true, true};
    auto work = [&](int t) {
        for (int round = 0; round < 3; ++round) {
            // This buffer starts as zeros while extract() fills its own with 0xEE, so the
            // comparison below holds only if the extractor sets each byte of the length.
            std::vector<uint8_t> features((size_t)LENGTH);
            int32_t iq, fq, created;
            fx.FX_extractFeatures(fxContext, (int32_t)records[t].size(), records[t].data(), 2, LENGTH,
                                  features.data(), &iq, &fq, &created);
            // The matcher gets a writable registration pointer, so each round works on its own
            // copy.
            std::vector<uint8_t> reg = alone[0].features;
            int32_t changed, value2, decision;
            uint32_t level;
            uint8_t value1[16];
            mc.MC_verifyFeaturesEx(mcContext, LENGTH, reg.data(), LENGTH, alone[1].features.data(), 0,
                                   &changed, value1, &level, &value2, &decision);
            // Each thread writes only its own element of same, which needs no lock; the elements
            // are read after both joins.
            same[t] = same[t] && features == alone[t].features && value2 == expected.value2;
        }
    };
    std::thread first(work, 0), second(work, 1);
    first.join();
    second.join();
    EXPECT_TRUE(same[0]);
    EXPECT_TRUE(same[1]);
}

} // namespace
