// The algorithm context: defaults, clamps, codes, type queries, texts,
// modes and coefficients, profile presets, sessions and the default
// context's reference count.
#include "core/alg_internal.h"

#include "context_holder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

using xq::test::Context;
using xq::test::make_context;

// Reads one integer setting. If the call fails without writing, the start value -777 comes back,
// which none of the tables here expects, so a refused code shows twice: once as a failed status
// naming the code, once as a wrong value. The check is an EXPECT because the fatal ASSERT macros
// cannot be used in a function that returns a value.
int32_t get(AlgContext *ctx, int code)
{
    int32_t value = -777;
    EXPECT_EQ(alg_get_param(code, &value, ctx), ALG_OK) << "code " << code;
    return value;
}

int type_of(AlgContext *ctx, int code)
{
    // The type query carries the queried code in the pointer argument itself, not in memory the
    // pointer refers to. Code 0 therefore arrives as a null pointer, which is why the type table
    // expects ALG_ERR_NULL_ARG for it.
    return alg_get_param(ALG_PARAM_TYPE, reinterpret_cast<void *>(static_cast<intptr_t>(code)), ctx);
}

// Every readable setting, for comparing two contexts.
std::vector<int32_t> snapshot(AlgContext *ctx)
{
    std::vector<int32_t> all;
    // The order is fixed: code 1000 must stay the seventh entry, because the test of profiles 800
    // and 810 overwrites index 6 with the profile code. Adding a code before it means changing
    // that index too.
    for (int code : {110, 200, 201, 210, 220, 300, 1000})
        all.push_back(get(ctx, code));
    for (int code = 10000; code <= 10038; ++code)
        all.push_back(get(ctx, code));
    // 20002 is a gap in the range: reading it gives ALG_ERR_UNKNOWN_PARAM, so get would fail on
    // it. A snapshot holds 7 + 39 + 22 = 68 values.
    for (int code = 20000; code <= 20022; ++code)
        if (code != 20002)
            all.push_back(get(ctx, code));
    return all;
}

TEST(context_test, fresh_context_reads_its_defaults)
{
    // Besides the writable settings this lists 11 and 12, which refuse writes but can be read as
    // integers. Other tests rely on these values when they choose inputs that differ from the
    // defaults.
    static const struct { int code; int32_t value; } CASES[] = {
        {200, 47},    {201, 120},   {300, 63},    {210, 0},     {220, 0},     {1000, 0},
        {110, 0},     {20021, 929}, {20022, 2898},{10000, 120}, {10001, 1},   {10002, 3},
        {10003, 3},   {10004, 5},   {10005, 7},   {10006, 130}, {10007, 115}, {10008, 19},
        {10009, 17},  {10010, 196}, {10011, 207}, {10012, 0},   {10013, 30},  {10014, 20},
        {10015, 0},   {10016, 0},   {10017, 12},  {10018, 1},   {10019, 1},   {10020, 1024},
        {10021, 1},   {10022, 1},   {10023, 64},  {10024, 0},   {10025, 1},   {10026, 4},
        {10027, 128}, {10028, 16},  {10029, 16},  {10030, 12},  {10031, 12},  {10032, 12},
        {10033, 12},  {10034, 0},   {10035, 0},   {10036, 0},   {10037, 0},   {10038, 16},
        {20000, 13},  {20001, 9},   {20003, 700}, {20004, 1400},{20005, 50},  {20006, 150},
        {20007, 30},  {20008, 900}, {20009, 40},  {20010, 30},  {20011, 900}, {20012, 100},
        {20013, 200}, {20014, 20},  {20015, 500}, {20016, 1},   {20017, 1},   {20018, 1},
        {20019, 0},   {20020, 1},   {11, 0x40001},{12, 2},
    };
    Context ctx = make_context();
    // This has to stop the test, because a null pointer passed on to get would mean the default
    // context and not a missing one.
    ASSERT_TRUE(ctx);
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(get(ctx.get(), c.code), c.value);
    }
}

