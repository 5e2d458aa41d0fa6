/*
 * Public interface of the fingerprint algorithm library, in the order of
 * the data path: the library's life cycle, its parameters, the internal
 * template, extraction from a grey image, the compact template codec,
 * matching (verification and identification sessions), and the merge of
 * enrollment impressions.
 *
 * A procedural, C-compatible library: plain records, images as tables of row
 * pointers, integer results (0 or a positive value for success, negative
 * ALG_* codes for failure). Every public entry point takes the algorithm
 * context last; a nil context means the library-wide default context made by
 * alg_init().
 *
 * Contexts have no lock: use one context from one thread at a time.
 */
#ifndef ALG_H
#define ALG_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- result codes --------------------------------------------------------- */
enum {
    ALG_OK = 0,                    /* success; for matching: match */
    ALG_NO_MATCH = -1,             /* no match; merge failed */
    ALG_ERR_NO_MEMORY = -2,        /* an allocation failed */
    ALG_ERR_NO_CONTEXT = -3,       /* nil context and no default context */
    ALG_ERR_NULL_ARG = -4,         /* a required pointer is nil */
    ALG_ERR_BAD_VALUE = -5,        /* value outside its allowed set */
    ALG_ERR_UNKNOWN_PARAM = -10,   /* parameter code not recognised */
    ALG_ERR_READ_ONLY = -11,       /* parameter code is read-only */
    ALG_ERR_BAD_DPI = -101,        /* resolution outside 50..5000 */
    ALG_ERR_BAD_SIZE = -102,       /* width or height outside 16..2048 */
    ALG_ERR_IMAGE_REJECTED = -103, /* extraction rejected the image */
    ALG_ERR_SESSION = -1000        /* identification session in the wrong state */
};

/* ---- library and context life cycle --------------------------------------- */

/* The context: settings and state of one user of the library. Its layout is
 * private to the library; it is reached through the calls below. */
typedef struct AlgContext AlgContext;

/* Creates the default context on the first call. Returns the reference count
 * as it was before the call (0 the first time), or ALG_ERR_NO_MEMORY. */
int alg_init(void);

/* Drops one reference to the default context and frees it when the count
 * reaches 0. Returns the new count, or ALG_ERR_NO_CONTEXT when there was
 * none. */
int alg_close(void);

/* A new context with the profile-0 settings, or nil when memory runs out. */
AlgContext *alg_context_create(void);

/* Frees a context and its matcher work area. ALG_ERR_NULL_ARG for nil. */
int alg_context_free(AlgContext *ctx);

/* ---- parameters ----------------------------------------------------------- */

/* Public parameter codes. Raw tuning codes are 10000 + k (extractor,
 * k = 0..38) and 20000 + k (matcher, k = 0..22 without 20002). */
enum {
    ALG_PARAM_TYPE = 0,              /* type query (read) */
    ALG_PARAM_VERSION_TEXT = 10,     /* "Ravlen SDK 3.5" (read) */
    ALG_PARAM_VERSION = 11,          /* 0x40001 (read) */
    ALG_PARAM_CODE_12 = 12,          /* the number 2 (read) */
    ALG_PARAM_NOTICE_TEXT = 13,      /* one-line notice (read) */
    ALG_PARAM_AUX_MODE = 110,        /* 0, 1 or 2 */
    ALG_PARAM_THRESHOLD = 200,       /* match threshold, >= 0 */
    ALG_PARAM_ROTATION = 201,        /* rotation tolerance 0..120 (240ths of a turn) */
    ALG_PARAM_MATCH_LEVEL = 210,     /* 0, 1 or 2 */
    ALG_PARAM_SEARCH_MODE = 220,     /* 0 or 256 */
    ALG_PARAM_MERGE_THRESHOLD = 300, /* enrollment merge threshold, >= 0 */
    ALG_PARAM_PROFILE = 1000         /* tuning profile */
};

/* Type classes answered by the type query. */
enum { ALG_TYPE_READONLY = 5, ALG_TYPE_INT = 6, ALG_TYPE_FLAG = 10, ALG_TYPE_TEXT = 100 };

/* Writes one setting; clamped fields are clamped (ALG_OK), values outside
 * an allowed set are refused and change nothing. Every set is refused with
 * ALG_ERR_SESSION while an identification session is open. */
