// One-to-one verification through the engine, on templates made from
// generated impressions and the stand-in vendor matcher behind a started
// engine: the own stage's bar and score, the vendor stage against the match
// security, learning and the rebuilt registration, own-only and bare
// templates, templates without block rows, the older body, the file and
// text forms with their write-back, and calls without a reader manager.
#include "xqfpeng.h"

#include "control_template.h"
#include "engine_error.h"
#include "platform/file_io.h"
#include "uru_manager.h"

#include "../readers/reader_test_support.h"
#include "engine_matching_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

// The tests' view of the engine's algorithm context.
struct TXQFPEngProbe {
    // Reads one parameter of the engine's own algorithm context, so a test can see what a
    // verification left behind. The -1 remains if alg_get_param writes nothing.
    static int32_t Param(TXQFPEng &e, int code)
    {
        // The context belongs to the engine, so the engine's lock is held for as long as it is
        // read.
        std::lock_guard<std::recursive_mutex> held(e.FEngineLock);
        int32_t value = -1;
        alg_get_param(code, &value, e.FAlgContext);
        return value;
    }
    // Writes a parameter straight into the engine's context, under the same lock as Param, to
    // start a verification from a state that an earlier call might have left.
    static void SetParam(TXQFPEng &e, int code, int32_t value)
    {
        std::lock_guard<std::recursive_mutex> held(e.FEngineLock);
        alg_set_param(code, value, e.FAlgContext);
    }
};

namespace
{

using namespace xq;
using namespace xq::test;
using Probe = TXQFPEngProbe;
namespace fs = std::filesystem;

// The learned registration features as the stand-in matcher leaves them:
// its learn count (byte 3) raised by one.
Bytes learned(Bytes features, int times = 1)
{
    // The features come in by value, so the bank's copy keeps its count. At least four bytes are
    // needed, and the cast wraps the count at 256: 255 raised by one gives 0.
    features[3] = static_cast<uint8_t>(features[3] + times);
    return features;
}

EngineValue value(const Bytes &bytes)
{
    return EngineValue::from_bytes(bytes);
}

// Runs each test on a started engine and the bank's templates. A full template is masked_block of
// an own part and a vendor block; the bank also holds both halves separately, so a test can choose
// which stages have something to compare and can build the expected bytes itself.
class engine_verification_test : public xq::test::EngineMatchingTest
{
  protected:
    void SetUp() override
    {
        // The base is set up before the engine is started on the bank. A fatal assertion inside
        // start_on_bank would only leave that helper, so the wrapper is what stops SetUp as well.
        EngineMatchingTest::SetUp();
        ASSERT_NO_FATAL_FAILURE(start_on_bank());
    }

