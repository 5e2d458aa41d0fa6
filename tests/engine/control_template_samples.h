// Control templates for the engine's template tests: compact templates
// packed by the library from generated features, hand-made headers for
// hostile arrays, and control templates put together byte by byte (not
// through ComposeTemplate, so that the tests check it).
#ifndef XQ_TEST_CONTROL_TEMPLATE_SAMPLES_H
#define XQ_TEST_CONTROL_TEMPLATE_SAMPLES_H

#include "alg.h"
#include "control_template.h"
#include "fpdata.h"
#include "support.h"
#include "template_fixtures.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

namespace xq::test
{

using Bytes = std::vector<uint8_t>;

// A compact template the library packs from random features (seed), with
// the given version, kind, block rows and density byte.
inline Bytes packed_template(uint64_t seed, int version, int kind = 1, bool rows = true, int density = 77)
{
    Rng rng(seed);
    auto t = std::make_unique<AlgTemplate>();
    random_template(rng, *t, RandomTemplateShape{40, 2, 8, 16});
    t->density = static_cast<uint8_t>(density);
    Bytes out(1024);
    int length = PackTemplate(kind, rows ? 1 : 0, t.get(), out.data(), version);
    out.resize(static_cast<size_t>(length));
    return out;
}

// A small feature set in exchange form, for the forms the library reads
// but does not write (the older body, the att template): three minutiae in
// order of y, one core, a 4 x 4 block map.
struct ExchangeFeatures {
    struct Dispose {
        void operator()(TFPData *fp) const { DisposeFPData(fp); }
    };
    std::unique_ptr<TFPData, Dispose> fp{NewFPData()};
    TFPSingular sg{};

    explicit ExchangeFeatures(int density = 91)
    {
        sg.Density = static_cast<uint8_t>(density);
        sg.Count = 1, sg.X[0] = 100, sg.Y[0] = 120, sg.Angle[0] = 45, sg.Kind[0] = 1;
        if (!fp)
            return;
        fp->Count = 3;
        for (int i = 0; i < 3; ++i)
            fp->X[i] = 40 + 30 * i, fp->Y[i] = 50 + 20 * i, fp->Angle[i] = 90 * i, fp->Deviation[i] = 5;
        fp->MapSize = 4;
        std::memset(fp->Map, ALG_BLOCK_NONE, sizeof fp->Map);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                fp->Map[r][c] = static_cast<uint8_t>(10 * r + c);
    }
};

// The 7-byte compact header: first word 0xCA80 + version (or `word` when
// given), kind and map size, stored rows and total length, counts, density.
inline Bytes compact_header(int version, int length, int rows = 0, int mapSize = 0, int minutiae = 0,
                            int kind = 1, int density = 50)
{
    int word = 0xCA80 + version;
    int lengthWord = length << 6 | rows;
    return {static_cast<uint8_t>(word),
            static_cast<uint8_t>(word >> 8),
            static_cast<uint8_t>(mapSize << 2 | kind),
            static_cast<uint8_t>(lengthWord),
            static_cast<uint8_t>(lengthWord >> 8),
            static_cast<uint8_t>(minutiae << 2),
            static_cast<uint8_t>(density)};
}

// count bytes of a recognisable pattern (the vendor features of a test).
inline Bytes feature_bytes(size_t count, uint8_t seed = 1)
{
    Bytes out(count);
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(seed + i * 7);
    return out;
}

// count bytes of b from index from.
inline Bytes slice(const Bytes &b, size_t from, size_t count)
{
    return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from),
                 b.begin() + static_cast<std::ptrdiff_t>(from + count));
}

// own + features masked with the vendor block mask.
inline Bytes with_vendor_block(Bytes own, const Bytes &features)
{
    for (uint8_t b : features)
        own.push_back(b ^ VENDOR_BLOCK_MASK);
    return own;
}

} // namespace xq::test

#endif
