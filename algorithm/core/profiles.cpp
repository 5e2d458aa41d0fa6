// Tuning profiles: the preset each profile writes, and the score
// coefficients chosen by profile, search mode and match level.
#include "core/alg_internal.h"

namespace {

// Pairs a parameter code with the value to write for it. Code 0 ends a difference list, so no real
// parameter may use it.
struct CodeValue {
    int code;
    int32_t value;
};

// The fields a preset writes, with their profile-0 values. The aux mode's
// two flags (10021, 10025), the match level's, the search mode's and the
// public thresholds are not preset fields. 20003 and 20004 are written by
// profile 600 only (see PROFILE_600_EXTRA).
const CodeValue PRESET_DEFAULTS[] = {
    {10000, 120}, {10001, 1},    {10002, 3},   {10003, 3},   {10004, 5},
    {10005, 7},   {10006, 130},  {10007, 115}, {10008, 19},  {10009, 17},
    {10010, 196}, {10011, 207},  {10012, 0},   {10013, 30},  {10014, 20},
    {10015, 0},   {10016, 0},    {10017, 12},  {10018, 1},   {10019, 1},
    {10020, 1024},{10022, 1},    {10023, 64},  {10024, 0},   {10026, 4},
    {10027, 128}, {10028, 16},   {10029, 16},  {10030, 12},  {10031, 12},
    {10032, 12},  {10033, 12},   {10034, 0},   {10035, 0},   {10036, 0},
    {10037, 0},   {10038, 16},
    {20000, 13},  {20001, 9},    {20005, 50},  {20006, 150}, {20007, 30},
    {20008, 900}, {20009, 40},   {20010, 30},  {20011, 900}, {20012, 100},
    {20013, 200}, {20016, 1},    {20019, 0},   {20020, 1},
};

// Marks a preset field that a profile leaves as it is.
const int32_t NOT_WRITTEN = INT32_MIN;

// Differences are held against PRESET_DEFAULTS, not against another profile. Unused entries are
// zero-filled, which supplies the ending code; the longest list, that of 700, has 15 entries and
// leaves one for it.
struct Profile {
    int profile;
    CodeValue differences[16];  // ends at the first code 0
};

// An empty list means the plain defaults, so 0, 100, 800 and 810 write the same preset. A code
// listed here takes effect only if PRESET_DEFAULTS has it too, because the lookup starts from the
// fields there.
const Profile PROFILES[] = {
    {0, {}},
    {100, {}},
    {200, {{10001, NOT_WRITTEN}, {10002, NOT_WRITTEN}, {10006, 145}, {10010, 185},
           {10012, 2}, {10016, 4}, {10026, 6}, {10030, 24}, {10033, 20}, {10034, 1},
           {10035, 1}, {20000, 12}, {20005, 20}}},
    {300, {{10000, 110}, {10006, 102}, {10007, 92}, {10012, 2}, {10016, 4},
           {20000, 14}, {20001, 10}, {20005, 10}, {20006, 300}, {20012, 50},
           {20013, 100}}},
    {400, {{10001, NOT_WRITTEN}, {10002, NOT_WRITTEN}, {10006, 145}, {10007, 110},
           {10012, 2}, {10016, 4}, {10034, 1}, {10035, 1}, {20000, 12}, {20005, 20}}},
    {500, {{10010, 180}, {10012, 2}, {10016, 4}, {20000, 12}, {20005, 20}, {20006, 200}}},
    {600, {{10000, 90}, {10006, 147}, {10007, 125}, {10008, 17}, {10012, 2},
           {10016, 4}, {10018, 0}, {20005, 35}, {20006, 300}, {20007, 34},
           {20008, 1156}, {20009, 45}}},
    {700, {{10006, 147}, {10007, 126}, {10010, 185}, {10012, 2}, {10016, 4},
           {10026, 16}, {10027, 16}, {20005, 25}, {20006, 220}, {20007, 34},
           {20008, 1156}, {20009, 45}, {20012, 300}, {20013, 600}, {20019, 1}}},
    {800, {}},
    {810, {}},
    {900, {{10010, 130}, {10012, 2}, {10016, 4}, {10030, 20}, {10031, 20},
           {10032, 20}, {10037, 1}, {20000, 16}, {20005, 20}, {20012, 130},
           {20013, 260}}},
    {1000, {{10012, 2}, {10016, 4}, {10030, 16}, {10031, 16}, {10033, 16},
            {20000, 14}, {20005, 20}, {20012, 70}, {20013, 140}}},
    {1100, {{10012, 2}, {10016, 4}, {10036, 1}, {20005, 20}}},
};

// Neither code is in PRESET_DEFAULTS, so as differences they would be ignored;
// apply_profile_preset writes them in a step of its own.
const CodeValue PROFILE_600_EXTRA[] = {{20003, 650}, {20004, 1300}};

struct Coefficients {
    int32_t multiplier, offset;
};

// Rows by profile; columns: search mode 0 levels 0..2, then mode 256
// levels 0..2. Profiles 0, 800 and 810 share the first row.
struct CoefficientRow {
    int profile;
    Coefficients by_mode_level[2][3];
};

// A new profile needs a row here as well as in PROFILES, or update_score_coefficients finds
// nothing for it. Example: profile 300 in search mode 256 at level 1 reads [1][1], which is {1714,
// -7682}.
const CoefficientRow COEFFICIENTS[] = {
    {0, {{{929, 2898}, {880, 1362}, {535, 1360}}, {{788, 2361}, {764, -57}, {461, 32}}}},
    {100, {{{1015, 3821}, {971, 2197}, {578, 1792}}, {{1000, 0}, {955, -3075}, {573, -3092}}}},
    {200, {{{2200, -6318}, {2006, -8725}, {1153, -5571}}, {{1492, -5578}, {1249, -7476}, {750, -4592}}}},
    {300, {{{2391, -1822}, {2394, -6096}, {1317, -3111}}, {{2069, -6435}, {1714, -7682}, {903, -2123}}}},
    {400, {{{1640, -793}, {1428, -1627}, {876, -1178}}, {{1122, -744}, {978, -3189}, {636, -2218}}}},
    {500, {{{1470, 572}, {1332, -315}, {857, -890}}, {{1153, 262}, {1045, -1938}, {686, -2762}}}},
    {600, {{{1475, 894}, {1365, -1052}, {903, -1894}}, {{1151, -2015}, {1027, -4866}, {694, -5109}}}},
    {700, {{{739, 894}, {629, -714}, {419, -1819}}, {{977, -2462}, {782, -4637}, {569, -5802}}}},
    {900, {{{570, 1170}, {537, -794}, {366, -2590}}, {{559, -2007}, {499, -4867}, {357, -6400}}}},
    {1000, {{{1911, -3207}, {1766, -5212}, {1047, -4266}}, {{1541, -3387}, {1384, -6392}, {826, -4858}}}},
    {1100, {{{1514, -528}, {1378, -2507}, {783, -1512}}, {{1095, -729}, {933, -3172}, {644, -5583}}}},
};

// Returns a pointer into the constant table, not to be freed, or nullptr for an unknown profile
// number.
const Profile *find_profile(int profile)
{
    for (const Profile &p : PROFILES)
        if (p.profile == profile)
            return &p;
    return nullptr;
}

// The value a profile gives a preset field: its difference, or the
// profile-0 value.
int32_t preset_value(const Profile &p, const CodeValue &field)
{
    // For profile 500, field 10010 is found in the list and gives 180, while 10006 is not and
    // falls back to 130.
    for (const CodeValue &d : p.differences) {
        if (d.code == 0)
            break;
        if (d.code == field.code)
            return d.value;
    }
    return field.value;
}

} // namespace