TEST(context_test, written_values_are_clamped_by_field_class)
{
    // Clamping is silent: 500 written to 201 reports ALG_OK and reads back as 120. The rows show
    // fields limited on both sides, such as 10000 with 0 to 255, fields with only a lower limit,
    // such as 200, which keeps 100000, and fields that take the number as it is, such as 10018
    // with -4.
    static const struct { const char *label; int code; int32_t written, stored; } CASES[] = {
        {"rotation above 120", 201, 500, 120},
        {"rotation below 0", 201, -3, 0},
        {"threshold below 0", 200, -1, 0},
        {"threshold large", 200, 100000, 100000},
        {"merge threshold below 0", 300, -9, 0},
        {"byte field above 255", 10000, 300, 255},
        {"byte field below 0", 10000, -1, 0},
        {"0..3 field", 10002, 7, 3},
        {"min-0 field", 10003, -4, 0},
        {"flag stored as given", 10018, -4, -4},
        {"coefficient stored as given", 20021, -5, -5},
        {"last extractor code", 10038, 9, 9},
        {"matcher code", 20001, 11, 11},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        // Each case gets its own context, so a value stored by one row cannot influence the next.
        Context ctx = make_context();
        EXPECT_EQ(alg_set_param(c.code, c.written, ctx.get()), ALG_OK);
        EXPECT_EQ(get(ctx.get(), c.code), c.stored);
    }
}

TEST(context_test, unknown_and_read_only_codes_are_refused)
{
    Context ctx = make_context();
    std::vector<int32_t> before = snapshot(ctx.get());
    int32_t value = 0;
    // Several of these sit right beside a valid range: 9999 before 10000, 10039 after 10038, 19999
    // before 20000 and 20023 after 20022. 20002 lies inside a range and is refused all the same.
    for (int code : {20002, 10039, 20023, 9999, 1, 109, 1001, 19999, 30000, -1}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(alg_set_param(code, 1, ctx.get()), ALG_ERR_UNKNOWN_PARAM);
        EXPECT_EQ(alg_get_param(code, &value, ctx.get()), ALG_ERR_UNKNOWN_PARAM);
    }
    // The type query answers differently from a read of the same code: its own code is a known
    // one, and the queried code counts as its value, so an unknown code is a bad value here and
    // not an unknown parameter.
    for (int code : {20002, 10039, 20023})
        EXPECT_EQ(type_of(ctx.get(), code), ALG_ERR_BAD_VALUE) << code;
    // These codes are known but cannot be written, so they get their own error and not the one for
    // unknown codes.
    for (int code : {0, 10, 11, 12, 13})
        EXPECT_EQ(alg_set_param(code, 1, ctx.get()), ALG_ERR_READ_ONLY) << code;
    // Compared with the snapshot taken before the first call, this shows that none of the refused
    // writes altered a readable setting.
    EXPECT_EQ(snapshot(ctx.get()), before);
}

TEST(context_test, type_query_gives_the_type_class)
{
    // 0 is refused as a null argument because it becomes a null pointer in type_of, while 5 and
    // 9999 arrive as codes that do not exist. The other rows sit mostly at the places where
    // integers and flags alternate, such as 10017 and 10018.
    static const struct { int code; int type; } CASES[] = {
        {0, ALG_ERR_NULL_ARG}, {10, ALG_TYPE_TEXT}, {13, ALG_TYPE_TEXT}, {11, ALG_TYPE_READONLY},
        {12, ALG_TYPE_READONLY}, {110, ALG_TYPE_INT}, {200, ALG_TYPE_INT}, {201, ALG_TYPE_INT},
        {210, ALG_TYPE_INT}, {220, ALG_TYPE_INT}, {300, ALG_TYPE_INT}, {1000, ALG_TYPE_INT},
        {10000, ALG_TYPE_INT}, {10001, ALG_TYPE_FLAG}, {10002, ALG_TYPE_INT}, {10017, ALG_TYPE_INT},
        {10018, ALG_TYPE_FLAG}, {10019, ALG_TYPE_FLAG}, {10020, ALG_TYPE_INT}, {10021, ALG_TYPE_FLAG},
        {10022, ALG_TYPE_FLAG}, {10023, ALG_TYPE_INT}, {10024, ALG_TYPE_FLAG}, {10025, ALG_TYPE_FLAG},
        {10026, ALG_TYPE_INT}, {10033, ALG_TYPE_INT}, {10034, ALG_TYPE_FLAG}, {10037, ALG_TYPE_FLAG},
        {10038, ALG_TYPE_INT}, {20000, ALG_TYPE_INT}, {20015, ALG_TYPE_INT}, {20016, ALG_TYPE_FLAG},
        {20020, ALG_TYPE_FLAG}, {20021, ALG_TYPE_INT}, {20022, ALG_TYPE_INT}, {5, ALG_ERR_BAD_VALUE},
        {9999, ALG_ERR_BAD_VALUE},
    };
    Context ctx = make_context();
    for (const auto &c : CASES)
        EXPECT_EQ(type_of(ctx.get(), c.code), c.type) << "code " << c.code;
}

