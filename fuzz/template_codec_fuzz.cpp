// Fuzzes every decoder of the compact template codec with random and
// truncated bytes, each handed over in a heap block of exactly its length so
// that AddressSanitizer sees any read past it. Whatever a decoder accepts
// must hold only values the matcher can take, and must pack and unpack again
// unchanged; whatever PackTemplate writes (from any field values) must be
// accepted.
//
// With XQ_FUZZ_WRITE_SEEDS=<folder> set, LLVMFuzzerInitialize writes valid
// templates of every form into that folder as seeds (scripts/fuzz.sh asks
// for them when a corpus folder is empty).
#include "alg.h"
#include "codec/template_codec_internal.h"
#include "fpdata.h"
#include "fuzz_check.h"
#include "fuzz_seeds.h"

#include "support.h"
#include "template_fixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// Work records, made once (the fuzzer runs one input at a time).
struct Work {
    AlgTemplate a, b;
    TFPData *fp = NewFPData();
    uint8_t packed[PACKED_MAX_LENGTH];
};

Work &work()
{
    static Work *w = new Work;
    return *w;
}

void check_template(const AlgTemplate &t)
{
    CHECK(t.minutia_count >= 0 && t.minutia_count <= 63);
    CHECK(t.singular_count >= 0 && t.singular_count <= 3);
    CHECK(t.map_width >= 0 && t.map_width <= 63 && t.map_width == t.map_height);
    for (int i = 0; i < t.minutia_count; ++i) {
        CHECK(t.minutia_dir[i] >= 0 && t.minutia_dir[i] < 240);
        CHECK(t.minutia_x[i] >= 0 && t.minutia_x[i] <= 511);
        CHECK(t.minutia_y[i] >= 0);
    }
    for (int i = 0; i < t.singular_count; ++i)
        CHECK(t.singular_dir[i] >= 0 && t.singular_dir[i] < 512);
    static const uint8_t NONE[ALG_MAX_MAP] = {
#define NONE8 255, 255, 255, 255, 255, 255, 255, 255
#define NONE32 NONE8, NONE8, NONE8, NONE8
        NONE32, NONE32, NONE32, NONE32};
    for (int r = 0; r < ALG_MAX_MAP; ++r) {
        int from = r < t.map_height ? t.map_width : 0;
        CHECK(std::memcmp(t.block_map[r] + from, NONE, static_cast<size_t>(ALG_MAX_MAP - from)) == 0);
    }
}

// A template that UnpackTemplate accepted packs into one that reads back
// the same (when its values are within what PackTemplate stores).
void check_repack(const AlgTemplate &t, int kind)
{
    if (t.minutia_count > 58)
        return;
    for (int i = 0; i < t.singular_count; ++i)
        if (t.singular_x[i] > 511 || t.singular_dir[i] > 359)
            return;
    Work &w = work();
    int len = PackTemplate(kind, 1, &t, w.packed, 29);
    CHECK(len >= 7 && len <= PACKED_MAX_LENGTH);
    Bytes exact(w.packed, w.packed + len);
    CHECK(UnpackTemplate(exact.data(), exact.size(), &w.b, 2) == 1);
    CHECK(std::memcmp(&t, &w.b, sizeof t) == 0);
}

void decode_current(const uint8_t *data, size_t n)
{
    Work &w = work();
    for (int kind = 0; kind <= 2; ++kind)
        if (UnpackTemplate(data, n, &w.a, kind) == 1) {
            check_template(w.a);
            if (kind == 2)
                check_repack(w.a, data[2] & 3); // accepted: at least 7 bytes
        }
}

void decode_older(const uint8_t *data, size_t n)
{
    Work &w = work();
    if (!w.fp)
        return;
    TFPSingular sg;
    if (UnpackTemplateToFPData(data, n, w.fp, &sg, 2) == 1) {
        CHECK(w.fp->Count >= 0 && w.fp->Count <= 63);
        CHECK(w.fp->MapSize >= 0 && w.fp->MapSize <= 63);
        CHECK(sg.Count >= 0 && sg.Count <= 3);
        std::memset(&w.a, 0, sizeof w.a);
        alg_template_from_fpdata(w.fp, &sg, &w.a);
        check_template(w.a);
    }
}

