// The properties of the control as a host reads and writes them through the
// vtable: a new engine's values, the writers' rules, Booleans in and out,
// the read-only properties, and what a started engine reports of its reader.
#include "control_host.h"

namespace
{

using xq::Bstr;
using xqtest::narrow;

// Drives the control's properties through pointers to IXQFPEngX members, so one loop can run a
// whole table of getters and putters. The fixture's readers call a getter, expect S_OK and hand
// the value back for the test to compare. ControlTest's SetUp has checked that the control was
// created before a test body runs. Tests about a running engine call start() first; the others
// work on a control whose InitEngine has not been called.
class properties_test : public xqtest::ControlTest
{
  protected:
    // T stands in no parameter, so a caller has to name it, as in read<LONG>(getter). It must be
    // the exact type the getter writes.
    template <typename T, typename Get> T read(Get get)
    {
        // Value-initialised, so a getter that fails without writing gives 0 and not a random value
        // that might match.
        T value{};
        // EXPECT_HR and not ASSERT_HR: a fatal assertion returns from the function with no value,
        // which a function with a result does not allow.
        EXPECT_HR(S_OK, (control.get()->*get)(&value));
        return value;
    }
    std::string read_text(HRESULT (STDMETHODCALLTYPE IXQFPEngX::*get)(BSTR *))
    {
        // Owns the string the getter hands out and frees it on return. A null BSTR and an empty
        // one both read as "", because narrow goes by SysStringLen, which is 0 for each.
        Bstr value;
        EXPECT_HR(S_OK, (control.get()->*get)(value.put()));
        return narrow(value.get());
    }
};

using LongGetter = HRESULT (STDMETHODCALLTYPE IXQFPEngX::*)(LONG *);
using LongPutter = HRESULT (STDMETHODCALLTYPE IXQFPEngX::*)(LONG);
using BoolGetter = HRESULT (STDMETHODCALLTYPE IXQFPEngX::*)(VARIANT_BOOL *);
using BoolPutter = HRESULT (STDMETHODCALLTYPE IXQFPEngX::*)(VARIANT_BOOL);
using TextGetter = HRESULT (STDMETHODCALLTYPE IXQFPEngX::*)(BSTR *);
using TextPutter = HRESULT (STDMETHODCALLTYPE IXQFPEngX::*)(BSTR);

// Pins the values a host sees before InitEngine: the enrollment count, thresholds and template
// length already have their defaults, while whatever depends on a reader is still 0, false or
// empty.
TEST_F(properties_test, a_new_engine)
{
    struct {
        const char *label;
        LongGetter get;
        LONG expected;
    } const numbers[] = {
        {"EnrollCount", &IXQFPEngX::get_EnrollCount, 3},
        {"Threshold", &IXQFPEngX::get_Threshold, 10},
        {"OneToOneThreshold", &IXQFPEngX::get_OneToOneThreshold, 10},
        {"SensorIndex", &IXQFPEngX::get_SensorIndex, 0},
        {"TemplateLen", &IXQFPEngX::get_TemplateLen, 1152},
        {"EnrollIndex", &IXQFPEngX::get_EnrollIndex, 0},
        {"ImageWidth", &IXQFPEngX::get_ImageWidth, 0},
        {"ImageHeight", &IXQFPEngX::get_ImageHeight, 0},
        {"SensorCount", &IXQFPEngX::get_SensorCount, 0},
    };
    // The labels matter because the failing line is the same for each row; the trace tells which
    // property went wrong.
    for (const auto &c : numbers) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(read<LONG>(c.get), c.expected);
    }
    struct {
        const char *label;
        BoolGetter get;
    } const flags[] = {{"EngineValid", &IXQFPEngX::get_EngineValid},
                       {"Active", &IXQFPEngX::get_Active},
                       {"IsRegister", &IXQFPEngX::get_IsRegister},
                       {"ForceSecondMatch", &IXQFPEngX::get_ForceSecondMatch}};
    for (const auto &c : flags) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(read<VARIANT_BOOL>(c.get), VARIANT_FALSE);
    }
    // The engine version can be read before the engine is started. The reader's texts come back as
    // S_OK with an empty string, not as an error.
    struct {
        const char *label;
        TextGetter get;
        const char *expected;
    } const texts[] = {
        {"FPEngineVersion", &IXQFPEngX::get_FPEngineVersion, "Ravlen 4.0"},
        {"SensorSN", &IXQFPEngX::get_SensorSN, ""},
        {"Vendor", &IXQFPEngX::get_Vendor, ""},
        {"ProduceName", &IXQFPEngX::get_ProduceName, ""},
        {"VerTplFileName", &IXQFPEngX::get_VerTplFileName, ""},
        {"RegTplFileName", &IXQFPEngX::get_RegTplFileName, ""},
    };
    for (const auto &c : texts) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(read_text(c.get), c.expected);
    }
}

