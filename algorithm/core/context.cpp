// The algorithm context: creation and release, the library-wide default
// context, and the parameter codes (public rules and the raw field table).
#include "core/alg_internal.h"

#include <string.h>

namespace {

const char VERSION_TEXT[] = "Ravlen SDK 3.5";
const char NOTICE_TEXT[] = "Fingerprint algorithm library; use is subject to the licence supplied with it.";
const int32_t VERSION_NUMBER = 0x40001;
const int32_t CODE_12_NUMBER = 2;

// How a raw code clamps a written value.
enum Clamp { CLAMP_BYTE, CLAMP_MIN0, CLAMP_0_3, CLAMP_PLAIN };

// One row ties a raw code to a byte offset inside AlgContext, so a single setter and a single
// getter serve the whole table. is_byte must agree with the field's real type: it decides whether
// one byte or four are read and written, and a wrong value would spill into neighbouring fields.
struct RawField {
    int code;
    size_t offset;
    bool is_byte;   // uint8_t field (read back widened without sign)
    Clamp clamp;
    int type;       // ALG_TYPE_INT or ALG_TYPE_FLAG
};

// offsetof works from the field name, so reordering AlgContext needs no change to the table. The
// three macros pair the usual widths and clamps; rows that fit none are spelled out. A flag row
// uses CLAMP_PLAIN, so the field keeps whatever int is written, not just 0 or 1.
#define BYTE_FIELD(code, f) {code, offsetof(AlgContext, f), true, CLAMP_BYTE, ALG_TYPE_INT}
#define INT_FIELD(code, f) {code, offsetof(AlgContext, f), false, CLAMP_MIN0, ALG_TYPE_INT}
#define FLAG_FIELD(code, f) {code, offsetof(AlgContext, f), false, CLAMP_PLAIN, ALG_TYPE_FLAG}

// Codes must stay unique, because find_raw_field stops at the first match. A code without a row,
// such as 20002, is unknown to the setter and the getter alike.
const RawField RAW_FIELDS[] = {
    BYTE_FIELD(10000, quality_limit),
    FLAG_FIELD(10001, two_scale_binarization),
    {10002, offsetof(AlgContext, spare_10002), false, CLAMP_0_3, ALG_TYPE_INT},
    INT_FIELD(10003, binarize_radius_1),
    INT_FIELD(10004, binarize_radius_2),
    INT_FIELD(10005, binarize_radius_3),
    BYTE_FIELD(10006, density_high),
    BYTE_FIELD(10007, density_low),
    BYTE_FIELD(10008, pixel_orientation_level),
    BYTE_FIELD(10009, block_contrast_level),
    BYTE_FIELD(10010, low_quality_level),
    BYTE_FIELD(10011, sparse_level),
    INT_FIELD(10012, gradient_smoothing_passes),
    BYTE_FIELD(10013, estimate_high),
    BYTE_FIELD(10014, estimate_low),
    INT_FIELD(10015, estimate_base),
    INT_FIELD(10016, estimate_span),
    INT_FIELD(10017, thinning_passes),
    FLAG_FIELD(10018, facing_pair_test),
    FLAG_FIELD(10019, keep_input_copy),
    INT_FIELD(10020, spare_10020),
    FLAG_FIELD(10021, aux_flag_10021),
    FLAG_FIELD(10022, spare_10022),
    INT_FIELD(10023, spare_10023),
    FLAG_FIELD(10024, spare_10024),
    FLAG_FIELD(10025, aux_flag_10025),
    INT_FIELD(10026, stretch_mean_radius),
    INT_FIELD(10027, stretch_radius),
    INT_FIELD(10028, ridge_quality_radius),
    INT_FIELD(10029, ridge_quality_mean_radius),
    INT_FIELD(10030, orientation_radius),
    INT_FIELD(10031, gradient_half_window),
    INT_FIELD(10032, estimate_half_window),
    INT_FIELD(10033, orientation_quality_radius),
    FLAG_FIELD(10034, orientation_squared),
    FLAG_FIELD(10035, fill_background),
    FLAG_FIELD(10036, smooth_mask),
    FLAG_FIELD(10037, third_mean),
    INT_FIELD(10038, low_quality_radius),
    INT_FIELD(20000, length_tolerance),
    INT_FIELD(20001, angle_tolerance),
    INT_FIELD(20003, first_pair_limit),
    INT_FIELD(20004, second_pair_limit),
    INT_FIELD(20005, min_pair_length),
    INT_FIELD(20006, max_pair_length),
    INT_FIELD(20007, core_range),
    INT_FIELD(20008, core_divisor),
    INT_FIELD(20009, core_margin),
    INT_FIELD(20010, deviation_range),
    INT_FIELD(20011, deviation_divisor),
    INT_FIELD(20012, normalise_pair_count),
    INT_FIELD(20013, normalise_numerator),
    INT_FIELD(20014, two_way_low),
    INT_FIELD(20015, two_way_high),
    FLAG_FIELD(20016, density_weighting),
    FLAG_FIELD(20017, deviation_term),
    FLAG_FIELD(20018, block_map_term),
    FLAG_FIELD(20019, core_distances),
    FLAG_FIELD(20020, one_to_one),
    {20021, offsetof(AlgContext, score_multiplier), false, CLAMP_PLAIN, ALG_TYPE_INT},
    {20022, offsetof(AlgContext, score_offset), false, CLAMP_PLAIN, ALG_TYPE_INT},
};

#undef BYTE_FIELD
#undef INT_FIELD
#undef FLAG_FIELD

const RawField *find_raw_field(int code)
{
    for (const RawField &f : RAW_FIELDS)
        if (f.code == code)
            return &f;
    return nullptr;
}

// Values out of range are cut, not refused: for a byte field 300 becomes 255 and -5 becomes 0.
// This happens on the full int32_t before set_raw_param narrows it; the cast alone would turn 300
// into 44.
int32_t clamp_value(Clamp rule, int32_t value)
{
    switch (rule) {
    case CLAMP_BYTE:
        return clamp(value, 0, 255);
    case CLAMP_MIN0:
        return value < 0 ? 0 : value;
    case CLAMP_0_3:
        return clamp(value, 0, 3);
    case CLAMP_PLAIN:
        break;
    }
    return value;
}

// Copies a text code's text, or answers its length when `out` is nil.
int read_text(const char *text, void *out)
{
    // The answered length leaves out the terminator, but the copy includes it, so the caller's
    // buffer needs one byte more than the length: 14 is answered for VERSION_TEXT and 15 bytes are
    // written. No buffer size is passed in, so asking with a null pointer first is how a caller
    // learns it.
    size_t len = strlen(text);
    if (!out)
        return (int)len;
    memcpy(out, text, len + 1);
    return ALG_OK;
}

// A public code of three values that writes itself and, from its row, two
// raw flags: the aux mode and the match level.
struct ModeSwitch {
    // Pointers to members let one routine drive both switches. rows is indexed by the mode value
    // and its columns follow the order of flags: match level 1 picks {1, 0}, which sets
    // deviation_term and clears block_map_term.
    int32_t AlgContext::*mode;
    int32_t AlgContext::*flags[2];
    int32_t rows[3][2];
};

const ModeSwitch AUX_MODE = {&AlgContext::aux_mode,
                             {&AlgContext::aux_flag_10025, &AlgContext::aux_flag_10021},
                             {{1, 1}, {0, 1}, {0, 0}}};
const ModeSwitch MATCH_LEVEL = {&AlgContext::match_level,
                                {&AlgContext::deviation_term, &AlgContext::block_map_term},
                                {{1, 1}, {1, 0}, {0, 0}}};

// ALG_OK, or ALG_ERR_BAD_VALUE (nothing written) for a value outside 0..2.
int apply_mode(const ModeSwitch &with, int value, AlgContext *ctx)
{
    // The test comes before the first write because value also indexes rows, and so that a refused
    // value leaves the mode and its flags in agreement.
    if (value < 0 || value > 2)
        return ALG_ERR_BAD_VALUE;
    ctx->*with.mode = value;
    ctx->*with.flags[0] = with.rows[value][0];
    ctx->*with.flags[1] = with.rows[value][1];
    return ALG_OK;
}

// The library-wide default context and its reference count. Like the
// context itself these carry no lock: alg_init and alg_close are made
// from one thread.
AlgContext *default_context = nullptr;
// Between calls, a count above zero goes with a non-null default_context; alg_init raises it only
// after creation has succeeded.
int default_refs = 0;

} // namespace