    // VerFinger on copies; reg receives what the engine gives back.
    struct Outcome {
        bool result = false;
        bool changed = false;
        int32_t verScore = -1;
        EngineValue reg;
        int vendorCalls = 0;
    };
    // Makes one verification and gathers all it leaves behind. VerFinger may replace the
    // registration it is given, so it works on out.reg and the caller's bytes stay as the
    // reference to compare with.
    Outcome verify(const Bytes &reg, const Bytes &ver, bool learning = false)
    {
        Outcome out;
        out.reg = value(reg);
        // vendor_calls() is a running count, so the calls of this verification are the difference
        // between before and after.
        const int calls = vendor_calls();
        out.result = engine->VerFinger(out.reg, value(ver), learning, out.changed);
        // The engine keeps only the score of the latest verification, so it is read before
        // anything else is verified.
        out.verScore = engine->GetVerScore();
        out.vendorCalls = vendor_calls() - calls;
        return out;
    }
    static void write(const std::string &file, const Bytes &bytes)
    {
        ASSERT_TRUE(write_whole_file(file, bytes.data(), bytes.size()));
    }
    // Uses EXPECT where write uses ASSERT, because a fatal gtest assertion can only stand in a
    // function returning void. A failed read marks the test as failed and hands back whatever
    // bytes there are.
    static Bytes read(const std::string &file)
    {
        Bytes bytes;
        EXPECT_TRUE(read_whole_file(file, &bytes));
        return bytes;
    }
};

// Every registration is held against a capture of every finger, so the diagonal f == g must be
// accepted by the own stage and all other pairs refused by both stages.
TEST_F(engine_verification_test, the_same_finger_verifies_and_another_does_not)
{
    for (int f = 0; f < BANK_FINGERS; ++f)
        for (int g = 0; g < BANK_FINGERS; ++g) {
            SCOPED_TRACE("registration " + std::to_string(f) + ", capture " + std::to_string(g));
            const Bytes &capture = finger(g).captures[static_cast<size_t>((f + g) % BANK_CAPTURES)];
            // The expected score is worked out from the own parts outside the engine. VerScore is
            // this value divided by ten with the remainder dropped.
            const int32_t own = library_score(finger(f).registrationOwn, finger(g).captureOwn[(f + g) % 2]);
            Outcome o = verify(finger(f).registration, capture);
            EXPECT_EQ(o.result, f == g);
            EXPECT_FALSE(o.changed);
            EXPECT_EQ(o.reg, value(finger(f).registration));
            // An own acceptance needs no vendor stage; a refusal asks it.
            EXPECT_EQ(o.verScore, own / 10);
            EXPECT_EQ(o.vendorCalls, f == g ? 0 : 1);
        }
}

// The own stage accepts when the score is at least threshold times ten. With a score of 230,
// threshold 23 asks for 230 and accepts, while threshold 24 asks for 240 and refuses; VerScore is
// 23 both times.
TEST_F(engine_verification_test, exactly_threshold_times_ten_is_accepted_and_one_more_is_not)
{
    // Only a multiple of ten can meet the bar exactly. The limits 100 and 990 keep the threshold
    // between 10 and 99, so that one above it is at most 100.
    const ScoredCapture c =
        find_capture_scoring([](int32_t s) { return s % 10 == 0 && s >= 100 && s <= 990; });
    // A negative finger means that no capture in the search had a fitting score.
    ASSERT_GE(c.finger, 0);
    const Bytes capture = masked_block(c.own, finger(c.finger).captureVendor[0]);
    // The vendor verdict is forced to a refusal, so a pair that misses the own bar cannot be
    // rescued by the second stage and the result shows the own comparison alone.
    standins.mc.force_verification(0, 0, 0);
    struct Case {
        const char *label;
        Bytes reg, ver;
        int32_t threshold;
        bool accepted;
        int vendorCalls;
    };
    const Case cases[] = {
        {"both stages, at the bar", finger(c.finger).registration, capture, c.score / 10, true, 0},
        {"both stages, one above", finger(c.finger).registration, capture, c.score / 10 + 1, false, 1},
        {"own parts alone, at the bar", finger(c.finger).registrationOwn, c.own, c.score / 10, true, 0},
        {"own parts alone, one above", finger(c.finger).registrationOwn, c.own, c.score / 10 + 1, false, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.label);
        engine->SetThreshold(k.threshold);
        Outcome o = verify(k.reg, k.ver);
        EXPECT_EQ(o.result, k.accepted);
        EXPECT_EQ(o.verScore, c.score / 10);
        EXPECT_FALSE(o.changed);
        // The vendor is asked once only where the own stage refused and both templates carry a
        // vendor block. Own parts alone end with the own refusal.
        EXPECT_EQ(o.vendorCalls, k.vendorCalls);
    }
}

TEST_F(engine_verification_test, an_own_score_of_95_is_refused_at_threshold_10_with_ver_score_9)
{
    // At threshold 10 the bar is 100, so 95 is refused. VerScore is 95 / 10 = 9; rounding up would
    // show 10, the threshold itself, for a refused pair.
    const ScoredCapture c = find_capture_scoring([](int32_t s) { return s == 95; });
    ASSERT_GE(c.finger, 0);
    // The case rests on the threshold a started engine has without SetThreshold, so that value is
    // checked first.
    ASSERT_EQ(engine->Threshold(), 10);
    Outcome o = verify(finger(c.finger).registrationOwn, c.own);
    EXPECT_FALSE(o.result);
    EXPECT_EQ(o.verScore, 9);
    EXPECT_EQ(o.vendorCalls, 0);
}

TEST_F(engine_verification_test, the_vendor_level_is_held_against_the_match_security)
{
    // Another finger's capture: the own stage refuses, the forced verdict
    // decides.
    const Bytes &reg = finger(0).registration;
    const Bytes &ver = finger(1).captures[0];
    // A refusal by the vendor leaves the own score in VerScore, so this is the value expected for
    // each refused case.
    const int32_t own = library_score(finger(0).registrationOwn, finger(1).captureOwn[0]) / 10;
    struct Case {
        int decision, level, security;
        bool accepted;
    };
    // Accepted means a decision of exactly 1 and a level not below the security. Level 1 passes
    // security 1 but not 2, and level 0 passes security 0. Decisions 0 and 2 are refused even with
    // level 2 at security 0.
    const Case cases[] = {{1, 1, 2, false}, {1, 1, 1, true},  {1, 2, 2, true},  {1, 0, 0, true},
                          {1, 0, 1, false}, {0, 2, 0, false}, {2, 2, 0, false}, {1, 3, 2, true}};
    for (const Case &k : cases) {
        SCOPED_TRACE("decision " + std::to_string(k.decision) + ", level " + std::to_string(k.level) +
                     ", security " + std::to_string(k.security));
        engine->SetOneToOnePara(0, k.security);
        standins.mc.force_verification(k.decision, k.level, 0);
        Outcome o = verify(reg, ver);
        EXPECT_EQ(o.result, k.accepted);
        // A vendor acceptance sets VerScore to 10. This does not follow the threshold: the tests
        // that raise it to 100 get 10 as well.
        EXPECT_EQ(o.verScore, k.accepted ? 10 : own);
        EXPECT_EQ(o.vendorCalls, 1);
        EXPECT_FALSE(o.changed);
    }
}

TEST_F(engine_verification_test, the_vendor_stage_is_given_the_feature_length_and_the_learning_flag)
{
    engine->SetThreshold(100);                // the own stage refuses every pair
    standins.mc.force_verification(1, 2, -1); // accepted, learning as asked
    for (bool learning : {false, true}) {
        SCOPED_TRACE(learning);
        Outcome o = verify(finger(2).registration, finger(2).captures[1], learning);
        EXPECT_TRUE(o.result);
        EXPECT_EQ(o.verScore, 10);
        const standin::DpMatcherControl::LastVerification last = standins.mc.last_verification();
        EXPECT_EQ(last.registrationLength, BANK_FEATURES_LEN);
        EXPECT_EQ(last.verificationLength, BANK_FEATURES_LEN);
        EXPECT_EQ(last.learning, learning ? 1 : 0);
    }
}

// With learning on, an accepted vendor match changes the registration. The engine takes the
// features the matcher altered, joins them to the untouched own part and masks the block again.
TEST_F(engine_verification_test, a_learned_registration_is_the_own_part_and_the_masked_learned_block)
{
    // The bar becomes 100 * 10 = 1000, which the own scores here do not reach, so even the same
    // finger goes on to the vendor stage, the only one that learns.
    engine->SetThreshold(100);
    const BankFinger &f = finger(3);
    Outcome o = verify(f.registration, f.captures[0], true);
    ASSERT_TRUE(o.result);
    EXPECT_TRUE(o.changed);
    EXPECT_EQ(o.verScore, 10);
    ASSERT_TRUE(o.reg.is_bytes());
    EXPECT_EQ(*o.reg.bytes(), masked_block(f.registrationOwn, learned(f.registrationVendor)));

    // The rebuilt template verifies again and learns on.
    Outcome again = verify(*o.reg.bytes(), f.captures[1], true);
    EXPECT_TRUE(again.result);
    // The count is two above the bank's, once for each accepted verification. That works only if
    // the rebuilt block can be split and unmasked again like the first one.
    EXPECT_EQ(*again.reg.bytes(), masked_block(f.registrationOwn, learned(f.registrationVendor, 2)));

    // An own acceptance asks no vendor and learns nothing.
    engine->SetThreshold(10);
    Outcome own = verify(f.registration, f.captures[0], true);
    EXPECT_TRUE(own.result);
    EXPECT_FALSE(own.changed);
    EXPECT_EQ(own.reg, value(f.registration));
    EXPECT_EQ(own.vendorCalls, 0);
}

TEST_F(engine_verification_test,
       without_learning_the_registration_is_rebuilt_only_when_the_vendor_reports_a_change)
{
    engine->SetThreshold(100);
    const BankFinger &f = finger(4);
    Outcome plain = verify(f.registration, f.captures[0], false);
    EXPECT_TRUE(plain.result);
    EXPECT_FALSE(plain.changed);
    EXPECT_EQ(plain.reg, value(f.registration));

    // The -1 values leave decision and level to the matcher; only the report of a change is
    // forced.
    standins.mc.force_verification(-1, -1, 1);
    Outcome reported = verify(f.registration, f.captures[0], false);
    EXPECT_TRUE(reported.result);
    // Learning was off in this call, so it is the matcher's report that causes the rebuild, not
    // the flag the caller passed.
    EXPECT_TRUE(reported.changed);
    EXPECT_EQ(*reported.reg.bytes(), masked_block(f.registrationOwn, learned(f.registrationVendor)));

    // A change reported without an acceptance rebuilds nothing.
    standins.mc.force_verification(0, 2, 1);
    Outcome refused = verify(f.registration, f.captures[0], true);
    EXPECT_FALSE(refused.result);
    EXPECT_FALSE(refused.changed);
    EXPECT_EQ(refused.reg, value(f.registration));
}

TEST_F(engine_verification_test, a_feature_length_grown_since_the_templates_were_made_reads_zeros_behind_them)
{
    standins.dp.set_features_len(1, 1264);
    // The new length has to reach the manager before the verification. The assertion below makes
    // sure that MaxFeaturesLen holds it once this call is done.
    engine->SetOneToOnePara(0, 1);
    ASSERT_EQ(engine->Manager()->MaxFeaturesLen.load(), 1264);
    engine->SetThreshold(100);
    const BankFinger &f = finger(0);
    Outcome o = verify(f.registration, f.captures[0], true);
    ASSERT_TRUE(o.result);
    EXPECT_TRUE(o.changed);
    const standin::DpMatcherControl::LastVerification last = standins.mc.last_verification();
    EXPECT_EQ(last.registrationLength, 1264);
    EXPECT_EQ(last.verificationLength, 1264);
    // The block is rebuilt at the length of now.
    Bytes features = learned(f.registrationVendor);
    // The bank's block is shorter than 1264 bytes, so the rest of the expected block is zeros,
    // both as read by the matcher and as written back.
    features.resize(1264, 0);
    EXPECT_EQ(*o.reg.bytes(), masked_block(f.registrationOwn, features));
}

// Each stage runs only when both templates have its part. Without a pair of own parts the score
// starts at 0, and without a pair of vendor blocks no call is made. A bare registration with an
// own-only capture therefore shares nothing: refused, score 0, no vendor call.
TEST_F(engine_verification_test, own_only_and_bare_templates)
{
    engine->SetThreshold(100); // own stages refuse, so the vendor stage decides where it runs
    const BankFinger &f = finger(1);
    const int32_t own = library_score(f.registrationOwn, f.captureOwn[0]) / 10;
    struct Case {
        const char *label;
        Bytes reg, ver;
        bool accepted;
        int32_t verScore;
        int vendorCalls;
    };
    const Case cases[] = {
        {"own-only registration", f.registrationOwn, f.captures[0], false, own, 0},
        {"own-only capture", f.registration, f.captureOwn[0], false, own, 0},
        {"both own-only", f.registrationOwn, f.captureOwn[0], false, own, 0},
        {"both bare", f.registrationVendor, f.captureVendor[0], true, 10, 1},
        {"both bare, another finger", f.registrationVendor, finger(2).captureVendor[0], false, 0, 1},
        {"bare capture", f.registration, f.captureVendor[0], true, 10, 1},
        {"bare registration", f.registrationVendor, f.captures[0], true, 10, 1},
        {"bare registration, own-only capture", f.registrationVendor, f.captureOwn[0], false, 0, 0},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.label);
        Outcome o = verify(k.reg, k.ver);
        EXPECT_EQ(o.result, k.accepted);
        EXPECT_EQ(o.verScore, k.verScore);
        EXPECT_EQ(o.vendorCalls, k.vendorCalls);
        EXPECT_FALSE(o.changed);
        // Learning is off and the matcher reports no change, so the registration comes back byte
        // for byte, whichever parts it had.
        EXPECT_EQ(o.reg, value(k.reg));
    }
}

