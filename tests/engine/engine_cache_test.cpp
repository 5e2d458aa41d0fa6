// The template caches as the engine's members give them to hosts: handles
// from CreateFPCacheDB (each new one the auto-identify cache), freeing and
// that link, unknown and freed handles refused, SetAutoIdentifyPara, the
// counts, the three add forms and removal. None of it needs a started
// engine.
#include "xqfpeng.h"

#include "control_template.h"
#include "engine_error.h"
#include "platform/file_io.h"
#include "uru_manager.h"

#include "../readers/reader_test_support.h"
#include "control_template_samples.h"
#include "engine_matching_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

// The tests' view of the auto-identify settings.
struct TXQFPEngProbe {
    // Both reads take the engine's fields directly, so a test can see the link and the score
    // without running an identification.
    static int32_t AutoIdentifyCache(const TXQFPEng &e) { return e.FAutoIdentifyCache.load(); }
    static int32_t AutoIdentifyScore(const TXQFPEng &e) { return e.FAutoIdentifyScore.load(); }
};

namespace
{

using namespace xq;
using xq::test::Bytes;
using xq::test::compact_header;
using xq::test::feature_bytes;
using xq::test::packed_template;
using xq::test::Standins;
using xq::test::with_vendor_block;
using Probe = TXQFPEngProbe;
namespace fs = std::filesystem;

// A handle no cache was ever given (handles are given out in turn from 1).
constexpr int32_t NEVER_GIVEN = 0x7FFFFF00;

// Wraps raw bytes in the byte-array kind of value. The other kinds (null, default-constructed,
// int32 array) are refused by the add call, as a later test shows.
EngineValue value(const Bytes &bytes)
{
    return EngineValue::from_bytes(bytes);
}

// Adds nothing of its own: the engine and the helpers create, counts and path are inherited. The
// derived class only gives these tests their suite name.
class engine_cache_test : public xq::test::EngineMatchingTest
{
};

TEST_F(engine_cache_test, each_new_cache_becomes_the_auto_identify_cache_and_freeing_it_clears_the_link)
{
    // Zero means that no cache is linked, which is why a handle given out by create must differ
    // from it.
    EXPECT_EQ(Probe::AutoIdentifyCache(*engine), 0);
    const int32_t first = create();
    EXPECT_NE(first, 0);
    EXPECT_EQ(Probe::AutoIdentifyCache(*engine), first);
    // The newer cache takes over the link although the first one still exists.
    const int32_t second = create();
    EXPECT_NE(second, first);
    EXPECT_EQ(Probe::AutoIdentifyCache(*engine), second);
    // Freeing another cache leaves the link.
    engine->FreeFPCacheDB(first);
    // The link is cleared only when the freed handle is the linked one. Here it names the second
    // cache, so freeing the first must not touch it.
    EXPECT_EQ(Probe::AutoIdentifyCache(*engine), second);
    engine->FreeFPCacheDB(second);
    EXPECT_EQ(Probe::AutoIdentifyCache(*engine), 0);
    // Handle 0 names no cache: nothing happens.
    engine->FreeFPCacheDB(0);
    EXPECT_EQ(Probe::AutoIdentifyCache(*engine), 0);
}

TEST_F(engine_cache_test, set_auto_identify_para_names_a_cache_or_none)
{
    const int32_t first = create();
    const int32_t second = create();
    // The second cache holds the link at this point, having been created last, so the call has to
    // move it back to the first.
    engine->SetAutoIdentifyPara(first, 30);
    EXPECT_EQ(Probe::AutoIdentifyCache(*engine), first);
    EXPECT_EQ(Probe::AutoIdentifyScore(*engine), 30);
    // Handle 0 is accepted here and unlinks the cache, yet the score given with it is still
    // stored.
    engine->SetAutoIdentifyPara(0, 5);
    EXPECT_EQ(Probe::AutoIdentifyCache(*engine), 0);
    EXPECT_EQ(Probe::AutoIdentifyScore(*engine), 5);
    // A score of 0 is stored as given and does not mean "keep the old one": the value goes from 5
    // to 0.
    engine->SetAutoIdentifyPara(second, 0);
    EXPECT_EQ(Probe::AutoIdentifyCache(*engine), second);
    EXPECT_EQ(Probe::AutoIdentifyScore(*engine), 0);

    // A handle that names no cache changes nothing.
    engine->FreeFPCacheDB(first);
    for (int32_t handle : {NEVER_GIVEN, first, -1}) {
        SCOPED_TRACE(handle);
        // The refused call carries a score of 40 while 0 is stored, so a call that wrote the score
        // before checking the handle would be caught below.
        EXPECT_THROW(engine->SetAutoIdentifyPara(handle, 40), EngineError);
        EXPECT_EQ(Probe::AutoIdentifyCache(*engine), second);
        EXPECT_EQ(Probe::AutoIdentifyScore(*engine), 0);
    }
}

TEST_F(engine_cache_test, a_handle_that_names_no_cache_is_an_error)
{
    // One valid template is prepared in all three accepted forms, bytes, file and text, so that no
    // call below can fail because of its template.
    const Bytes own = packed_template(1, 26);
    const std::string file = path("reg.tpl");
    ASSERT_TRUE(write_whole_file(file, own.data(), own.size()));
    const std::string text = EncodeTemplate1(value(own));
    const int32_t freed = create();
    // The successful add proves that this handle worked before it was freed, so the later refusals
    // come from the freeing.
    ASSERT_EQ(engine->AddRegTemplateToFPCacheDB(freed, 1, value(own)), 1);
    engine->FreeFPCacheDB(freed);

    struct Case {
        const char *label;
        // The members differ in their parameters; binding everything but the handle lets one loop
        // drive them all.
        std::function<void(int32_t)> call;
    };
    // Output parameters for the count and identification calls; their values are not checked,
    // since each call is expected to throw.
    int32_t a = 0, b = 0;
    const Case cases[] = {
        {"AddRegTemplateToFPCacheDB",
         [&](int32_t h) { engine->AddRegTemplateToFPCacheDB(h, 1, value(own)); }},
        {"AddRegTemplateFileToFPCacheDB",
         [&](int32_t h) { engine->AddRegTemplateFileToFPCacheDB(h, 1, file); }},
        {"AddRegTemplateStrToFPCacheDB",
         [&](int32_t h) { engine->AddRegTemplateStrToFPCacheDB(h, 1, text); }},
        {"RemoveRegTemplateFromFPCacheDB", [&](int32_t h) { engine->RemoveRegTemplateFromFPCacheDB(h, 1); }},
        {"GetTemplateCount", [&](int32_t h) { engine->GetTemplateCount(h, a, b); }},
        {"IdentificationInFPCacheDB",
         [&](int32_t h) { engine->IdentificationInFPCacheDB(h, value(own), a, b); }},
        {"IdentificationFromStrInFPCacheDB",
         [&](int32_t h) { engine->IdentificationFromStrInFPCacheDB(h, text, a, b); }},
        {"IdentificationFromFileInFPCacheDB",
         [&](int32_t h) { engine->IdentificationFromFileInFPCacheDB(h, file, a, b); }},
    };
    ASSERT_EQ(engine->InitEngine(), TURUManager::OPEN_OK); // so that only the handle is wrong
    // Handle 0 is among the refused ones here, although FreeFPCacheDB accepts it quietly.
    for (const Case &c : cases)
        for (int32_t handle : {freed, NEVER_GIVEN, 0, -7}) {
            SCOPED_TRACE(std::string(c.label) + " with " + std::to_string(handle));
            EXPECT_THROW(c.call(handle), EngineError);
        }
    // Freeing stands outside the table because 0 would not throw there. A second free of the same
    // handle is an error, not a silent success.
    EXPECT_THROW(engine->FreeFPCacheDB(freed), EngineError);
    EXPECT_THROW(engine->FreeFPCacheDB(NEVER_GIVEN), EngineError);
}

TEST_F(engine_cache_test, the_three_add_forms_and_removal)
{
    const int32_t handle = create();
    const Bytes own = packed_template(2, 26);
    const std::string file = path("reg.tpl");
    ASSERT_TRUE(write_whole_file(file, own.data(), own.size()));
    // The same template goes in twice under ID 7 and once under ID 8. Equal IDs do not replace
    // each other, so the total becomes 3.
    EXPECT_EQ(engine->AddRegTemplateToFPCacheDB(handle, 7, value(own)), 1);
    EXPECT_EQ(engine->AddRegTemplateFileToFPCacheDB(handle, 7, file), 1);
    EXPECT_EQ(engine->AddRegTemplateStrToFPCacheDB(handle, 8, EncodeTemplate1(value(own))), 1);
    // The pair is one-to-one entries first, then the total. Version 26 entries add nothing to the
    // first number.
    EXPECT_EQ(counts(handle), std::make_pair(0, 3));
    // Every entry with the ID goes at once.
    EXPECT_EQ(engine->RemoveRegTemplateFromFPCacheDB(handle, 7), 1);
    // Two entries left with ID 7, so 3 becomes 1. The call still returned 1: it reports that
    // something was removed, not how many entries.
    EXPECT_EQ(counts(handle), std::make_pair(0, 1));
    // An ID with no entries gives 0 and does not throw; only a bad handle is an error.
    EXPECT_EQ(engine->RemoveRegTemplateFromFPCacheDB(handle, 7), 0);
    EXPECT_EQ(engine->RemoveRegTemplateFromFPCacheDB(handle, 8), 1);
    EXPECT_EQ(counts(handle), std::make_pair(0, 0));
    EXPECT_EQ(engine->RemoveRegTemplateFromFPCacheDB(handle, 8), 0);
}

TEST_F(engine_cache_test, what_has_no_own_part_is_not_added)
{
    const int32_t handle = create();
    const Bytes own = packed_template(3, 26);
    // The header states 200 bytes, but the array is then resized to 100, so the stated length runs
    // past the data.
    Bytes longer = compact_header(26, 200);
    longer.resize(100);
    struct Case {
        const char *label;
        Bytes bytes;
    };
    const Case cases[] = {
        {"a bare vendor feature set of 300 bytes", feature_bytes(300)},
        {"no bytes", {}},
        {"the first six bytes of a template", Bytes(own.begin(), own.begin() + 6)},
        {"a stated length beyond the array", longer},
        {"a template cut by one byte", Bytes(own.begin(), own.end() - 1)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // Bytes that arrive in a readable form but hold no usable template are answered with 0.
        // Exceptions are kept for forms that cannot be read at all, as the next test shows.
        EXPECT_EQ(engine->AddRegTemplateToFPCacheDB(handle, 1, value(c.bytes)), 0);
        EXPECT_EQ(engine->AddRegTemplateStrToFPCacheDB(handle, 1, EncodeTemplate1(value(c.bytes))), 0);
        // Every case reuses this file name, so each write has to replace what the previous case
        // left.
        const std::string file = path("bad.tpl");
        ASSERT_TRUE(write_whole_file(file, c.bytes.data(), c.bytes.size()));
        EXPECT_EQ(engine->AddRegTemplateFileToFPCacheDB(handle, 1, file), 0);
        EXPECT_EQ(counts(handle), std::make_pair(0, 0));
    }
}

TEST_F(engine_cache_test, forms_that_cannot_be_read_are_errors_and_add_nothing)
{
    const int32_t handle = create();
    EXPECT_THROW(engine->AddRegTemplateFileToFPCacheDB(handle, 1, path("missing.tpl")), EngineError);
    // The failed read must not leave an empty file behind.
    EXPECT_FALSE(file_exists(path("missing.tpl")));
    EXPECT_THROW(engine->AddRegTemplateStrToFPCacheDB(handle, 1, "abcde"), EngineError);
    EXPECT_THROW(engine->AddRegTemplateToFPCacheDB(handle, 1, EngineValue::null()), EngineError);
    EXPECT_THROW(engine->AddRegTemplateToFPCacheDB(handle, 1, EngineValue()), EngineError);
    // An array is not enough: its elements must be bytes, so an int32 array is refused like a null
    // value.
    EXPECT_THROW(engine->AddRegTemplateToFPCacheDB(handle, 1, EngineValue::from_int32s({1})), EngineError);
    EXPECT_EQ(counts(handle), std::make_pair(0, 0));
}

TEST_F(engine_cache_test, one_to_one_entries_are_the_versions_25_and_27_with_a_vendor_block)
{
    const int32_t handle = create();
    const Bytes features = feature_bytes(400);
    struct Case {
        const char *label;
        Bytes bytes;
        bool oneToOne;
    };
    const xq::test::ExchangeFeatures exchange;
    // Version 25 is built by a different helper from the other versions, and an empty result would
    // make both of its cases meaningless, hence the assertion after it.
    const Bytes older = xq::test::encode_older_body(*exchange.fp, exchange.sg, 1, 25);
    ASSERT_FALSE(older.empty());
    // Each version appears with a block, and 25 and 27 also without one, to show that neither the
    // version nor the block is sufficient alone.
    const Case cases[] = {
        {"25 with a block", with_vendor_block(older, features), true},
        {"25 without a block", older, false},
        {"27 with a block", with_vendor_block(packed_template(5, 27), features), true},
        {"27 without a block", packed_template(6, 27), false},
        {"26 with a block", with_vendor_block(packed_template(7, 26), features), false},
        {"29 with a block", with_vendor_block(packed_template(8, 29), features), false},
    };
    int32_t expectedOneToOne = 0, expectedTotal = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.label);
        // All six cases share ID 1, so that a single removal at the end can take them out
        // together.
        EXPECT_EQ(engine->AddRegTemplateToFPCacheDB(handle, 1, value(c.bytes)), 1);
        expectedOneToOne += c.oneToOne ? 1 : 0;
        ++expectedTotal;
        // Checked after every add, so a wrong classification is reported under its own label. The
        // pairs run (1,1), (1,2), (2,3), (2,4), (2,5), (2,6).
        EXPECT_EQ(counts(handle), std::make_pair(expectedOneToOne, expectedTotal));
    }
    // Relabelling makes a registration one-to-one.
    Bytes relabelled = with_vendor_block(packed_template(9, 26), features);
    EngineValue v = value(relabelled);
    // The value is changed in place. As version 26 with a block it would not have counted as
    // one-to-one, as the table above shows.
    engine->ModifyTemplate(v, true);
    EXPECT_EQ(engine->AddRegTemplateToFPCacheDB(handle, 2, v), 1);
    // With the relabelled entry under ID 2 the counts go from (2,6) to (3,7).
    EXPECT_EQ(counts(handle), std::make_pair(expectedOneToOne + 1, expectedTotal + 1));
    EXPECT_EQ(engine->RemoveRegTemplateFromFPCacheDB(handle, 1), 1);
    // Removing ID 1 takes away six entries, two of them one-to-one, so (3,7) becomes (1,1): both
    // counts must fall together.
    EXPECT_EQ(counts(handle), std::make_pair(1, 1));
}