int alg_set_param(int code, int32_t value, AlgContext *ctx);

/* Reads one setting into *(int32_t *)out. Two special forms:
 *  - code ALG_PARAM_TYPE: `out` carries the code asked about as an integer
 *    ((void *)(intptr_t)code) and the result is its type class;
 *  - the text codes 10 and 13: with a nil `out` the result is the text's
 *    length without its terminating zero; otherwise the text and its zero
 *    are copied into `out`, which must hold length + 1 bytes. */
int alg_get_param(int code, void *out, AlgContext *ctx);

/* ---- the internal template ------------------------------------------------ */
enum {
    ALG_MAX_MINUTIAE = 1024,
    ALG_MAX_SINGULAR = 64,
    ALG_MAX_MAP = 128, /* block map side, in 16 x 16-pixel blocks */
    ALG_BLOCK_SIZE = 16,
    ALG_BLOCK_NONE = 255,      /* block map byte: no block */
    ALG_ORIENT_UNDEFINED = 127 /* block map byte: orientation undefined */
};

/*
 * A fingerprint's features. Directions are 0..239 in 240ths of a turn,
 * measured from +x toward +y (rows grow downward); block orientations 0..119
 * over a half turn. Only the first minutia_count / singular_count entries are
 * meaningful; the used part of the block map is its top-left
 * map_width x map_height corner and every other byte is ALG_BLOCK_NONE.
 * Plain data: copied by value, holds no pointers.
 */
typedef struct AlgTemplate {
    uint8_t density;       /* ridge density key 0..255 */
    int32_t minutia_count; /* 0..1024 */
    int32_t minutia_x[ALG_MAX_MINUTIAE];
    int32_t minutia_y[ALG_MAX_MINUTIAE];
    int32_t minutia_dir[ALG_MAX_MINUTIAE];  /* 0..239 */
    int32_t minutia_type[ALG_MAX_MINUTIAE]; /* 0 ridge ending, 1 bifurcation */
    int32_t minutia_dev[ALG_MAX_MINUTIAE];  /* orientation deviation 0..255 */
    int32_t singular_count;                 /* 0..64 */
    int32_t singular_x[ALG_MAX_SINGULAR];
    int32_t singular_y[ALG_MAX_SINGULAR];
    int32_t singular_dir[ALG_MAX_SINGULAR];      /* 0..239 */
    int32_t singular_kind[ALG_MAX_SINGULAR];     /* 1 core, -1 delta */
    int32_t map_width;                           /* 0..128 blocks */
    int32_t map_height;                          /* 0..128 blocks */
    uint8_t block_map[ALG_MAX_MAP][ALG_MAX_MAP]; /* [row][column] */
} AlgTemplate;

/* Copies src into dst: the used minutiae (without their types: dst keeps its
 * own type entries), the singular points, the whole block map and the map
 * size, and the density. */
void alg_template_copy(AlgTemplate *dst, const AlgTemplate *src);

/* ---- extraction ----------------------------------------------------------- */

/* A grey image (height rows of width bytes, ridges dark) at dpi into out.
 * The rows are used in place: they come back as the masked binary image
 * (ridges 0, everything else 255, all 255 outside the fingerprint area).
 * Checked first, in this order, before any work and with out untouched:
 * the context (ALG_ERR_NO_CONTEXT), dpi 50..5000 (ALG_ERR_BAD_DPI), width
 * and height 16..2048 (ALG_ERR_BAD_SIZE), nil rows or out (ALG_ERR_NULL_ARG).
 * Then ALG_OK, or ALG_ERR_IMAGE_REJECTED when the image quality is too poor
 * (the template is filled all the same), or ALG_ERR_NO_MEMORY (out then
 * holds no minutiae, no singular points and an empty block map). The whole
 * block map is written: 255 outside its map_width x map_height corner. */
int alg_extract(int width, int height, uint8_t **rows, int dpi, AlgTemplate *out, AlgContext *ctx);

/* ---- compact template codec -----------------------------------------------
 * Compact templates come from hosts and files: every decoder takes the
 * number of bytes at hand and never reads past it. Booleans are 1 / 0. */