TEST_F(engine_verification_test, a_learned_bare_registration_stays_bare)
{
    const BankFinger &f = finger(3);
    Outcome o = verify(f.registrationVendor, f.captureVendor[1], true);
    ASSERT_TRUE(o.result);
    EXPECT_TRUE(o.changed);
    // Without an own part there is nothing to join the features to, so they are returned as they
    // are, without the masking a full template gets.
    EXPECT_EQ(*o.reg.bytes(), learned(f.registrationVendor));
}

TEST_F(engine_verification_test, templates_without_block_rows_match_at_level_1_and_the_level_goes_back_to_0)
{
    // A pair whose score differs between the two levels, so the level used
    // shows in VerScore.
    for (int f = 0; f < BANK_FINGERS; ++f) {
        // This registration has no block rows while the capture keeps its own; one side without
        // them is enough to make the engine match at level 1.
        const Bytes regOwn = repack(finger(f).registrationOwn, 1, false, 26);
        const Bytes &verOwn = finger(f).captureOwn[0];
        const int32_t atLevel1 = library_score(regOwn, verOwn);
        // The comparison score comes from a context of its own whose match level is not touched,
        // so the engine's context is left out of the search for a fitting pair.
        AlgContext *ctx = alg_context_create();
        // The unpacked templates are temporaries that live until the end of this full expression,
        // so the raw pointers stay valid for the whole match.
        const int32_t atLevel0 =
            MatchAlgTemplates(unpack_template(regOwn).get(), unpack_template(verOwn).get(), ctx);
        alg_context_free(ctx);
        // Scores that agree after the division cannot tell the levels apart: 234 and 238 both show
        // as 23. Such a finger is skipped.
        if (atLevel1 / 10 == atLevel0 / 10)
            continue;
        SCOPED_TRACE("finger " + std::to_string(f));
        const Bytes verWithout = repack(verOwn, 0, false, 26);
        struct Case {
            const char *label;
            Bytes regOwn, verOwn, reg, ver;
        };
        // Each case holds the two own parts, from which the expected score is computed, beside the
        // full templates given to the engine.
        const Case cases[] = {
            {"registration without rows", regOwn, verOwn, masked_block(regOwn, finger(f).registrationVendor),
             finger(f).captures[0]},
            {"capture without rows", finger(f).registrationOwn, verWithout, finger(f).registration,
             masked_block(verWithout, finger(f).captureVendor[0])},
        };
        for (const Case &k : cases) {
            SCOPED_TRACE(k.label);
            Outcome o = verify(k.reg, k.ver);
            EXPECT_TRUE(o.result);
            EXPECT_EQ(o.verScore, library_score(k.regOwn, k.verOwn) / 10);
            // The level is kept in the engine's shared context, so a 1 left behind would change
            // the scores of later matches of templates that do have rows.
            EXPECT_EQ(Probe::Param(*engine, ALG_PARAM_MATCH_LEVEL), 0);
        }
        EXPECT_EQ(verify(regOwn, verOwn).verScore, atLevel1 / 10);
        // Templates with rows leave the level at 0 too, whatever it was.
        Probe::SetParam(*engine, ALG_PARAM_MATCH_LEVEL, 2);
        EXPECT_TRUE(verify(finger(f).registration, finger(f).captures[0]).result);
        EXPECT_EQ(Probe::Param(*engine, ALG_PARAM_MATCH_LEVEL), 0);
        EXPECT_EQ(Probe::Param(*engine, ALG_PARAM_SEARCH_MODE), 0);
        // One finger that tells the levels apart is enough. If the loop runs out without one, the
        // test fails below, as it would have checked nothing.
        return;
    }
    FAIL() << "no pair scores differently at the two match levels";
}

