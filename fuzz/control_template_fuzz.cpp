// Fuzzes the engine's handling of control templates from hosts: byte
// arrays through the split, unpacking of any version, relabelling, the
// one-to-one test, the conversions and the template cache; and the same
// bytes as template text through the base64 decoder. Every array is handed
// over in a heap block of exactly its length, so that AddressSanitizer sees
// any read past it. What the routines report must agree with the header
// rules (an own part only for the magic and 7 <= L <= N), and what they
// write must round-trip.
//
// With XQ_FUZZ_WRITE_SEEDS=<folder> set, LLVMFuzzerInitialize writes control
// templates of every version, with and without vendor blocks, bare vendor
// sets, an att template and template texts into that folder as seeds
// (scripts/fuzz.sh asks for them when a corpus folder is empty).
#include "base64.h"
#include "control_template.h"
#include "engine_error.h"
#include "engine_value.h"
#include "fpdata.h"
#include "fuzz_check.h"
#include "fuzz_seeds.h"
#include "template_cache.h"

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
using namespace xq;

// One heap object is made on the first call, reused for the whole run and not freed. Seed writing
// and the unpack check share it, so its contents last only until the next unpack or pack.
AlgTemplate &work_template()
{
    static AlgTemplate *t = new AlgTemplate;
    return *t;
}

// Little-endian, so bytes 99 CA give 0xCA99. The caller must have at least two bytes at p.
int first_word(const uint8_t *p)
{
    return p[0] | p[1] << 8;
}

// The MaxFeaturesLen of a run: small, typical, the buffers' own size, and
// above it.
int features_len_for(const uint8_t *data, size_t n)
{
    static const int LENGTHS[] = {0, 1, 300, 1264, 1600};
    // The last byte of the input picks the length, which lets the fuzzer steer it: a last byte of
    // 7 gives 7 % 5 = 2, so 300. Empty input gives 0.
    return LENGTHS[(n ? data[n - 1] : 0) % 5];
}

// Works out from the header alone what SplitTemplate should report, compares every byte of the
// result, then composes the parts and splits them again to see that nothing was lost.
void check_split(const uint8_t *data, size_t n, int maxFeaturesLen)
{
    const int own = OwnPartLength(data, n);
    CHECK(own == 0 || (own >= 7 && static_cast<size_t>(own) <= n));
    TemplateParts parts = SplitTemplate(data, n, maxFeaturesLen);
    CHECK(parts.HasOwn == (own > 0));
    const bool magic = CarriesTemplateMagic(data, n);
    if (parts.HasOwn) {
        CHECK(parts.OwnLength == own);
        CHECK(std::memcmp(parts.Own.data(), data, static_cast<size_t>(own)) == 0);
    }
    // Three cases: behind an own part everything left may be vendor data; with the magic but no
    // valid own part there is none; without the magic the whole array is a bare vendor set. With n
    // = 1500, own = 200 and a limit of 1264, 1300 bytes lie behind and 1264 are expected.
    size_t behind = magic ? (own ? n - static_cast<size_t>(own) : 0) : n;
    size_t expected = std::min(behind, static_cast<size_t>(maxFeaturesLen));
    if (parts.HasVendor) {
        CHECK(static_cast<size_t>(parts.VendorLength) == expected);
        for (size_t i = 0; i < expected; ++i) {
            // A block behind an own part is stored masked and must come out unmasked, while a bare
            // set is taken as it is. With the magic and own 0, expected is 0, so this line is not
            // reached.
            uint8_t b = magic ? data[own + i] ^ VENDOR_BLOCK_MASK : data[i];
            CHECK(parts.Vendor[i] == b);
        }
    } else {
        CHECK(parts.VendorLength == 0);
    }
    // The buffer past VendorLength must be zero, so no stale bytes can pass for features.
    for (size_t i = static_cast<size_t>(parts.VendorLength); i < parts.Vendor.size(); ++i)
        CHECK(parts.Vendor[i] == 0);

    // What was taken apart composes into an array that splits the same.
    if (parts.HasOwn) {
        EngineValue again =
            ComposeTemplate(parts.HasVendor ? parts.Vendor.data() : nullptr, parts.Vendor.size(),
                            parts.Own.data(), static_cast<size_t>(own), maxFeaturesLen, true);
        const Bytes &bytes = *again.bytes();
        TemplateParts second = SplitTemplate(bytes.data(), bytes.size(), maxFeaturesLen);
        CHECK(second.HasOwn && second.OwnLength == own);
        CHECK(second.Own == parts.Own);
        // The vendor part is only required to survive when the version takes a vendor block and
        // the limit leaves room for one. Otherwise only the own part is compared.
        if (parts.HasVendor && VersionTakesVendorBlock(PackedTemplateVersion(data, n)) &&
            maxFeaturesLen > 0) {
            CHECK(second.HasVendor);
            // Whole buffers are compared, zero tail included. VendorLength is left out because
            // composing was given the full buffer size, not the split's length.
            CHECK(second.Vendor == parts.Vendor);
        }
    }
}