TEST(context_test, texts_answer_their_length_or_copy_themselves)
{
    Context ctx = make_context();
    // A null buffer asks for the length without the terminator: 14 characters, so the caller needs
    // 15 bytes.
    EXPECT_EQ(alg_get_param(ALG_PARAM_VERSION_TEXT, nullptr, ctx.get()), 14);
    char buffer[64];
    // The filler makes a write past the terminator visible: index 14 must hold the terminator and
    // index 15 still the filler.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(alg_get_param(ALG_PARAM_VERSION_TEXT, buffer, ctx.get()), ALG_OK);
    EXPECT_STREQ(buffer, "Ravlen SDK 3.5");
    EXPECT_EQ(buffer[15], 'x');  // exactly 15 bytes written

    int len = alg_get_param(ALG_PARAM_NOTICE_TEXT, nullptr, ctx.get());
    ASSERT_GT(len, 0);
    // Room for the text, its terminator at index len and one guard byte at len + 1, which must
    // still be the filler after the copy.
    std::vector<char> notice(len + 2, 'x');
    EXPECT_EQ(alg_get_param(ALG_PARAM_NOTICE_TEXT, notice.data(), ctx.get()), ALG_OK);
    EXPECT_EQ(std::strlen(notice.data()), static_cast<size_t>(len));
    EXPECT_EQ(notice[len + 1], 'x');
    EXPECT_EQ(std::strchr(notice.data(), '\n'), nullptr);  // one line

    // Only the texts treat a null pointer as a question for the length; for integer settings it is
    // an error.
    EXPECT_EQ(alg_get_param(ALG_PARAM_VERSION, nullptr, ctx.get()), ALG_ERR_NULL_ARG);
    EXPECT_EQ(alg_get_param(20000, nullptr, ctx.get()), ALG_ERR_NULL_ARG);
}

TEST(context_test, match_level_and_search_mode_select_coefficients)
{
    // The coefficient pair depends on profile, search mode and match level together. The rows for
    // 800 and 810 repeat those of profile 0: 800 with mode 0 and level 1 gives 880 and 1362, 810
    // with mode 256 and level 1 gives 764 and -57.
    static const struct { int profile, mode, level; int32_t multiplier, offset; } CASES[] = {
        {0, 0, 0, 929, 2898},     {0, 0, 1, 880, 1362},     {0, 0, 2, 535, 1360},
        {0, 256, 0, 788, 2361},   {0, 256, 1, 764, -57},    {0, 256, 2, 461, 32},
        {100, 256, 0, 1000, 0},   {200, 0, 1, 2006, -8725}, {300, 256, 2, 903, -2123},
        {400, 0, 0, 1640, -793},  {500, 256, 1, 1045, -1938}, {600, 0, 2, 903, -1894},
        {700, 256, 0, 977, -2462}, {800, 0, 1, 880, 1362},  {810, 256, 1, 764, -57},
        {900, 0, 0, 570, 1170},   {1000, 256, 2, 826, -4858}, {1100, 0, 1, 1378, -2507},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(testing::Message() << c.profile << "/" << c.mode << "/" << c.level);
        Context ctx = make_context();
        ASSERT_EQ(alg_set_param(ALG_PARAM_PROFILE, c.profile, ctx.get()), ALG_OK);
        ASSERT_EQ(alg_set_param(ALG_PARAM_SEARCH_MODE, c.mode, ctx.get()), ALG_OK);
        ASSERT_EQ(alg_set_param(ALG_PARAM_MATCH_LEVEL, c.level, ctx.get()), ALG_OK);
        EXPECT_EQ(get(ctx.get(), 20021), c.multiplier);
        EXPECT_EQ(get(ctx.get(), 20022), c.offset);
    }

    // The worked sequence: level 1, then search mode 256.
    Context ctx = make_context();
    // Setting the level also moves flags: level 1 clears 20018 and leaves 20017 at 1. The later
    // search mode keeps the level, so the pair becomes the one for mode 256 and level 1, and it
    // lowers 20003 and 20004 from 700 and 1400 to 150 and 300.
    alg_set_param(ALG_PARAM_MATCH_LEVEL, 1, ctx.get());
    EXPECT_EQ(get(ctx.get(), 20021), 880);
    EXPECT_EQ(get(ctx.get(), 20022), 1362);
    EXPECT_EQ(get(ctx.get(), 20017), 1);
    EXPECT_EQ(get(ctx.get(), 20018), 0);
    alg_set_param(ALG_PARAM_SEARCH_MODE, 256, ctx.get());
    EXPECT_EQ(get(ctx.get(), 20021), 764);
    EXPECT_EQ(get(ctx.get(), 20022), -57);
    EXPECT_EQ(get(ctx.get(), 20003), 150);
    EXPECT_EQ(get(ctx.get(), 20004), 300);
}