TEST_F(engine_verification_test, registrations_of_the_older_body_verify_like_any_other)
{
    for (int version : {24, 25}) {
        // Steps by two because f + 1 serves as the other finger below, which needs an even number
        // of fingers in the bank.
        for (int f = 0; f < BANK_FINGERS; f += 2) {
            SCOPED_TRACE("version " + std::to_string(version) + ", finger " + std::to_string(f));
            const Bytes older = older_body(finger(f).registrationOwn, version);
            ASSERT_FALSE(older.empty());
            // Makes sure the conversion gave the version asked for; otherwise the test could pass
            // on a body of the present version.
            ASSERT_EQ(PackedTemplateVersion(older.data(), older.size()), version);
            const Bytes &capture = finger(f).captures[1];
            Outcome o = verify(masked_block(older, finger(f).registrationVendor), capture);
            EXPECT_TRUE(o.result);
            // The expected score is computed from the older body itself, since its score need not
            // equal that of the template it was made from.
            EXPECT_EQ(o.verScore, library_score(older, finger(f).captureOwn[1]) / 10);
            EXPECT_EQ(o.vendorCalls, 0);
            // Another finger's capture is refused by both stages.
            EXPECT_FALSE(
                verify(masked_block(older, finger(f).registrationVendor), finger(f + 1).captures[1]).result);
        }
    }
}