int stub_true(void)
{
    return 1;
}

void stub_void(void) {}

AlgContext *resolve_context(AlgContext *ctx)
{
    return ctx ? ctx : default_context;
}

// Expects a context already resolved, since the offset is added to ctx directly. A raw write
// changes just its own field: writing 20017 leaves match_level as it was and does not call
// update_score_coefficients, unlike set_match_level.
int set_raw_param(int code, int32_t value, AlgContext *ctx)
{
    const RawField *f = find_raw_field(code);
    if (!f)
        return ALG_ERR_UNKNOWN_PARAM;
    char *field = reinterpret_cast<char *>(ctx) + f->offset;
    int32_t v = clamp_value(f->clamp, value);
    if (f->is_byte)
        *reinterpret_cast<uint8_t *>(field) = (uint8_t)v;
    else
        memcpy(field, &v, sizeof v);
    return ALG_OK;
}

int get_raw_param(int code, int32_t *out, AlgContext *ctx)
{
    const RawField *f = find_raw_field(code);
    if (!f)
        return ALG_ERR_UNKNOWN_PARAM;
    // The code is looked up first, so an unknown code with a null out answers
    // ALG_ERR_UNKNOWN_PARAM.
    if (!out)
        return ALG_ERR_NULL_ARG;
    const char *field = reinterpret_cast<const char *>(ctx) + f->offset;
    if (f->is_byte)
        *out = *reinterpret_cast<const uint8_t *>(field);
    else
        memcpy(out, field, sizeof *out);
    return ALG_OK;
}