TEST(context_test, a_direct_coefficient_lasts_until_the_next_selection)
{
    Context ctx = make_context();
    alg_set_param(20021, 1234, ctx.get());
    alg_set_param(ALG_PARAM_THRESHOLD, 60, ctx.get());
    EXPECT_EQ(get(ctx.get(), 20021), 1234);
    // Level 0 is already the current level, yet writing it selects the coefficients again and
    // replaces 1234 with 929. The threshold write before it does not select anything.
    alg_set_param(ALG_PARAM_MATCH_LEVEL, 0, ctx.get());
    EXPECT_EQ(get(ctx.get(), 20021), 929);
}

TEST(context_test, values_outside_an_allowed_set_change_nothing)
{
    static const struct { int code; int32_t value; } CASES[] = {
        {ALG_PARAM_AUX_MODE, 3},      {ALG_PARAM_AUX_MODE, -1},   {ALG_PARAM_MATCH_LEVEL, 3},
        {ALG_PARAM_MATCH_LEVEL, -1},  {ALG_PARAM_SEARCH_MODE, 1}, {ALG_PARAM_SEARCH_MODE, 255},
        {ALG_PARAM_PROFILE, 150},     {ALG_PARAM_PROFILE, -100},  {ALG_PARAM_PROFILE, 1200},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(testing::Message() << c.code << "=" << c.value);
        Context ctx = make_context();
        // Starting from profile 300 puts the context away from its defaults, so a refused value
        // that reset the settings would show up in the snapshot as well.
        alg_set_param(ALG_PARAM_PROFILE, 300, ctx.get());
        std::vector<int32_t> before = snapshot(ctx.get());
        EXPECT_EQ(alg_set_param(c.code, c.value, ctx.get()), ALG_ERR_BAD_VALUE);
        EXPECT_EQ(snapshot(ctx.get()), before);
    }
}

TEST(context_test, aux_mode_writes_its_two_flags)
{
    // Mode 0 sets both flags, mode 1 clears only 10025, and mode 2 clears both.
    static const struct { int mode; int32_t flag_10025, flag_10021; } CASES[] = {
        {0, 1, 1}, {1, 0, 1}, {2, 0, 0}};
    for (const auto &c : CASES) {
        Context ctx = make_context();
        ASSERT_EQ(alg_set_param(ALG_PARAM_AUX_MODE, c.mode, ctx.get()), ALG_OK);
        EXPECT_EQ(get(ctx.get(), 110), c.mode);
        EXPECT_EQ(get(ctx.get(), 10025), c.flag_10025);
        EXPECT_EQ(get(ctx.get(), 10021), c.flag_10021);
    }
}

