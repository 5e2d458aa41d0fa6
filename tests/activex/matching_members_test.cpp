// One-to-one verification and the template caches of the control as a host
// calls them through the vtable, with templates the control itself made
// from generated impressions: byte arrays, template text and files, the
// in/out variables, identification and its counts.
#include "control_host.h"

namespace
{

using xq::Bstr;
using xq::Variant;
using xqtest::TempFile;
using Bytes = std::vector<uint8_t>;

// Fingers 0 and 1 enrolled, and one more impression of finger 0.
struct Templates {
    Bytes registration0, registration1, capture0;
};
// Filled once for the suite and then only read: the tests pass copies, because VerFinger and its
// relatives take the registration as an in/out argument.
Templates templates;

// The templates come from a control used only for that purpose; each test then runs on its own
// freshly started one.
class matching_members_test : public xqtest::ControlTest
{
  protected:
    static void SetUpTestSuite()
    {
        // Runs before any fixture object exists, so it sets up COM, the reader and a control
        // itself. The apartment is declared first and so destroyed last, after the control is
        // gone.
        xqtest::ComApartment apartment;
        xq::standin::DpReaderControl dp;
        dp.reset();
        xqtest::ControlHost maker;
        LONG started = -1;
        // On failure the templates stay empty, which SetUp then reports for each test.
        if (FAILED(maker.result()) || FAILED(maker->InitEngine(&started)) || started != 0)
            return;
        templates.registration0 = xqtest::enroll_from_images(maker.get(), 0);
        templates.registration1 = xqtest::enroll_from_images(maker.get(), 1);
        templates.capture0 = xqtest::capture_from_image(maker.get(), 0, 3);
    }

    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test works with an
        // empty template.
        ASSERT_FALSE(templates.registration0.empty());
        ASSERT_FALSE(templates.registration1.empty());
        ASSERT_FALSE(templates.capture0.empty());
        ControlTest::SetUp();
        start();
    }

    LONG threshold()
    {
        LONG value = 0;
        EXPECT_HR(S_OK, control->get_Threshold(&value));
        return value;
    }

    // The score of the latest comparison, whichever member made it.
    LONG ver_score()
    {
        LONG value = -1;
        EXPECT_HR(S_OK, control->GetVerScore(&value));
        return value;
    }
};

TEST_F(matching_members_test, the_enrolled_finger_is_verified_and_another_is_not)
{
    struct {
        const char *label;
        const Bytes *registration;
        VARIANT_BOOL expected;
    } const cases[] = {{"the same finger", &templates.registration0, VARIANT_TRUE},
                       {"another finger", &templates.registration1, VARIANT_FALSE}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        Variant reg, ver;
        *reg.ptr() = xqtest::byte_array(*c.registration);
        *ver.ptr() = xqtest::byte_array(templates.capture0);
        VARIANT_BOOL changed = 1; // in and out: what the engine leaves, as -1/0
        VARIANT_BOOL accepted = 0x1234;
        ASSERT_HR(S_OK, control->VerFinger(reg.ptr(), ver.get(), VARIANT_FALSE, &changed, &accepted));
        EXPECT_EQ(accepted, c.expected);
        // Started at 1, so a plain 0 shows that the flag was written even when no learning was
        // asked for.
        EXPECT_EQ(changed, VARIANT_FALSE);
        // The score is compared with the threshold only for the accepted finger.
        if (c.expected) {
            EXPECT_GE(ver_score(), threshold());
        }
    }
}

TEST_F(matching_members_test, learning_asked_with_a_true_of_one_leaves_flags_as_minus_one_or_zero)
{
    Variant reg, ver;
    *reg.ptr() = xqtest::byte_array(templates.registration0);
    *ver.ptr() = xqtest::byte_array(templates.capture0);
    // Neither start value is a valid VARIANT_BOOL, so both flags must have been written to pass.
    VARIANT_BOOL changed = 0x1234, accepted = 0x1234;
    ASSERT_HR(S_OK, control->VerFinger(reg.ptr(), ver.get(), 1, &changed, &accepted));
    EXPECT_EQ(accepted, VARIANT_TRUE);
    // Whether learning alters the template is left to the engine; only the form of the flag is
    // fixed.
    EXPECT_TRUE(changed == VARIANT_TRUE || changed == VARIANT_FALSE);
    // The registration may have been replaced, but it must still be a byte array.
    EXPECT_EQ(V_VT(&reg.get()), VT_ARRAY | VT_UI1);
}