// The file forms verify what they read and write the registration file only when the match changed
// it. The first three calls are settled without learning, so the file must still hold the bank's
// bytes although learning is asked for.
TEST_F(engine_verification_test, the_file_forms_verify_and_write_a_learned_registration_back)
{
    const BankFinger &f = finger(2);
    const std::string reg = path("reg.tpl"), ver = path("ver.tpl"), other = path("other.tpl");
    write(reg, f.registration);
    write(ver, f.captures[0]);
    write(other, finger(3).captures[0]);
    // Starts as true so that the false below shows that the call clears the flag itself.
    bool changed = true;
    EXPECT_TRUE(engine->VerRegFingerFile(reg, value(f.captures[0]), true, changed));
    EXPECT_FALSE(changed);
    EXPECT_TRUE(engine->VerFingerFromFile(reg, ver, true, changed));
    EXPECT_FALSE(engine->VerFingerFromFile(reg, other, true, changed));
    EXPECT_EQ(read(reg), f.registration);

    engine->SetThreshold(100);
    struct Case {
        const char *label;
        std::function<bool(bool &)> call;
    };
    const Case cases[] = {
        {"VerRegFingerFile",
         [&](bool &c) { return engine->VerRegFingerFile(reg, value(f.captures[0]), true, c); }},
        {"VerFingerFromFile", [&](bool &c) { return engine->VerFingerFromFile(reg, ver, true, c); }},
    };
    // Runs on across the cases, because both calls learn into the same file: the first leaves the
    // count one above the bank's, the second starts from that and leaves it two above.
    int times = 0;
    for (const Case &k : cases) {
        SCOPED_TRACE(k.label);
        changed = false;
        EXPECT_TRUE(k.call(changed));
        EXPECT_TRUE(changed);
        EXPECT_EQ(read(reg), masked_block(f.registrationOwn, learned(f.registrationVendor, ++times)));
        // Learning goes into the registration alone; the capture file is only read.
        EXPECT_EQ(read(ver), f.captures[0]);
    }
}