TEST(context_test, profiles_800_and_810_equal_profile_0)
{
    Context reference = make_context();
    std::vector<int32_t> expected = snapshot(reference.get());
    for (int profile : {800, 810}) {
        Context ctx = make_context();
        ASSERT_EQ(alg_set_param(ALG_PARAM_PROFILE, profile, ctx.get()), ALG_OK);
        // The profile keeps the code that was written, 800 or 810, and is not folded into 0; that
        // entry is the one difference the comparison has to mask.
        EXPECT_EQ(get(ctx.get(), ALG_PARAM_PROFILE), profile);
        std::vector<int32_t> got = snapshot(ctx.get());
        got[6] = 0;  // the profile code itself
        EXPECT_EQ(got, expected) << profile;
    }
}

TEST(context_test, presets_write_only_their_fields)
{
    // The expected values differ from the defaults, so each proves that the preset wrote the
    // field. The last row is the exception: 10000 is still at its default of 120 under profile
    // 1100.
    static const struct { int profile; int code; int32_t value; } CASES[] = {
        {200, 10006, 145}, {200, 10030, 24}, {200, 10034, 1}, {200, 20000, 12},
        {300, 10000, 110}, {300, 20006, 300}, {300, 20013, 100}, {400, 10007, 110},
        {500, 10010, 180}, {500, 20006, 200}, {600, 10000, 90}, {600, 10018, 0},
        {600, 20008, 1156}, {700, 10027, 16}, {700, 20019, 1}, {900, 10037, 1},
        {900, 10032, 20}, {1000, 10033, 16}, {1000, 20012, 70}, {1100, 10036, 1},
        {1100, 10012, 2}, {1100, 10016, 4}, {1100, 10000, 120},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(testing::Message() << c.profile << ": " << c.code);
        Context ctx = make_context();
        ASSERT_EQ(alg_set_param(ALG_PARAM_PROFILE, c.profile, ctx.get()), ALG_OK);
        EXPECT_EQ(get(ctx.get(), c.code), c.value);
    }

    // Profiles 200 and 400 leave 10001 and 10002 as they were; others reset them.
    for (int profile : {200, 400, 300}) {
        Context ctx = make_context();
        // Both values are unlike the defaults 1 and 3, so a reset by the preset can be told from a
        // field left alone.
        alg_set_param(10001, 0, ctx.get());
        alg_set_param(10002, 1, ctx.get());
        alg_set_param(ALG_PARAM_PROFILE, profile, ctx.get());
        bool kept = profile != 300;
        EXPECT_EQ(get(ctx.get(), 10001), kept ? 0 : 1) << profile;
        EXPECT_EQ(get(ctx.get(), 10002), kept ? 1 : 3) << profile;
    }

    // A preset leaves the public settings, the match level and the aux mode alone.
    Context ctx = make_context();
    // These are written before the profile and differ from their defaults, so a preset that
    // touched one of them would be noticed below.
    alg_set_param(ALG_PARAM_THRESHOLD, 60, ctx.get());
    alg_set_param(ALG_PARAM_ROTATION, 30, ctx.get());
    alg_set_param(ALG_PARAM_MERGE_THRESHOLD, 50, ctx.get());
    alg_set_param(ALG_PARAM_MATCH_LEVEL, 2, ctx.get());
    alg_set_param(ALG_PARAM_AUX_MODE, 2, ctx.get());
    alg_set_param(ALG_PARAM_PROFILE, 900, ctx.get());
    EXPECT_EQ(get(ctx.get(), 200), 60);
    EXPECT_EQ(get(ctx.get(), 201), 30);
    EXPECT_EQ(get(ctx.get(), 300), 50);
    EXPECT_EQ(get(ctx.get(), 210), 2);
    // 20017 and 10021 were cleared by match level 2 and aux mode 2, so the preset must keep the
    // side effects of both settings and not just their numbers.
    EXPECT_EQ(get(ctx.get(), 20017), 0);
    EXPECT_EQ(get(ctx.get(), 110), 2);
    EXPECT_EQ(get(ctx.get(), 10021), 0);
    EXPECT_EQ(get(ctx.get(), 20021), 366);  // profile 900, mode 0, level 2
}

