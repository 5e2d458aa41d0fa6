/*
 * The exchange form of a feature set and the engine's grey image rows.
 *
 * TFPData with its companion TFPSingular carries minutiae with angles in
 * degrees and a 64-wide block map; the older compact-template body and the
 * att template decode into it, and it converts to and from AlgTemplate.
 * TImagePoints holds an 8-bit image as rows; its row table is what
 * extraction takes as image rows.
 *
 * C++ only (dynamic arrays). Every heap block comes from the library's
 * allocation pair; nothing here throws: failures are reported as nil, 0 or
 * false.
 */
#ifndef ALG_FPDATA_H
#define ALG_FPDATA_H

#include "alg.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace alg_detail {
// The library's allocation pair for the containers below (zero-filled
// blocks, counted by the test hooks). The first throws std::bad_alloc.
void *allocate_bytes(std::size_t size);
void free_bytes(void *block) noexcept;

template <class T> struct Allocator {
    using value_type = T;
    Allocator() noexcept = default;
    template <class U> Allocator(const Allocator<U> &) noexcept {}
    T *allocate(std::size_t n)
    {
        if (n > static_cast<std::size_t>(-1) / sizeof(T))
            throw std::bad_alloc();
        return static_cast<T *>(allocate_bytes(n * sizeof(T)));
    }
    void deallocate(T *p, std::size_t) noexcept { free_bytes(p); }
    template <class U> bool operator==(const Allocator<U> &) const noexcept { return true; }
    template <class U> bool operator!=(const Allocator<U> &) const noexcept { return false; }
};
} // namespace alg_detail

using FPIntArray = std::vector<int32_t, alg_detail::Allocator<int32_t>>;

enum {
    FP_ARRAY_LENGTH = 1024,  /* entries of each TFPData array made by NewFPData */
    FP_MAP_SIDE = 64,        /* TFPData map: rows of 64 bytes */
    FP_MAX_SINGULAR = 100,   /* TFPSingular capacity */
    FP_MAX_CONVERTED = 1000  /* minutiae that alg_template_to_fpdata writes at most */
};

/*
 * A feature set in exchange form. Angles are in degrees, counted in the
 * opposite sense to AlgTemplate directions and starting half a turn away
 * (0 degrees is direction 120). There is no minutia type. Made by
 * NewFPData, released by DisposeFPData.
 */
struct TFPData {
    int32_t Count = 0;     /* minutiae, at most the arrays' length */
    FPIntArray X;          /* column, pixels */
    FPIntArray Y;          /* row, pixels */
    FPIntArray Angle;      /* degrees 0..359 */
    FPIntArray Deviation;  /* orientation deviation */
    int32_t MapSize = 0;   /* side of the square block map, 0..64 */
    uint8_t Map[FP_MAP_SIDE][FP_MAP_SIDE] = {}; /* [row][column], values as in AlgTemplate */

    static void *operator new(std::size_t size) { return alg_detail::allocate_bytes(size); }
    static void operator delete(void *block) noexcept { alg_detail::free_bytes(block); }
};

/* The companion of a TFPData: density and singular points. Plain data,
 * allocated by its user. */
struct TFPSingular {
    uint8_t Density;
    int32_t Count;                  /* 0..100 */
    int32_t X[FP_MAX_SINGULAR];
    int32_t Y[FP_MAX_SINGULAR];
    int32_t Angle[FP_MAX_SINGULAR]; /* degrees */
    int32_t Kind[FP_MAX_SINGULAR];  /* 1 core, -1 delta */
};

/*
 * An 8-bit image as a dynamic array of rows: (*this)[y][x] is pixel (x, y).
 * Rows cannot be resized one by one, so the row table handed out by
 * RowTable() stays valid until the next Resize() or the image's end.
 * Move-only: a copy would share nothing with its row table.
 */
class TImagePoints {
public:
    TImagePoints() noexcept = default;
    TImagePoints(TImagePoints &&) noexcept = default;
    TImagePoints &operator=(TImagePoints &&) noexcept = default;
    TImagePoints(const TImagePoints &) = delete;
    TImagePoints &operator=(const TImagePoints &) = delete;

    /* height rows of width zero bytes. False (and an empty image) when a
     * size is negative or memory runs out. */
    bool Resize(int width, int height) noexcept;

    int Width() const noexcept { return width_; }
    int Height() const noexcept { return static_cast<int>(rows_.size()); }

    uint8_t *operator[](int y) noexcept { return rows_[static_cast<std::size_t>(y)].data(); }
    const uint8_t *operator[](int y) const noexcept { return rows_[static_cast<std::size_t>(y)].data(); }

    /* The table of Height() row pointers (nil for an empty image), for
     * stages that take images as row tables. */
    uint8_t **RowTable() noexcept { return table_.empty() ? nullptr : table_.data(); }

private:
    using Row = std::vector<uint8_t, alg_detail::Allocator<uint8_t>>;
    std::vector<Row, alg_detail::Allocator<Row>> rows_;
    std::vector<uint8_t *, alg_detail::Allocator<uint8_t *>> table_;
    int width_ = 0;
};

/* A new TFPData whose four arrays hold FP_ARRAY_LENGTH zeros (Count,
 * MapSize and Map zero), or nil when memory runs out. */
TFPData *NewFPData() noexcept;

/* Releases fp and its arrays; nil does nothing. */
void DisposeFPData(TFPData *fp) noexcept;

/*
 * Writes out from fp and singular (which may be nil: density 0 and no
 * singular points then): minutia count, positions, deviations and
 * directions, the whole block map (MapSize square copied, the rest 255) and
 * the map size. The minutia types of out are left as they were. Counts are
 * limited to what both records hold, MapSize to 0..64.
 */
void alg_template_from_fpdata(const TFPData *fp, const TFPSingular *singular, AlgTemplate *out) noexcept;

/*
 * Writes fp (and singular, when not nil) from t: at most FP_MAX_CONVERTED
 * minutiae (fewer when fp's arrays are shorter), the block map into the
 * 64-wide Map (255 elsewhere), at most 100 singular points.
 */
void alg_template_to_fpdata(const AlgTemplate *t, TFPData *fp, TFPSingular *singular) noexcept;

/*
 * The older compact-template body (versions up to 25) of the `length` bytes
 * at data into fp (made by NewFPData) and singular. expectedKind 0 or 1
 * must equal the stored kind; 2 accepts any. Never reads past `length` nor
 * past the header's total length. Returns 1, or 0 when refused: fp and
 * singular are untouched when the data is not a compact template (wrong
 * magic, fewer than 7 bytes, a total length outside 7..length) or fp's
 * arrays cannot hold its minutiae; otherwise singular is zero-filled and fp
 * holds no minutiae and a map of the stored size reading 255 throughout.
 */
int UnpackTemplateToFPData(const uint8_t *data, size_t length, TFPData *fp, TFPSingular *singular,
                           int expectedKind) noexcept;

#endif /* ALG_FPDATA_H */