// Two different rules for a value out of range. EnrollCount goes to the nearest bound: 0 reads
// back as 1 and 7 as 4. The thresholds accept 1 to 100, and anything outside reads back as 10, the
// value of a new engine, so 101 gives 10 and not 100. In both cases the writer still returns S_OK.
TEST_F(properties_test, writers_keep_their_values_in_range)
{
    // The rows run in order on one control, so a row starts from what the rows before it left.
    // SensorIndex takes 1000 as it stands, though no sensor has been counted yet.
    struct {
        const char *label;
        LongPutter put;
        LongGetter get;
        LONG written, expected;
    } const cases[] = {
        {"EnrollCount below", &IXQFPEngX::put_EnrollCount, &IXQFPEngX::get_EnrollCount, 0, 1},
        {"EnrollCount above", &IXQFPEngX::put_EnrollCount, &IXQFPEngX::get_EnrollCount, 7, 4},
        {"EnrollCount", &IXQFPEngX::put_EnrollCount, &IXQFPEngX::get_EnrollCount, 2, 2},
        {"Threshold 0", &IXQFPEngX::put_Threshold, &IXQFPEngX::get_Threshold, 0, 10},
        {"Threshold 101", &IXQFPEngX::put_Threshold, &IXQFPEngX::get_Threshold, 101, 10},
        {"Threshold 100", &IXQFPEngX::put_Threshold, &IXQFPEngX::get_Threshold, 100, 100},
        {"OneToOneThreshold -5", &IXQFPEngX::put_OneToOneThreshold, &IXQFPEngX::get_OneToOneThreshold, -5,
         10},
        {"OneToOneThreshold 1", &IXQFPEngX::put_OneToOneThreshold, &IXQFPEngX::get_OneToOneThreshold, 1, 1},
        {"SensorIndex", &IXQFPEngX::put_SensorIndex, &IXQFPEngX::get_SensorIndex, 1000, 1000},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // Fatal, since reading back after a failed write would say nothing about the range rule.
        ASSERT_HR(S_OK, (control.get()->*c.put)(c.written));
        EXPECT_EQ(read<LONG>(c.get), c.expected);
    }
}

// VARIANT_TRUE is -1, but hosts also pass 1 or another nonzero value. The control has to treat
// each as true and give back exactly -1, because a caller may compare with VARIANT_TRUE.
TEST_F(properties_test, a_boolean_of_one_counts_as_true_and_comes_back_as_minus_one)
{
    for (VARIANT_BOOL written : {VARIANT_BOOL(1), VARIANT_BOOL(2), VARIANT_TRUE}) {
        SCOPED_TRACE(written);
        ASSERT_HR(S_OK, control->put_ForceSecondMatch(written));
        EXPECT_EQ(read<VARIANT_BOOL>(&IXQFPEngX::get_ForceSecondMatch), VARIANT_TRUE);
        // Back to false in each round, so the next round's true must come from its own write and
        // not from the one before.
        ASSERT_HR(S_OK, control->put_ForceSecondMatch(VARIANT_FALSE));
        EXPECT_EQ(read<VARIANT_BOOL>(&IXQFPEngX::get_ForceSecondMatch), VARIANT_FALSE);
    }
    // An enrollment begun makes IsRegister true, read as -1.
    ASSERT_HR(S_OK, control->BeginEnroll());
    EXPECT_EQ(read<VARIANT_BOOL>(&IXQFPEngX::get_IsRegister), VARIANT_TRUE);
    // Counts the images still wanted: it was 0 on a new engine and becomes the default EnrollCount
    // of 3 when the enrollment begins.
    EXPECT_EQ(read<LONG>(&IXQFPEngX::get_EnrollIndex), 3);
    // The count of a running enrollment does not change.
    ASSERT_HR(S_OK, control->put_EnrollCount(2));
    // The write of 2 returned S_OK but had no effect, so a host can't learn from the result that
    // the count was kept.
    EXPECT_EQ(read<LONG>(&IXQFPEngX::get_EnrollCount), 3);
    ASSERT_HR(S_OK, control->CancelEnroll());
    EXPECT_EQ(read<VARIANT_BOOL>(&IXQFPEngX::get_IsRegister), VARIANT_FALSE);
}

TEST_F(properties_test, file_names_are_stored_as_given)
{
    struct {
        const char *label;
        TextPutter put;
        TextGetter get;
    } const cases[] = {{"VerTplFileName", &IXQFPEngX::put_VerTplFileName, &IXQFPEngX::get_VerTplFileName},
                       {"RegTplFileName", &IXQFPEngX::put_RegTplFileName, &IXQFPEngX::get_RegTplFileName}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        // The spaces at both ends and the one inside are there to show that the name is neither
        // trimmed nor split.
        Bstr name(L"  C:\\templates\\finger 01.tpl ");
        ASSERT_HR(S_OK, (control.get()->*c.put)(name.get()));
        EXPECT_EQ(read_text(c.get), "  C:\\templates\\finger 01.tpl ");
        // A null BSTR is a valid way to pass an empty string in COM; it must replace the stored
        // name, not leave the old one.
        ASSERT_HR(S_OK, (control.get()->*c.put)(nullptr));
        EXPECT_EQ(read_text(c.get), "");
    }
}