TEST_F(engine_cache_test, caches_outlive_their_engine_and_mean_the_same_to_every_engine)
{
    const int32_t handle = create();
    ASSERT_EQ(engine->AddRegTemplateToFPCacheDB(handle, 3, value(packed_template(10, 26))), 1);
    engine->Close();
    // The engine that created the cache is closed and replaced, but the handle is kept and must
    // still find its entry.
    engine = std::make_shared<TXQFPEng>();
    EXPECT_EQ(counts(handle), std::make_pair(0, 1));
    auto other = std::make_shared<TXQFPEng>();
    EXPECT_EQ(other->AddRegTemplateToFPCacheDB(handle, 4, value(packed_template(11, 26))), 1);
    EXPECT_EQ(counts(handle), std::make_pair(0, 2));
    // Freed by one engine, it is gone for all.
    other->SetAutoIdentifyPara(handle, 10);
    // The cache is freed through one engine while the other still has it as its auto-identify
    // cache; that link does not keep the cache alive.
    engine->FreeFPCacheDB(handle);
    int32_t oneToOne = 0, total = 0;
    EXPECT_THROW(other->GetTemplateCount(handle, oneToOne, total), EngineError);
    EXPECT_THROW(other->SetAutoIdentifyPara(handle, 10), EngineError);
    // This engine is local to the test, so it is closed here.
    other->Close();
}

} // namespace