void decode_att(const uint8_t *data, size_t n)
{
    Work &w = work();
    int used = UnpackAttTemplate(data, n, &w.a);
    CHECK(used >= 0 && static_cast<size_t>(used) <= n);
    if (used > 0)
        check_template(w.a);

    Bytes out(PACKED_MAX_LENGTH);
    if (RepackAttTemplate(data, n, out.data()) == 1) {
        int len = PackedTemplateLength(out.data(), out.size());
        CHECK(len >= 7 && len <= PACKED_MAX_LENGTH);
        CHECK(PackedTemplateVersion(out.data(), out.size()) == 26);
        if (used > 0)
            CHECK(UnpackTemplate(out.data(), static_cast<size_t>(len), &w.b, 1) == 1);
    }
}

void decode_headers(const uint8_t *data, size_t n)
{
    int len = PackedTemplateLength(data, n);
    CHECK(len >= 0 && len <= PACKED_MAX_LENGTH);
    int v = PackedTemplateVersion(data, n);
    CHECK(v >= -1 && v <= 63);
    int rows = PackedTemplateHasBlockRows(data, n);
    CHECK(rows == 0 || rows == 1);
    if (n >= 2) {
        Bytes copy(data, data + n);
        CHECK(SetPackedTemplateHeader(copy.data(), copy.size(), 27) == 1);
        CHECK(std::memcmp(copy.data() + 2, data + 2, n - 2) == 0);
    }
}

// Values for pack_wild, drawn once: any int, or one near the fields'
// ranges; map bytes with many 255s. Slices of these pools are copied into
// the template, which keeps each run cheap.
struct WildPools {
    enum { INTS = 1 << 16, BYTES = 1 << 16 };
    std::vector<int32_t> ints = std::vector<int32_t>(INTS);
    std::vector<uint8_t> bytes = std::vector<uint8_t>(BYTES);
    WildPools()
    {
        xq::test::Rng rng(99);
        for (int32_t &v : ints) {
            uint64_t r = rng.next();
            v = (r & 3) == 0   ? static_cast<int32_t>(static_cast<uint32_t>(r >> 32))
                : (r & 3) == 1 ? static_cast<int32_t>(r >> 8 & 0x7FF) - 1024
                               : static_cast<int32_t>(r >> 8 & 0x1FF);
        }
        for (uint8_t &b : bytes) {
            uint64_t r = rng.next();
            b = (r & 3) == 0 ? ALG_BLOCK_NONE : static_cast<uint8_t>(r >> 8);
        }
    }
};

// Every field of a template from the input, wild values included, packs
// into at most 1023 bytes that UnpackTemplate accepts.
void pack_wild(const uint8_t *data, size_t n)
{
    static const WildPools *pools = new WildPools;
    uint64_t seed = 1469598103934665603ull;
    for (size_t i = 0; i < n && i < 64; ++i)
        seed = (seed ^ data[i]) * 1099511628211ull;
    xq::test::Rng rng(seed ^ n);
    auto ints = [&](int32_t *dst, size_t count) {
        size_t at = rng.next() % (WildPools::INTS - count);
        std::memcpy(dst, pools->ints.data() + at, count * sizeof *dst);
    };
    Work &w = work();
    AlgTemplate &t = w.a;
    std::memset(&t, 0, sizeof t);
    t.density = static_cast<uint8_t>(rng.next());
    t.minutia_count = rng.uniform(-5, 1100);
    for (int32_t *a : {t.minutia_x, t.minutia_y, t.minutia_dir, t.minutia_type, t.minutia_dev})
        ints(a, ALG_MAX_MINUTIAE);
    t.singular_count = rng.uniform(-2, 64);
    for (int32_t *a : {t.singular_x, t.singular_y, t.singular_dir, t.singular_kind})
        ints(a, ALG_MAX_SINGULAR);
    t.map_width = rng.uniform(-3, 140), t.map_height = rng.uniform(-3, 140);
    size_t at = rng.next() % (WildPools::BYTES - sizeof t.block_map);
    std::memcpy(t.block_map, pools->bytes.data() + at, sizeof t.block_map);
    int32_t kind_version[2];
    ints(kind_version, 2);
    Bytes out(PACKED_MAX_LENGTH);
    int len = PackTemplate(kind_version[0], rng.uniform(0, 1), &t, out.data(), kind_version[1]);
    CHECK(len >= 7 && len <= PACKED_MAX_LENGTH);
    out.resize(static_cast<size_t>(len));
    CHECK(UnpackTemplate(out.data(), out.size(), &w.b, 2) == 1);
    check_template(w.b);
}