// Relabelling in both directions, each on a fresh copy because ModifyTemplate works in place. A
// false return must leave the copy untouched.
void check_versions(const uint8_t *data, size_t n)
{
    const int own = OwnPartLength(data, n);
    const int version = PackedTemplateVersion(data, n);
    CHECK(IsOneToOneTemplate(data, n) == (own > 0 && (version == 25 || version == 27)));
    for (bool oneToOne : {true, false}) {
        Bytes copy(data, data + n);
        bool changed = ModifyTemplate(copy.data(), copy.size(), oneToOne);
        if (!changed) {
            CHECK(copy == Bytes(data, data + n));
            continue;
        }
        CHECK(own > 0);
        int to = PackedTemplateVersion(copy.data(), copy.size());
        // Versions go in pairs, 24 with 25 and 26 with 27, the odd one being one-to-one. A
        // template already in the wanted form, or of another version, must report no change.
        CHECK(oneToOne ? (version == 24 && to == 25) || (version == 26 && to == 27)
                       : (version == 25 && to == 24) || (version == 27 && to == 26));
        // The version sits in the low bits of the first word: 25 is 0x19, giving 0xCA99.
        // Everything after those two bytes must stay as it was; own > 0 means n is at least 7, so
        // n - 2 cannot wrap.
        CHECK(first_word(copy.data()) == 0xCA80 + to);
        CHECK(std::memcmp(copy.data() + 2, data + 2, n - 2) == 0);
    }
}

void check_unpack(const uint8_t *data, size_t n)
{
    AlgTemplate &t = work_template();
    if (!UnpackAnyTemplate(data, n, t))
        return;
    // These bounds must hold for whatever bytes were accepted. Directions run from 0 to 239, so
    // 240 itself is out of range.
    CHECK(t.minutia_count >= 0 && t.minutia_count <= 63);
    CHECK(t.singular_count >= 0 && t.singular_count <= 3);
    CHECK(t.map_width >= 0 && t.map_width <= 64 && t.map_height >= 0 && t.map_height <= 64);
    for (int i = 0; i < t.minutia_count; ++i)
        CHECK(t.minutia_dir[i] >= 0 && t.minutia_dir[i] < 240);
}

void check_conversions(const uint8_t *data, size_t n)
{
    const EngineValue value = EngineValue::from_bytes(data, n);
    const int own = OwnPartLength(data, n);
    // The conversion keeps just the own part and drops any vendor bytes behind it; without an own
    // part the result is empty.
    EngineValue ravlen = ConvertToRavlen(value);
    if (own > 0)
        CHECK(ravlen == EngineValue::from_bytes(data, static_cast<size_t>(own)));
    else
        CHECK(ravlen.is_empty());
    // A null result means the input was not converted. Otherwise the array must be a version 26
    // own part that fills it exactly, with nothing behind.
    EngineValue att = ConvertAttTemplate(value);
    if (!att.is_null()) {
        const Bytes &bytes = *att.bytes();
        CHECK(OwnPartLength(bytes.data(), bytes.size()) == static_cast<int>(bytes.size()));
        CHECK(PackedTemplateVersion(bytes.data(), bytes.size()) == 26);
    }
}

void check_cache(const uint8_t *data, size_t n)
{
    const int own = OwnPartLength(data, n);
    CFPMEMBASE cache;
    CHECK(AddTemplateToCache(cache, 1, data, n) == (own > 0 ? 1 : 0));
    // The same bytes go in again under a second id, so the walk has to cope with two entries of
    // equal key.
    CHECK(AddTemplateToCache(cache, 2, data, n) == (own > 0 ? 1 : 0));
    int32_t oneToOne = -1, total = -1;
    cache.GetTemplateCount(oneToOne, total);
    CHECK(total == (own > 0 ? 2 : 0));
    CHECK(oneToOne >= 0 && oneToOne <= total);
    TFPCacheWalk walk(cache);
    int visited = 0;
    // The start key is an arbitrary input byte, since the walk must reach every entry once
    // wherever it begins.
    for (int i = walk.FirstNearest(n ? data[0] : 0); i != -1; i = walk.NextNearest()) {
        CHECK(i >= 0 && i < walk.Count());
        const TFPCacheEntry &e = walk.Entry(i);
        CHECK(e.OwnCopy.size() == static_cast<size_t>(own));
        // The key is byte 6 of the template. An entry exists only when own is at least 7, so the
        // read stays inside the array.
        CHECK(e.Key == data[6]);
        // VendorLength counts all bytes behind the own part, even when VendorFeatures is left
        // empty.
        CHECK(e.VendorLength == static_cast<int32_t>(n) - own);
        CHECK(e.VendorFeatures.empty() || e.VendorFeatures.size() == n - static_cast<size_t>(own));
        ++visited;
    }
    CHECK(visited == total);
    CHECK(cache.RemoveEntries(1) == (own > 0 ? 1 : 0));
    CHECK(cache.Count() == (own > 0 ? 1 : 0));
}