// These properties have writers in the interface, so a host's assignment must not fail, yet the
// value belongs to the engine.
TEST_F(properties_test, read_only_writers_succeed_and_change_nothing)
{
    // With the engine running the values are real ones, such as a width of 328, so a writer that
    // cleared them would show up.
    start();
    struct {
        const char *label;
        LongPutter put;
        LongGetter get;
    } const numbers[] = {
        {"ImageWidth", &IXQFPEngX::put_ImageWidth, &IXQFPEngX::get_ImageWidth},
        {"ImageHeight", &IXQFPEngX::put_ImageHeight, &IXQFPEngX::get_ImageHeight},
        {"EnrollIndex", &IXQFPEngX::put_EnrollIndex, &IXQFPEngX::get_EnrollIndex},
        {"SensorCount", &IXQFPEngX::put_SensorCount, &IXQFPEngX::get_SensorCount},
        {"TemplateLen", &IXQFPEngX::put_TemplateLen, &IXQFPEngX::get_TemplateLen},
    };
    for (const auto &c : numbers) {
        SCOPED_TRACE(c.label);
        LONG before = read<LONG>(c.get);
        // An offset from the current value always differs from it: for the width, 328 + 123 writes
        // 451, and 328 must come back.
        ASSERT_HR(S_OK, (control.get()->*c.put)(before + 123));
        EXPECT_EQ(read<LONG>(c.get), before);
    }
    struct {
        const char *label;
        BoolPutter put;
        BoolGetter get;
    } const flags[] = {{"Active", &IXQFPEngX::put_Active, &IXQFPEngX::get_Active},
                       {"EngineValid", &IXQFPEngX::put_EngineValid, &IXQFPEngX::get_EngineValid},
                       {"IsRegister", &IXQFPEngX::put_IsRegister, &IXQFPEngX::get_IsRegister}};
    for (const auto &c : flags) {
        SCOPED_TRACE(c.label);
        VARIANT_BOOL before = read<VARIANT_BOOL>(c.get);
        // Writes the opposite of the current state, so a writer that did store its argument would
        // be caught whichever state the flag is in.
        ASSERT_HR(S_OK, (control.get()->*c.put)(before ? VARIANT_FALSE : VARIANT_TRUE));
        EXPECT_EQ(read<VARIANT_BOOL>(c.get), before);
    }
    struct {
        const char *label;
        TextPutter put;
        TextGetter get;
    } const texts[] = {{"SensorSN", &IXQFPEngX::put_SensorSN, &IXQFPEngX::get_SensorSN},
                       {"FPEngineVersion", &IXQFPEngX::put_FPEngineVersion, &IXQFPEngX::get_FPEngineVersion}};
    for (const auto &c : texts) {
        SCOPED_TRACE(c.label);
        std::string before = read_text(c.get);
        Bstr junk(L"junk");
        ASSERT_HR(S_OK, (control.get()->*c.put)(junk.get()));
        EXPECT_EQ(read_text(c.get), before);
    }
}

TEST_F(properties_test, a_started_engine_reports_its_reader)
{
    start();
    EXPECT_EQ(read<VARIANT_BOOL>(&IXQFPEngX::get_EngineValid), VARIANT_TRUE);
    EXPECT_EQ(read<VARIANT_BOOL>(&IXQFPEngX::get_Active), VARIANT_TRUE);
    EXPECT_EQ(read<LONG>(&IXQFPEngX::get_ImageWidth), 328);
    EXPECT_EQ(read<LONG>(&IXQFPEngX::get_ImageHeight), 356);
    EXPECT_EQ(read<LONG>(&IXQFPEngX::get_SensorCount), 1);
    EXPECT_EQ(read_text(&IXQFPEngX::get_SensorSN), "SIM-1");
    EXPECT_EQ(read_text(&IXQFPEngX::get_Vendor), "Stand-in Vendor");
    EXPECT_EQ(read_text(&IXQFPEngX::get_ProduceName), "Stand-in Fingerprint Reader");

    // After the engine ends, the flags and the vendor text return to what a new engine reports.
    ASSERT_HR(S_OK, control->EndEngine());
    EXPECT_EQ(read<VARIANT_BOOL>(&IXQFPEngX::get_EngineValid), VARIANT_FALSE);
    EXPECT_EQ(read<VARIANT_BOOL>(&IXQFPEngX::get_Active), VARIANT_FALSE);
    EXPECT_EQ(read_text(&IXQFPEngX::get_Vendor), "");
}

} // namespace
