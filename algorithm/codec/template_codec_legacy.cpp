// The forms the system reads but no longer writes: the older compact body
// (versions up to 25) into the exchange form, and the att template ("*C"),
// which converts into a current version-26 template.
//
// Both keep minutiae in order of y as y steps, angles in degrees (9 bits)
// and deviations in 7 bits; a y step wider than 7 bits takes two more bits
// from a 5-byte overflow block of up to four entries.
#include "codec/template_codec_internal.h"

#include "core/alg_internal.h"
#include "fpdata.h"

#include <string.h>

namespace {

enum { OVERFLOW_ENTRIES = 4 };

// The overflow block, the minutiae and the singular points of either form
// into fp and sg (whose counts the caller sets). Returns 0 when a read
// would pass the reader's end.
int read_older_features(ByteReader *r, int n, int s, TFPData *fp, TFPSingular *sg)
{
    uint8_t entry[OVERFLOW_ENTRIES];
    for (int j = 0; j < OVERFLOW_ENTRIES; ++j)
        entry[j] = read_u8(r);
    uint8_t high_bits = read_u8(r);

    int next = 0, y = 0;
    for (int i = 0; i < n; ++i) {
        uint32_t first = read_u16(r), second = read_u16(r);
        int step = (int)(first & 0x7F);
        // Entries hold 1-based minutia numbers in increasing order; 0 ends them.
        if (next < OVERFLOW_ENTRIES && entry[next] == i + 1) {
            step |= (high_bits >> (2 * next) & 3) << 7;
            ++next;
        }
        y += step;
        size_t k = (size_t)i;
        fp->X[k] = (int32_t)(first >> 7);
        fp->Y[k] = y;
        fp->Angle[k] = (int32_t)(second >> 7);
        fp->Deviation[k] = (int32_t)(second & 0x7F);
    }
    for (int i = 0; i < s; ++i) {
        uint32_t v = read_u32(r);
        sg->X[i] = (int32_t)(v >> 21);
        sg->Y[i] = (int32_t)(v >> 12 & 0x1FF);
        sg->Kind[i] = (int32_t)(v >> 9 & 7) - 1;
        sg->Angle[i] = (int32_t)(v & 0x1FF);
    }
    return r->ok;
}

// An empty feature set with a map of side m in the exchange form.
void clear_fpdata(TFPData *fp, TFPSingular *sg, int m)
{
    memset(sg, 0, sizeof *sg);
    fp->Count = 0;
    fp->MapSize = m;
    memset(fp->Map, ALG_BLOCK_NONE, sizeof fp->Map);
}

int arrays_hold(const TFPData *fp, int n)
{
    size_t need = (size_t)n;
    return fp->X.size() >= need && fp->Y.size() >= need && fp->Angle.size() >= need &&
           fp->Deviation.size() >= need;
}

} // namespace

int UnpackTemplateToFPData(const uint8_t *data, size_t length, TFPData *fp, TFPSingular *singular,
                           int expectedKind) noexcept
{
    PackedHeader h;
    if (!fp || !singular || !read_packed_header(data, length, &h) || !arrays_hold(fp, h.minutia_count))
        return 0;
    int m = h.map_size;
    // Rows that are not stored must read as "no block", not orientation 0.
    clear_fpdata(fp, singular, m);
    if (expectedKind != 2 && expectedKind != h.kind)
        return 0;

    ByteReader r = byte_reader(data, (size_t)h.total_length, PACKED_HEADER_SIZE);
    if (!read_older_features(&r, h.minutia_count, h.singular_count, fp, singular) ||
        !read_block_rows(&r, m, h.stored_rows, &fp->Map[0][0], FP_MAP_SIDE)) {
        clear_fpdata(fp, singular, m);
        return 0;
    }
    fp->Count = h.minutia_count;
    singular->Count = h.singular_count;
    singular->Density = h.density;
    return 1;
}

int UnpackAttTemplate(const uint8_t *data, size_t length, AlgTemplate *out)
{
    if (!data || !out || length < 2 || data[0] != '*' || data[1] != 'C')
        return 0;
    ByteReader r = byte_reader(data, length, 2);
    int m = read_u8(&r) >> 2;
    uint8_t counts = read_u8(&r), density = read_u8(&r);
    // An att template without a block map is not taken.
    if (!r.ok || m == 0)
        return 0;

    TFPData *fp = NewFPData();
    if (!fp)
        return 0;
    TFPSingular sg;
    clear_fpdata(fp, &sg, m);
    int n = counts >> 2, s = counts & 3;
    int result = 0;
    if (read_older_features(&r, n, s, fp, &sg)) {
        int stored = read_u8(&r);
        if (r.ok && read_block_rows(&r, m, stored, &fp->Map[0][0], FP_MAP_SIDE)) {
            fp->Count = n;
            sg.Count = s;
            sg.Density = density;
            alg_template_from_fpdata(fp, &sg, out);
            result = (int)r.pos;
        }
    }
    DisposeFPData(fp);
    return result;
}

int RepackAttTemplate(const uint8_t *data, size_t length, uint8_t *out)
{
    if (!data || !out)
        return 0;
    // A zero-filled record, so every converted minutia is a ridge ending.
    AlgTemplate *t = static_cast<AlgTemplate *>(alg_alloc(sizeof(AlgTemplate)));
    if (t) {
        int taken = UnpackAttTemplate(data, length, t) > 0;
        if (taken)
            PackTemplate(1, 1, t, out, 26);
        alg_free(t);
        if (taken)
            return 1;
    }
    PackedHeader h;
    if (read_packed_header(data, length, &h) && h.version == 32) {
        memcpy(out, data, (size_t)h.total_length);
        SetPackedTemplateHeader(out, (size_t)h.total_length, 26);
        return 1;
    }
    return 0;
}