TEST_F(engine_verification_test, a_missing_file_gives_false_and_creates_nothing)
{
    const BankFinger &f = finger(0);
    const std::string reg = path("reg.tpl"), missing = path("missing.tpl");
    write(reg, f.registration);
    bool changed = false;
    EXPECT_FALSE(engine->VerRegFingerFile(missing, value(f.captures[0]), true, changed));
    EXPECT_FALSE(engine->VerFingerFromFile(missing, reg, true, changed));
    EXPECT_FALSE(engine->VerFingerFromFile(reg, missing, true, changed));
    EXPECT_FALSE(changed);
    // Learning is on in all three calls, so a write-back made without a successful read would show
    // here as a new file.
    EXPECT_FALSE(file_exists(missing));
    EXPECT_EQ(read(reg), f.registration);
    // A file that holds no template is refused the same way.
    write(path("empty.tpl"), {});
    EXPECT_FALSE(engine->VerRegFingerFile(path("empty.tpl"), value(f.captures[0]), true, changed));
}

TEST_F(engine_verification_test, a_failed_write_back_leaves_the_registration_file_as_it_was)
{
    const BankFinger &f = finger(1);
    const std::string reg = path("reg.tpl"), ver = path("ver.tpl");
    write(reg, f.registration);
    write(ver, f.captures[1]);
    // The write-back goes through a temporary file beside the target
    // (platform/file_io.h); a folder in its place makes it fail.
    ASSERT_TRUE(fs::create_directory(reg + ".tmp~"));
    engine->SetThreshold(100);
    bool changed = false;
    // The result and the changed flag tell of the match alone. Both stay true when the learned
    // registration could not be stored, and the file keeps its old bytes.
    EXPECT_TRUE(engine->VerRegFingerFile(reg, value(f.captures[1]), true, changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(read(reg), f.registration);
    changed = false;
    EXPECT_TRUE(engine->VerFingerFromFile(reg, ver, true, changed));
    EXPECT_TRUE(changed);
    EXPECT_EQ(read(reg), f.registration);
}

// The text form takes the registration by reference and replaces the text only when the match
// changed the template, so an own acceptance and a refusal both leave the string as it was.
TEST_F(engine_verification_test, the_text_form_verifies_and_writes_a_learned_registration_back)
{
    const BankFinger &f = finger(4);
    const std::string original = EncodeTemplate1(value(f.registration));
    const std::string capture = EncodeTemplate1(value(f.captures[1]));
    std::string reg = original;
    bool changed = true;
    EXPECT_TRUE(engine->VerFingerFromStr(reg, capture, true, changed));
    EXPECT_FALSE(changed);
    EXPECT_EQ(reg, original);
    EXPECT_FALSE(engine->VerFingerFromStr(reg, EncodeTemplate1(value(finger(5).captures[1])), true, changed));
    EXPECT_EQ(reg, original);

    engine->SetThreshold(100);
    EXPECT_TRUE(engine->VerFingerFromStr(reg, capture, true, changed));
    EXPECT_TRUE(changed);
    // Compares the decoded bytes with the expected template. The decoded value is a temporary, so
    // its bytes are used within this one expression.
    EXPECT_EQ(*DecodeTemplate1(reg).bytes(), masked_block(f.registrationOwn, learned(f.registrationVendor)));
}

TEST_F(engine_verification_test, texts_that_do_not_decode_give_false_and_stay_as_they_were)
{
    const BankFinger &f = finger(4);
    const std::string capture = EncodeTemplate1(value(f.captures[0]));
    struct Case {
        const char *label;
        std::string reg, ver;
        bool changed; // its value on entry is true
    };
    // The changed flag shows how far a call came. A text that does not decode ends it before the
    // flag is touched, so true remains; an empty text decodes to an empty byte array, and the
    // verification that follows clears the flag.
    const Case cases[] = {
        {"a registration of five characters", "abcde", capture, true},
        {"a capture of five characters", EncodeTemplate1(value(f.registration)), "abcde", true},
        // Decoded (no bytes, so no part): verified, and refused.
        {"an empty registration", "", capture, false},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.label);
        std::string reg = k.reg;
        bool changed = true;
        EXPECT_FALSE(engine->VerFingerFromStr(reg, k.ver, true, changed));
        EXPECT_EQ(reg, k.reg);
        EXPECT_EQ(changed, k.changed);
    }
}

// The own stage stores its score before the vendor is called, so the score outlives the error.
// Captures of another finger are used because an own acceptance would not reach the matcher at
// all.
TEST_F(engine_verification_test, a_vendor_matcher_that_raises_is_an_error_that_keeps_the_own_score)
{
    const Bytes &reg = finger(0).registration;
    const Bytes &ver = finger(3).captures[0];
    const int32_t own = library_score(finger(0).registrationOwn, finger(3).captureOwn[0]) / 10;
    standins.mc.raise_next_verifications(1);
    EngineValue regValue = value(reg);
    bool changed = true;
    EXPECT_THROW(engine->VerFinger(regValue, value(ver), true, changed), EngineError);
    EXPECT_EQ(engine->GetVerScore(), own);
    EXPECT_EQ(regValue, value(reg));

    // One raise was armed and the call above used it up, so it is armed again for the file form.
    standins.mc.raise_next_verifications(1);
    const std::string regFile = path("reg.tpl");
    write(regFile, reg);
    // The file form answers false where VerFinger throws, and writes nothing.
    EXPECT_FALSE(engine->VerRegFingerFile(regFile, value(ver), true, changed));
    EXPECT_EQ(read(regFile), reg);
    // The next call reaches the matcher again.
    EXPECT_FALSE(engine->VerFinger(regValue, value(ver), true, changed));
}

TEST_F(engine_verification_test, a_template_that_is_no_array_is_an_error)
{
    EngineValue reg = value(finger(0).registration);
    bool changed = false;
    EXPECT_THROW(engine->VerFinger(reg, EngineValue::null(), false, changed), EngineError);
    EngineValue empty;
    EXPECT_THROW(engine->VerFinger(empty, value(finger(0).captures[0]), false, changed), EngineError);
    // An Int32s value counts as an array for is_array(), yet it is refused as well: a template has
    // to be a byte array.
    EngineValue ints = EngineValue::from_int32s({1, 2, 3});
    EXPECT_THROW(engine->VerFinger(ints, value(finger(0).captures[0]), false, changed), EngineError);
}

TEST_F(engine_verification_test, libraries_that_are_not_ready_leave_only_the_own_stage)
{
    engine->Close();
    standins.reset();
    standins.mc.set_init_result(1);
    engine = std::make_shared<TXQFPEng>();
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_LIBRARIES_NOT_READY);
    const int32_t featuresLen = engine->Manager()->MaxFeaturesLen.load();
    bool changed = false;
    // Split with the feature length of the manager as it is.
    EngineValue reg = value(finger(2).registration);
    // The own stage needs no vendor library, so the same finger is still accepted at the threshold
    // a new engine starts with.
    EXPECT_TRUE(engine->VerFinger(reg, value(finger(2).captures[0]), true, changed));
    EXPECT_EQ(featuresLen, engine->Manager()->MaxFeaturesLen.load());
    // A refusal would need the vendor matcher, which is not there.
    EXPECT_THROW(engine->VerFinger(reg, value(finger(3).captures[0]), true, changed), EngineError);
    EXPECT_EQ(standins.mc.call_count("MC_verifyFeaturesEx"), 0);
    std::string text = EncodeTemplate1(reg);
    // The text form turns the same error into false, so its caller cannot tell it from a refusal.
    EXPECT_FALSE(
        engine->VerFingerFromStr(text, EncodeTemplate1(value(finger(3).captures[0])), true, changed));
}