int raw_param_type(int code)
{
    const RawField *f = find_raw_field(code);
    // An unknown code gives ALG_ERR_BAD_VALUE here, where the raw setter and getter give
    // ALG_ERR_UNKNOWN_PARAM.
    return f ? f->type : ALG_ERR_BAD_VALUE;
}

int set_aux_mode(int mode, AlgContext *ctx)
{
    return apply_mode(AUX_MODE, mode, ctx);
}

int set_match_level(int level, AlgContext *ctx)
{
    int rc = apply_mode(MATCH_LEVEL, level, ctx);
    // The coefficients are recomputed only once the new level and its flags are stored; a refused
    // level leaves them untouched.
    if (rc == ALG_OK)
        update_score_coefficients(ctx);
    return rc;
}

int set_search_mode(int mode, AlgContext *ctx)
{
    // Only 0 and 256 are accepted, and any other value returns before a field is written. The
    // limits and search_mode must be stored before update_score_coefficients runs, as it works
    // from the context.
    if (mode == 0) {
        ctx->first_pair_limit = 700;
        ctx->second_pair_limit = 1400;
    } else if (mode == 256) {
        ctx->first_pair_limit = 150;
        ctx->second_pair_limit = 300;
    } else {
        return ALG_ERR_BAD_VALUE;
    }
    ctx->two_way_low = 20;
    ctx->two_way_high = 500;
    ctx->search_mode = mode;
    update_score_coefficients(ctx);
    return ALG_OK;
}

AlgContext *alg_context_create(void)
{
    // The block arrives zero-filled, so a field that none of the steps below writes reads as 0.
    AlgContext *ctx = static_cast<AlgContext *>(alg_alloc(sizeof(AlgContext)));
    if (!ctx)
        return nullptr;
    // The order matters: the preset and the mode setters each recompute the
    // score coefficients from what is set so far.
    ctx->workspace = nullptr;
    apply_profile_preset(0, ctx);
    set_search_mode(0, ctx);
    set_aux_mode(0, ctx);
    // Coming last of the setters, this leaves the coefficients computed with the search mode and
    // both matcher flags in place.
    set_match_level(0, ctx);
    ctx->match_threshold = 47;
    ctx->merge_threshold = 63;
    ctx->rotation_tolerance = 120;
    ctx->session_open = 0;
    return ctx;
}

int alg_context_free(AlgContext *ctx)
{
    if (!ctx)
        return ALG_ERR_NULL_ARG;
    // The work area goes first, because its only pointer here lives in the block freed next.
    match_workspace_free(ctx->workspace);
    alg_free(ctx);
    return ALG_OK;
}

int alg_init(void)
{
    // Only the first call creates the context. On failure the count stays 0, so a later call tries
    // again.
    if (default_refs == 0) {
        if (!stub_true())
            return ALG_ERR_NO_MEMORY;
        default_context = alg_context_create();
        if (!default_context)
            return ALG_ERR_NO_MEMORY;
    }
    // Answers the count before this call: 0 for the first user, 1 for the second.
    return default_refs++;
}

int alg_close(void)
{
    if (default_refs == 0)
        return ALG_ERR_NO_CONTEXT;
    // Answers how many users remain, so with two of them the first close returns 1 and keeps the
    // context alive. The last one frees it and returns 0.
    if (--default_refs > 0)
        return default_refs;
    if (!default_context)
        return ALG_ERR_NO_CONTEXT;
    alg_context_free(default_context);
    default_context = nullptr;
    stub_void();
    return 0;
}