TEST(context_test, profile_600_sets_the_pair_limits_until_the_search_mode_is_set)
{
    Context ctx = make_context();
    ASSERT_EQ(alg_set_param(ALG_PARAM_PROFILE, 600, ctx.get()), ALG_OK);
    EXPECT_EQ(get(ctx.get(), 20014), 20);
    EXPECT_EQ(get(ctx.get(), 20015), 500);
    EXPECT_EQ(get(ctx.get(), 20003), 650);
    EXPECT_EQ(get(ctx.get(), 20004), 1300);
    // The search mode is 0 already, but writing it again puts its own limits back over the 650 and
    // 1300 of the profile. A caller who wants the limits of profile 600 must therefore set the
    // profile last.
    ASSERT_EQ(alg_set_param(ALG_PARAM_SEARCH_MODE, 0, ctx.get()), ALG_OK);
    EXPECT_EQ(get(ctx.get(), 20003), 700);
    EXPECT_EQ(get(ctx.get(), 20004), 1400);
}

TEST(context_test, an_open_session_refuses_every_set_but_allows_reads)
{
    Context ctx = make_context();
    ctx->session_open = 1;
    // The list mixes writable codes with the read-only 0 and the unknown 9999. They give the same
    // error, so the session check comes before the code is looked at.
    for (int code : {10000, 20021, 200, 1000, 0, 9999}) {
        SCOPED_TRACE(code);
        EXPECT_EQ(alg_set_param(code, 5, ctx.get()), ALG_ERR_SESSION);
    }
    EXPECT_EQ(get(ctx.get(), 10000), 120);
    EXPECT_EQ(type_of(ctx.get(), 10000), ALG_TYPE_INT);
    ctx->session_open = 0;
    EXPECT_EQ(alg_set_param(10000, 5, ctx.get()), ALG_OK);
}

TEST(context_test, default_context_is_counted)
{
    int32_t value = 0;
    // The count belongs to the whole process, so this test needs earlier tests to have closed the
    // default context as often as they opened it.
    EXPECT_EQ(alg_close(), ALG_ERR_NO_CONTEXT);
    EXPECT_EQ(alg_get_param(200, &value, nullptr), ALG_ERR_NO_CONTEXT);
    EXPECT_EQ(alg_set_param(200, 1, nullptr), ALG_ERR_NO_CONTEXT);

    // alg_init returns the count before the call and alg_close the count after it: two opens give
    // 0 and 1, two closes give 1 and 0. The context goes away only with the last close.
    EXPECT_EQ(alg_init(), 0);
    EXPECT_EQ(alg_init(), 1);
    EXPECT_EQ(alg_set_param(200, 55, nullptr), ALG_OK);
    EXPECT_EQ(alg_get_param(200, &value, nullptr), ALG_OK);
    EXPECT_EQ(value, 55);
    EXPECT_EQ(alg_close(), 1);
    EXPECT_EQ(alg_get_param(200, &value, nullptr), ALG_OK);  // still there
    EXPECT_EQ(alg_close(), 0);
    EXPECT_EQ(alg_get_param(200, &value, nullptr), ALG_ERR_NO_CONTEXT);
    EXPECT_EQ(alg_close(), ALG_ERR_NO_CONTEXT);

    // A new default context starts from the defaults again.
    EXPECT_EQ(alg_init(), 0);
    EXPECT_EQ(alg_get_param(200, &value, nullptr), ALG_OK);
    EXPECT_EQ(value, 47);
    EXPECT_EQ(alg_close(), 0);
}

TEST(context_test, allocation_failure_is_reported)
{
    // With 0 the very first allocation fails, and the failures go on until -1 switches them off,
    // so this one call covers both the create and the init.
    alg_alloc_fail_after(0);
    AlgContext *ctx = alg_context_create();
    int init = alg_init();
    alg_alloc_fail_after(-1);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(init, ALG_ERR_NO_MEMORY);
    EXPECT_EQ(alg_close(), ALG_ERR_NO_CONTEXT);  // the count did not move
    EXPECT_EQ(alg_context_free(nullptr), ALG_ERR_NULL_ARG);
}

} // namespace