TEST_F(engine_verification_test, without_a_reader_manager_verification_raises_and_the_forms_give_false)
{
    const BankFinger &f = finger(0);
    const std::string reg = path("reg.tpl"), ver = path("ver.tpl");
    write(reg, f.registration);
    write(ver, f.captures[0]);
    // Two engines without a manager: one that has not been started and one that was started and
    // ended. Both must behave alike.
    auto fresh = std::make_shared<TXQFPEng>();
    auto ended = std::make_shared<TXQFPEng>();
    ASSERT_EQ(ended->InitEngine(), TURUManager::OPEN_OK);
    ended->EndEngine();
    for (TXQFPEng *e : {fresh.get(), ended.get()}) {
        SCOPED_TRACE(e == fresh.get() ? "before InitEngine" : "after EndEngine");
        EngineValue regValue = value(f.registration);
        bool changed = false;
        // Own parts alone would need no vendor, but splitting needs the
        // manager's feature length.
        EngineValue own = value(f.registrationOwn);
        EXPECT_THROW(e->VerFinger(own, value(f.captureOwn[0]), false, changed), EngineError);
        EXPECT_THROW(e->VerFinger(regValue, value(f.captures[0]), false, changed), EngineError);
        EXPECT_EQ(regValue, value(f.registration));
        EXPECT_FALSE(e->VerRegFingerFile(reg, value(f.captures[0]), false, changed));
        EXPECT_FALSE(e->VerFingerFromFile(reg, ver, false, changed));
        std::string text = EncodeTemplate1(regValue);
        const std::string before = text;
        EXPECT_FALSE(e->VerFingerFromStr(text, EncodeTemplate1(value(f.captures[0])), false, changed));
        EXPECT_EQ(text, before);
        // The error comes before the own stage, so no score has been set and the value is still 0.
        EXPECT_EQ(e->GetVerScore(), 0);
    }
    EXPECT_EQ(read(reg), f.registration);
    // Neither of these is the fixture's engine member, so the test closes them itself.
    fresh->Close();
    ended->Close();
}

} // namespace