/* Packs t into out (at least 1023 bytes); returns the length in bytes, at
 * most 1023: the middle 58 of a longer minutia list, at most 3 singular
 * points, a map side of at most 63 blocks, x and y clamped into 0..511,
 * every field clamped or masked to its width; block rows (withBlocks)
 * centre-out while the budget lasts. kind 0 is a template of one
 * extraction, 1 a registration template. */
int PackTemplate(int kind, int withBlocks, const AlgTemplate *t, uint8_t *out, int version);

/* The current body into out; expectedKind 0 or 1 must equal the stored
 * kind, 2 accepts any. Returns 1, or 0 when the data is refused. Any
 * version is read as the current body; it never reads past `length` nor
 * past the header's total length and refuses a total length outside
 * 7..length, a truncated body, a minutia direction of 240 or more, more
 * stored rows than the map has, and a row whose first column exceeds its
 * last or whose last is outside the map. out is untouched when the data is
 * not a compact template (wrong magic, fewer than 7 bytes, bad total
 * length); on any other refusal it holds an empty template whose block map
 * has the stored size and reads 255 throughout. */
int UnpackTemplate(const uint8_t *data, size_t length, AlgTemplate *out, int expectedKind);

/* An att template ("*C") into out; returns the number of bytes it takes,
 * or 0 when refused (not "*C", no block map, truncated, more stored rows
 * than the map has, a malformed row): out is untouched then. The minutia
 * types of out are left as they were (the form has none). */
int UnpackAttTemplate(const uint8_t *data, size_t length, AlgTemplate *out);

/* An att template, or a compact template of version 32, as a version-26
 * compact template in out (at least 1023 bytes): an att template is
 * repacked as a registration template with block rows and every minutia a
 * ridge ending; a version-32 one is copied (its total length) and
 * relabelled. Returns 1, or 0 for anything else. */
int RepackAttTemplate(const uint8_t *data, size_t length, uint8_t *out);

/* Header fields of a compact template (the magic is not checked). */

/* 1 when block rows are stored, 0 otherwise or for fewer than 5 bytes. */
int PackedTemplateHasBlockRows(const uint8_t *data, size_t length);

/* The stated total length, 0 for fewer than 5 bytes. */
int PackedTemplateLength(const uint8_t *data, size_t length);

/* The version 0..63, -1 for fewer than 2 bytes. */
int PackedTemplateVersion(const uint8_t *data, size_t length);

/* Rewrites the first two bytes as the header word of `version` (0..63);
 * nothing else changes. Returns 1, or 0 (nothing written) for fewer than 2
 * bytes or a version outside 0..63. */
int SetPackedTemplateHeader(uint8_t *data, size_t length, int version);

/* ---- matching: verification and identification sessions ------------------- */

/*
 * The result of a match, allocated by the caller. The short form is the
 * first five fields: set size to 20 (a record of just those 20 bytes will
 * do). Size 4120 (sizeof(AlgMatchResult)) asks for the extended form, which
 * adds the minutia correspondences the match found. Fields that a match does
 * not reach (it stops at the first stage below the threshold) keep what the
 * caller put there; score is always written.
 */
typedef struct AlgMatchResult {
    int32_t size;     /* 20 short form, 4120 extended form */
    int32_t score;    /* score of the match (>= 0) */
    int32_t rotation; /* rotation applied to the second template, 0..239 */
    int32_t shift_x;  /* translation applied after the rotation, pixels */
    int32_t shift_y;
    /* extended form only */
    int32_t count;              /* correspondences, 0..1024 */
    int16_t first_index[1024];  /* minutia of the first template */
    int16_t second_index[1024]; /* corresponding minutia of the second */
} AlgMatchResult;

/* Matches a against b (b is the first side of the first match, so
 * verify(a, b) and verify(b, a) may differ). Results: ALG_OK when the score
 * exceeds the match threshold, ALG_NO_MATCH when it does not; otherwise a
 * negative code with score 0, in the order of the checks: nil a or b
 * (ALG_ERR_NULL_ARG), no context, an open identification session
 * (ALG_ERR_SESSION), a template the matcher cannot take (counts outside the
 * record, a minutia direction outside 0..239, a coordinate beyond +-32767,
 * a map side above 128: ALG_ERR_BAD_VALUE), ALG_ERR_NO_MEMORY. A score in
 * the doubtful window (raw parameters 20014..20015) is the truncated
 * average of both directions. result may be nil. */