void write_seeds(const std::string &dir)
{
    xq::test::Rng rng(2024);
    Work &w = work();
    static const xq::test::RandomTemplateShape SHAPES[] = {
        {58, 3, 0, 0}, {10, 1, 1, 8}, {58, 3, 20, 32}, {58, 3, 63, 63}};
    int k = 0;
    for (const auto &shape : SHAPES)
        for (int i = 0; i < 3; ++i, ++k) {
            xq::test::random_template(rng, w.a, shape);
            int len = PackTemplate(i % 2, 1, &w.a, w.packed, 26 + (i % 4));
            write_seed(dir, "current_blocks_" + std::to_string(k), Bytes(w.packed, w.packed + len));
            len = PackTemplate(0, 0, &w.a, w.packed, 29);
            write_seed(dir, "current_plain_" + std::to_string(k), Bytes(w.packed, w.packed + len));
            len = PackTemplate(1, 1, &w.a, w.packed, 32);
            write_seed(dir, "version32_" + std::to_string(k), Bytes(w.packed, w.packed + len));
        }

    TFPData *fp = NewFPData();
    if (!fp)
        return;
    for (int i = 0; i < 6; ++i) {
        TFPSingular sg;
        std::memset(&sg, 0, sizeof sg);
        sg.Density = static_cast<uint8_t>(rng.uniform(0, 255));
        fp->Count = rng.uniform(0, 63);
        int y = 0, big = 0;
        for (int j = 0; j < fp->Count; ++j) {
            int step = big < 4 && rng.uniform(0, 7) == 0 ? rng.uniform(128, 511) : rng.uniform(0, 40);
            big += step > 127;
            y += step;
            fp->X[j] = rng.uniform(0, 511), fp->Y[j] = y;
            fp->Angle[j] = rng.uniform(0, 359), fp->Deviation[j] = rng.uniform(0, 127);
        }
        sg.Count = rng.uniform(0, 3);
        for (int j = 0; j < sg.Count; ++j)
            sg.X[j] = rng.uniform(0, 511), sg.Y[j] = rng.uniform(0, 511), sg.Kind[j] = j % 2 ? -1 : 1,
            sg.Angle[j] = rng.uniform(0, 359);
        fp->MapSize = i == 0 ? 0 : rng.uniform(1, 12);
        std::memset(fp->Map, ALG_BLOCK_NONE, sizeof fp->Map);
        for (int r = 0; r < fp->MapSize; ++r)
            for (int c = rng.uniform(0, fp->MapSize - 1); c < fp->MapSize; ++c)
                fp->Map[r][c] = static_cast<uint8_t>(rng.uniform(0, 119));
        Bytes older = xq::test::encode_older_body(*fp, sg, i % 2, 24 + i % 2);
        if (!older.empty())
            write_seed(dir, "older_" + std::to_string(i), older);
        if (fp->MapSize > 0) {
            Bytes att = xq::test::encode_att(*fp, sg);
            if (!att.empty())
                write_seed(dir, "att_" + std::to_string(i), att);
        }
    }
    DisposeFPData(fp);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    write_seeds_if_asked(write_seeds);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    size_t cuts[3] = {size, size ? size - 1 : 0, size / 2};
    for (size_t n : cuts) {
        // Exactly n bytes on the heap (a zero-size block for n = 0), so
        // that any read past them is caught.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
        if (n)
            std::memcpy(exact.get(), data, n);
        const uint8_t *p = exact.get();
        decode_headers(p, n);
        decode_current(p, n);
        decode_older(p, n);
        decode_att(p, n);
    }
    pack_wild(data, size);
    return 0;
}