int alg_set_param(int code, int32_t value, AlgContext *ctx)
{
    ctx = resolve_context(ctx);
    if (!ctx)
        return ALG_ERR_NO_CONTEXT;
    // Settings are frozen while an identification session is open, raw codes included, because
    // this test precedes the split by code. alg_get_param has no such test, so reading still
    // works.
    if (ctx->session_open)
        return ALG_ERR_SESSION;
    if (code > 9999)
        return set_raw_param(code, value, ctx);
    switch (code) {
    case ALG_PARAM_TYPE:
    case ALG_PARAM_VERSION_TEXT:
    case ALG_PARAM_VERSION:
    case ALG_PARAM_CODE_12:
    case ALG_PARAM_NOTICE_TEXT:
        return ALG_ERR_READ_ONLY;
    case ALG_PARAM_AUX_MODE:
        return set_aux_mode(value, ctx);
    case ALG_PARAM_THRESHOLD:
        // Thresholds and the rotation are cut into range and answer ALG_OK, whereas the mode and
        // level codes refuse a bad value.
        ctx->match_threshold = value < 0 ? 0 : value;
        return ALG_OK;
    case ALG_PARAM_ROTATION:
        ctx->rotation_tolerance = clamp(value, 0, 120);
        return ALG_OK;
    case ALG_PARAM_MATCH_LEVEL:
        return set_match_level(value, ctx);
    case ALG_PARAM_SEARCH_MODE:
        return set_search_mode(value, ctx);
    case ALG_PARAM_MERGE_THRESHOLD:
        ctx->merge_threshold = value < 0 ? 0 : value;
        return ALG_OK;
    case ALG_PARAM_PROFILE:
        return apply_profile_preset(value, ctx);
    default:
        return ALG_ERR_UNKNOWN_PARAM;
    }
}

// The type class of a code, for the type query.
static int param_type(int code)
{
    if (code > 9999)
        return raw_param_type(code);
    switch (code) {
    case ALG_PARAM_VERSION_TEXT:
    case ALG_PARAM_NOTICE_TEXT:
        return ALG_TYPE_TEXT;
    case ALG_PARAM_VERSION:
    case ALG_PARAM_CODE_12:
        return ALG_TYPE_READONLY;
    case ALG_PARAM_AUX_MODE:
    case ALG_PARAM_THRESHOLD:
    case ALG_PARAM_ROTATION:
    case ALG_PARAM_MATCH_LEVEL:
    case ALG_PARAM_SEARCH_MODE:
    case ALG_PARAM_MERGE_THRESHOLD:
    case ALG_PARAM_PROFILE:
        return ALG_TYPE_INT;
    // ALG_PARAM_TYPE itself has no class and ends up here.
    default:
        return ALG_ERR_BAD_VALUE;
    }
}

int alg_get_param(int code, void *out, AlgContext *ctx)
{
    ctx = resolve_context(ctx);
    if (!ctx)
        return ALG_ERR_NO_CONTEXT;
    if (code > 9999)
        return get_raw_param(code, static_cast<int32_t *>(out), ctx);

    // This has to come before any use of out as a pointer, since here it is just a number: asking
    // about 10001 passes 10001 cast to a pointer and gets ALG_TYPE_FLAG as the return value.
    // Nothing is stored through it.
    if (code == ALG_PARAM_TYPE) {
        // The code asked about travels in the pointer argument itself.
        int asked = (int)(intptr_t)out;
        if (asked == 0)
            return ALG_ERR_NULL_ARG;
        return param_type(asked);
    }
    // Text codes are handled ahead of the null check below because for them a null out is a valid
    // request for the length.
    if (code == ALG_PARAM_VERSION_TEXT)
        return read_text(VERSION_TEXT, out);
    if (code == ALG_PARAM_NOTICE_TEXT)
        return read_text(NOTICE_TEXT, out);

    int32_t value;
    switch (code) {
    case ALG_PARAM_VERSION: value = VERSION_NUMBER; break;
    case ALG_PARAM_CODE_12: value = CODE_12_NUMBER; break;
    case ALG_PARAM_AUX_MODE: value = ctx->aux_mode; break;
    case ALG_PARAM_THRESHOLD: value = ctx->match_threshold; break;
    case ALG_PARAM_ROTATION: value = ctx->rotation_tolerance; break;
    case ALG_PARAM_MATCH_LEVEL: value = ctx->match_level; break;
    case ALG_PARAM_SEARCH_MODE: value = ctx->search_mode; break;
    case ALG_PARAM_MERGE_THRESHOLD: value = ctx->merge_threshold; break;
    case ALG_PARAM_PROFILE: value = ctx->profile; break;
    default:
        return ALG_ERR_UNKNOWN_PARAM;
    }
    // Checked after the switch, so an unknown code is reported as such even when out is null.
    if (!out)
        return ALG_ERR_NULL_ARG;
    *static_cast<int32_t *>(out) = value;
    return ALG_OK;
}