int alg_verify(const AlgTemplate *a, const AlgTemplate *b, AlgMatchResult *result, AlgContext *ctx);

/* The score of alg_verify, or 0 when it reports an error. */
int MatchAlgTemplates(const AlgTemplate *a, const AlgTemplate *b, AlgContext *ctx);

/* Opens an identification session: the probe is prepared once, and the
 * parameters stay as they are until alg_identify_end (alg_set_param,
 * alg_verify and alg_merge_templates answer ALG_ERR_SESSION meanwhile).
 * ALG_OK, or ALG_ERR_NULL_ARG, ALG_ERR_NO_CONTEXT, ALG_ERR_SESSION (a
 * session is open already and keeps its probe), ALG_ERR_BAD_VALUE as for
 * alg_verify, ALG_ERR_NO_MEMORY (no session is opened then). */
int alg_identify_begin(const AlgTemplate *probe, AlgContext *ctx);

/* Scores one candidate against the session's probe: the score, result and
 * decision that alg_verify(candidate, probe) gives outside a session, and
 * its ALG_ERR_NULL_ARG, ALG_ERR_NO_CONTEXT, ALG_ERR_BAD_VALUE and
 * ALG_ERR_NO_MEMORY; ALG_ERR_SESSION when no session is open. */
int alg_identify_match(const AlgTemplate *candidate, AlgMatchResult *result, AlgContext *ctx);

/* Closes the session: ALG_OK, or ALG_ERR_SESSION when none is open. */
int alg_identify_end(AlgContext *ctx);

/* A candidate prepared once for identification: a compact copy of what
 * alg_identify_match takes from a template at every match and that does
 * not depend on the probe (its minutiae, singular points and block map,
 * and the lengths and directions of its minutia pairs within the
 * context's pair lengths, raw parameters 20005 and 20006), so that a
 * search of many candidates neither copies whole records nor builds their
 * pair tables again. Typically 3 to 5 KB for a template of 58 minutiae.
 * Made by the library's allocation pair; no context keeps a reference. */
typedef struct AlgPreparedCandidate AlgPreparedCandidate;

/* A prepared copy of t under ctx's pair lengths; nil when ctx is nil and
 * there is no default context, when alg_identify_match would refuse t
 * (ALG_ERR_BAD_VALUE), for more than 255 minutiae, a deviation outside
 * -32768..32767, or when memory runs out. t is not kept. */
AlgPreparedCandidate *alg_candidate_prepare(const AlgTemplate *t, AlgContext *ctx);

/* Releases a prepared candidate; nil does nothing. */
void alg_candidate_free(AlgPreparedCandidate *candidate);

/* The bytes a prepared candidate takes (0 for nil). */
size_t alg_candidate_size(const AlgPreparedCandidate *candidate);

/* alg_identify_match of the template the candidate was prepared from: the
 * same score, result and decision, whatever the parameters (a context
 * whose pair lengths differ from those of the preparation builds the pairs
 * anew). ALG_ERR_NULL_ARG, ALG_ERR_NO_CONTEXT, ALG_ERR_SESSION and
 * ALG_ERR_NO_MEMORY as there. */
int alg_identify_match_prepared(const AlgPreparedCandidate *candidate, AlgMatchResult *result, AlgContext *ctx);

/* ---- enrollment merge ----------------------------------------------------- */

/* Merges count (= 3) enrollment impressions into out (written only on
 * success); returns the base index 0..2 or a negative code: ALG_NO_MATCH
 * for another count or when two impressions match below the merge
 * threshold, ALG_ERR_NULL_ARG, ALG_ERR_NO_CONTEXT, ALG_ERR_SESSION,
 * ALG_ERR_BAD_VALUE as for alg_verify, ALG_ERR_NO_MEMORY. */
int alg_merge_templates(int count, const AlgTemplate *const *templates, AlgTemplate *out, AlgContext *ctx);

#ifdef __cplusplus
}
#endif

#endif /* ALG_H */