// An unknown profile is refused before anything is written, so the context stays as it was.
int apply_profile_preset(int profile, AlgContext *ctx)
{
    const Profile *p = find_profile(profile);
    if (!p)
        return ALG_ERR_BAD_VALUE;
    // Walking all defaults rather than just the differences undoes the previous profile: going
    // from 500 to 0 puts 10010 back from 180 to 196.
    for (const CodeValue &field : PRESET_DEFAULTS) {
        int32_t v = preset_value(*p, field);
        // A skipped field keeps whatever the context held before, as 10001 and 10002 do under
        // profiles 200 and 400.
        if (v != NOT_WRITTEN)
            set_raw_param(field.code, v, ctx);
    }
    if (profile == 600)
        for (const CodeValue &extra : PROFILE_600_EXTRA)
            set_raw_param(extra.code, extra.value, ctx);
    // Must be stored before the next call, which picks its row by ctx->profile.
    ctx->profile = profile;
    update_score_coefficients(ctx);
    return ALG_OK;
}

// Depends on profile, search_mode and match_level together, so it has to run again after a change
// to one of them. On ALG_ERR_BAD_VALUE the earlier multiplier and offset remain.
int update_score_coefficients(AlgContext *ctx)
{
    int row_profile = (ctx->profile == 800 || ctx->profile == 810) ? 0 : ctx->profile;
    // Only 0 and 256 have columns; other search modes become -1 and are refused below, before they
    // can index the table.
    int mode = ctx->search_mode == 0 ? 0 : (ctx->search_mode == 256 ? 1 : -1);
    int level = ctx->match_level;
    if (mode < 0 || level < 0 || level > 2)
        return ALG_ERR_BAD_VALUE;
    for (const CoefficientRow &row : COEFFICIENTS) {
        if (row.profile == row_profile) {
            ctx->score_multiplier = row.by_mode_level[mode][level].multiplier;
            ctx->score_offset = row.by_mode_level[mode][level].offset;
            return ALG_OK;
        }
    }
    return ALG_ERR_BAD_VALUE;
}