// The bytes as template text.
void check_text(const uint8_t *data, size_t n)
{
    std::string text(reinterpret_cast<const char *>(data), n);
    Bytes decoded;
    bool ok = base64_decode(text, decoded);
    // Decoding succeeds or fails on the length alone; characters outside the alphabet do not make
    // it fail.
    CHECK(ok == (n % 4 == 0));
    if (ok) {
        // Each group of four characters gives one to three bytes, so 8 characters decode to
        // between 2 and 6.
        CHECK(decoded.size() <= n / 4 * 3 && decoded.size() >= n / 4);
        // One pass makes the text canonical: it then round-trips exactly.
        std::string canonical = base64_encode(decoded.data(), decoded.size());
        Bytes again;
        CHECK(base64_decode(canonical, again) && again == decoded);
    }
    // DecodeTemplate1 must agree with the plain decoder, but reports an uneven length by raising,
    // with exactly this text.
    try {
        EngineValue v = DecodeTemplate1(text);
        CHECK(ok && *v.bytes() == decoded);
    } catch (const EngineError &e) {
        CHECK(!ok && std::strcmp(e.what(), "Uneven size in DecodeToStream.") == 0);
    }
    Bytes back;
    CHECK(base64_decode(base64_encode(data, n), back) && back == Bytes(data, data + n));
}

// Appends count patterned bytes in the masked form that a split expects behind an own part. The
// array is taken by value, so the caller's own part can be reused.
Bytes with_block(Bytes own, size_t count, uint8_t seed)
{
    for (size_t i = 0; i < count; ++i)
        own.push_back(static_cast<uint8_t>(seed + i * 13) ^ VENDOR_BLOCK_MASK);
    return own;
}

void write_seeds(const std::string &dir)
{
    // The fixed seed makes every run write the same files.
    xq::test::Rng rng(2104);
    AlgTemplate &t = work_template();
    uint8_t packed[1024];
    int k = 0;
    for (int version : {24, 25, 26, 27, 29, 32})
        for (int rows = 0; rows <= 1; ++rows, ++k) {
            xq::test::random_template(rng, t, xq::test::RandomTemplateShape{58, 3, 4, 20});
            int len = PackTemplate(rows, rows, &t, packed, version);
            Bytes own(packed, packed + len);
            write_seed(dir, "own_" + std::to_string(k), own);
            write_seed(dir, "vendor300_" + std::to_string(k), with_block(own, 300, static_cast<uint8_t>(k)));
            // 1300 bytes exceed the 1264 limit but fit within 1600, so these seeds reach both the
            // cut and the uncut split.
            write_seed(dir, "vendor1300_" + std::to_string(k),
                       with_block(own, 1300, static_cast<uint8_t>(k)));
            std::string text = base64_encode(own.data(), own.size());
            write_seed(dir, "text_" + std::to_string(k), Bytes(text.begin(), text.end()));
        }
    Bytes bare(300);
    for (size_t i = 0; i < bare.size(); ++i)
        bare[i] = static_cast<uint8_t>(rng.next());
    write_seed(dir, "bare_300", bare);

    TFPData *fp = NewFPData();
    if (!fp)
        return;
    TFPSingular sg;
    std::memset(&sg, 0, sizeof sg);
    sg.Density = 40;
    fp->Count = 3;
    for (int i = 0; i < 3; ++i)
        fp->X[i] = 20 + 40 * i, fp->Y[i] = 30 + 25 * i, fp->Angle[i] = 100 * i, fp->Deviation[i] = 9;
    fp->MapSize = 5;
    // The whole map is marked empty first, so that only the 5 x 5 corner filled below carries
    // directions.
    std::memset(fp->Map, ALG_BLOCK_NONE, sizeof fp->Map);
    for (int r = 0; r < 5; ++r)
        for (int c = 0; c < 5; ++c)
            fp->Map[r][c] = static_cast<uint8_t>(7 * r + c);
    Bytes older = xq::test::encode_older_body(*fp, sg, 1, 25);
    // An empty result means the encoder produced nothing, and no seed is written for it.
    if (!older.empty())
        write_seed(dir, "older_25", with_block(older, 300, 3));
    Bytes att = xq::test::encode_att(*fp, sg);
    if (!att.empty())
        write_seed(dir, "att", att);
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
    const int maxFeaturesLen = features_len_for(data, size);
    // Each input also runs one byte short and at half length, so 100 bytes are tried as 100, 99
    // and 50. This gives headers whose stated length no longer fits the array.
    size_t cuts[3] = {size, size ? size - 1 : 0, size / 2};
    for (size_t n : cuts) {
        // Exactly n bytes on the heap (a zero-size block for n = 0).
        std::unique_ptr<uint8_t[]> exact(new uint8_t[n]);
        // Skipped for n = 0, where data may be null and must not be passed to memcpy.
        if (n)
            std::memcpy(exact.get(), data, n);
        const uint8_t *p = exact.get();
        check_split(p, n, maxFeaturesLen);
        check_versions(p, n);
        check_unpack(p, n);
        check_conversions(p, n);
        check_cache(p, n);
        check_text(p, n);
    }
    return 0;
}
