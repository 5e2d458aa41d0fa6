// The exchange form of a feature set: its records, and the conversions to
// and from AlgTemplate (angles in degrees there, 240ths of a turn here).
#include "fpdata.h"

#include "core/alg_internal.h"

#include <string.h>

void *alg_detail::allocate_bytes(std::size_t size)
{
    void *block = alg_alloc(size);
    if (!block)
        throw std::bad_alloc();
    return block;
}

void alg_detail::free_bytes(void *block) noexcept
{
    alg_free(block);
}

namespace
{

// Degrees (opposite sense, half a turn away) to a direction 0..239.
int direction_from_degrees(int angle)
{
    int n = static_cast<int>(static_cast<int64_t>(angle) * 240 / 360) + 120;
    if (n >= 240)
        n -= 240;
    int d = 240 - n;
    if (d >= 240)
        d -= 240;
    // Far-out angles leave 0..239 here; no direction handed to the matcher
    // may index outside its 240-entry tables.
    return wrap_direction(d);
}

// A direction 0..239 to degrees 0..358; odd directions come back one
// higher when converted there and back.
int degrees_from_direction(int direction)
{
    int64_t c = static_cast<int64_t>(direction) + 120;
    if (c >= 240)
        c -= 240;
    int64_t m = 240 - c;
    if (m >= 240)
        m -= 240;
    return static_cast<int>(m * 360 / 240);
}

// How many minutiae the four arrays of fp really hold.
size_t held_entries(const TFPData *fp)
{
    size_t held = fp->X.size();
    if (fp->Y.size() < held)
        held = fp->Y.size();
    if (fp->Angle.size() < held)
        held = fp->Angle.size();
    if (fp->Deviation.size() < held)
        held = fp->Deviation.size();
    return held;
}

} // namespace

bool TImagePoints::Resize(int width, int height) noexcept
{
    try {
        rows_.clear();
        table_.clear();
        width_ = 0;
        if (width < 0 || height < 0)
            return false;
        rows_.resize(static_cast<std::size_t>(height), Row(static_cast<std::size_t>(width)));
        table_.resize(static_cast<std::size_t>(height));
        for (int y = 0; y < height; ++y)
            table_[static_cast<std::size_t>(y)] = rows_[static_cast<std::size_t>(y)].data();
        width_ = width;
        return true;
    } catch (...) {
        rows_.clear();
        table_.clear();
        width_ = 0;
        return false;
    }
}

TFPData *NewFPData() noexcept
{
    try {
        TFPData *fp = new TFPData();
        try {
            fp->X.resize(FP_ARRAY_LENGTH);
            fp->Y.resize(FP_ARRAY_LENGTH);
            fp->Angle.resize(FP_ARRAY_LENGTH);
            fp->Deviation.resize(FP_ARRAY_LENGTH);
        } catch (...) {
            delete fp;
            return nullptr;
        }
        return fp;
    } catch (...) {
        return nullptr;
    }
}

void DisposeFPData(TFPData *fp) noexcept
{
    delete fp;
}

void alg_template_from_fpdata(const TFPData *fp, const TFPSingular *singular, AlgTemplate *out) noexcept
{
    if (!fp || !out)
        return;
    // The caller promises Count <= 1024 and arrays that long; hold to what
    // the records really have rather than read past them.
    size_t held = held_entries(fp);
    int n = clamp(fp->Count, 0, ALG_MAX_MINUTIAE);
    if (static_cast<size_t>(n) > held)
        n = static_cast<int>(held);

    out->minutia_count = n;
    for (int i = 0; i < n; ++i) {
        out->minutia_x[i] = fp->X[static_cast<size_t>(i)];
        out->minutia_y[i] = fp->Y[static_cast<size_t>(i)];
        out->minutia_dev[i] = fp->Deviation[static_cast<size_t>(i)];
        out->minutia_dir[i] = direction_from_degrees(fp->Angle[static_cast<size_t>(i)]);
    }

    memset(out->block_map, ALG_BLOCK_NONE, sizeof out->block_map);
    int m = clamp(fp->MapSize, 0, FP_MAP_SIDE);
    out->map_width = out->map_height = m;
    for (int r = 0; r < m; ++r)
        memcpy(out->block_map[r], fp->Map[r], static_cast<size_t>(m));

    if (!singular) {
        out->density = 0;
        out->singular_count = 0;
        return;
    }
    out->density = singular->Density;
    int s = clamp(singular->Count, 0, ALG_MAX_SINGULAR);
    out->singular_count = s;
    for (int i = 0; i < s; ++i) {
        out->singular_x[i] = singular->X[i];
        out->singular_y[i] = singular->Y[i];
        out->singular_kind[i] = singular->Kind[i];
        out->singular_dir[i] = direction_from_degrees(singular->Angle[i]);
    }
}

void alg_template_to_fpdata(const AlgTemplate *t, TFPData *fp, TFPSingular *singular) noexcept
{
    if (!t || !fp)
        return;
    size_t held = held_entries(fp);
    int n = clamp(t->minutia_count, 0, FP_MAX_CONVERTED);
    if (static_cast<size_t>(n) > held)
        n = static_cast<int>(held);

    fp->Count = n;
    for (int i = 0; i < n; ++i) {
        fp->X[static_cast<size_t>(i)] = t->minutia_x[i];
        fp->Y[static_cast<size_t>(i)] = t->minutia_y[i];
        fp->Deviation[static_cast<size_t>(i)] = t->minutia_dev[i];
        fp->Angle[static_cast<size_t>(i)] = degrees_from_direction(t->minutia_dir[i]);
    }

    memset(fp->Map, ALG_BLOCK_NONE, sizeof fp->Map);
    int w = clamp(t->map_width, 0, FP_MAP_SIDE), h = clamp(t->map_height, 0, FP_MAP_SIDE);
    fp->MapSize = w > h ? w : h;
    for (int r = 0; r < h; ++r)
        memcpy(fp->Map[r], t->block_map[r], static_cast<size_t>(w));

    if (!singular)
        return;
    singular->Density = t->density;
    // AlgTemplate holds 64 points, TFPSingular 100.
    int s = clamp(t->singular_count, 0, ALG_MAX_SINGULAR);
    singular->Count = s;
    for (int i = 0; i < s; ++i) {
        singular->X[i] = t->singular_x[i];
        singular->Y[i] = t->singular_y[i];
        singular->Kind[i] = t->singular_kind[i];
        singular->Angle[i] = degrees_from_direction(t->singular_dir[i]);
    }
}