TEST_F(matching_members_test, text_and_file_forms_verify_alike)
{
    TempFile regFile(L"reg.tpl"), verFile(L"ver.tpl");
    regFile.write(templates.registration0);
    verFile.write(templates.capture0);
    Bstr regName(regFile.path().c_str()), verName(verFile.path().c_str());
    Variant ver;
    *ver.ptr() = xqtest::byte_array(templates.capture0);

    // Starts as true, so that the false expected below has to come from the call.
    VARIANT_BOOL changed = VARIANT_TRUE, accepted = 0x1234;
    ASSERT_HR(S_OK, control->VerRegFingerFile(regName.get(), ver.get(), VARIANT_FALSE, &changed, &accepted));
    EXPECT_EQ(accepted, VARIANT_TRUE);
    EXPECT_EQ(changed, VARIANT_FALSE);
    // Reset before each call, or the true of the previous form would hide an output not written.
    accepted = 0x1234;
    ASSERT_HR(S_OK,
              control->VerFingerFromFile(regName.get(), verName.get(), VARIANT_FALSE, &changed, &accepted));
    EXPECT_EQ(accepted, VARIANT_TRUE);

    // Detached from its wrapper because the call may replace an in/out BSTR; the test then owns
    // whatever regText holds and frees it at the end.
    BSTR regText = xqtest::template_text(templates.registration0).detach();
    BSTR passed = regText;
    Bstr verText = xqtest::template_text(templates.capture0);
    accepted = 0x1234;
    ASSERT_HR(S_OK, control->VerFingerFromStr(&regText, verText.get(), VARIANT_FALSE, &changed, &accepted));
    EXPECT_EQ(accepted, VARIANT_TRUE);
    // Compares the pointers, not the text: the very same string must come back.
    EXPECT_EQ(regText, passed); // unchanged, so not replaced
    SysFreeString(regText);
}

TEST_F(matching_members_test, a_cache_identifies_its_entries)
{
    LONG cache = 0;
    ASSERT_HR(S_OK, control->CreateFPCacheDB(&cache));
    ASSERT_NE(cache, 0);

    TempFile file(L"cache_entry.tpl");
    file.write(templates.registration1);
    Bstr fileName(file.path().c_str());
    Variant reg0;
    *reg0.ptr() = xqtest::byte_array(templates.registration0);
    LONG added = -1;
    // Finger 0 goes in as 7 and finger 1 twice, as 8 from a file and 9 from text, so a probe of
    // finger 0 has just one right answer.
    ASSERT_HR(S_OK, control->AddRegTemplateToFPCacheDB(cache, 7, reg0.get(), &added));
    EXPECT_EQ(added, 1);
    ASSERT_HR(S_OK, control->AddRegTemplateFileToFPCacheDB(cache, 8, fileName.get(), &added));
    EXPECT_EQ(added, 1);
    ASSERT_HR(S_OK, control->AddRegTemplateStrToFPCacheDB(
                        cache, 9, xqtest::template_text(templates.registration1).get(), &added));
    EXPECT_EQ(added, 1);

    // 55 is a value neither count can have here, so both must be written.
    LONG oneToOne = 55, total = 55;
    ASSERT_HR(S_OK, control->GetTemplateCount(cache, &oneToOne, &total));
    EXPECT_EQ(oneToOne, 0);
    EXPECT_EQ(total, 3);

    TempFile probeFile(L"probe.tpl");
    probeFile.write(templates.capture0);
    Bstr probeName(probeFile.path().c_str());
    Variant probe;
    *probe.ptr() = xqtest::byte_array(templates.capture0);
    Bstr probeText = xqtest::template_text(templates.capture0);
    for (int form = 0; form < 3; ++form) {
        SCOPED_TRACE(form);
        // The score goes in as the threshold to reach and comes back as the score achieved. An id
        // of 0 matches no entry.
        LONG score = threshold(), processed = -5, id = 0;
        HRESULT hr =
            form == 0 ? control->IdentificationInFPCacheDB(cache, probe.get(), &score, &processed, &id)
            : form == 1
                ? control->IdentificationFromFileInFPCacheDB(cache, probeName.get(), &score, &processed, &id)
                : control->IdentificationFromStrInFPCacheDB(cache, probeText.get(), &score, &processed, &id);
        ASSERT_HR(S_OK, hr);
        EXPECT_EQ(id, 7);
        // The threshold is asked for again because score no longer holds it.
        EXPECT_GE(score, threshold());
        EXPECT_GE(processed, 1);
        EXPECT_EQ(ver_score(), score);
    }

    LONG removed = -1;
    ASSERT_HR(S_OK, control->RemoveRegTemplateFromFPCacheDB(cache, 7, &removed));
    EXPECT_EQ(removed, 1);
    // Removing an ID that is already gone is no error: S_OK, with 0 as the answer.
    ASSERT_HR(S_OK, control->RemoveRegTemplateFromFPCacheDB(cache, 7, &removed));
    EXPECT_EQ(removed, 0);
    // Score has to be set to the threshold again, as the last loop pass used a variable of its
    // own.
    LONG score = threshold(), processed = 0, id = 0;
    ASSERT_HR(S_OK, control->IdentificationInFPCacheDB(cache, probe.get(), &score, &processed, &id));
    // Only the two entries of finger 1 are left, so nothing matches and the ID is -1, still with
    // S_OK.
    EXPECT_EQ(id, -1);
    EXPECT_HR(S_OK, control->FreeFPCacheDB(cache));
}

} // namespace
