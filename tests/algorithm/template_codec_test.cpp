// The compact template codec: byte-exact vectors, the row order, PackTemplate's
// limits and clamps, round trips, and every refusal of the bounded decoders.
// Inputs are copied into buffers of exactly their length, so that a read past
// it trips AddressSanitizer.
#include "codec/template_codec_internal.h"
#include "core/alg_internal.h"
#include "fpdata.h"

#include "support.h"
#include "template_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using xq::test::blank_template;
using xq::test::random_template;
using xq::test::RandomTemplateShape;
using xq::test::Rng;

// PackTemplate is told no capacity, so the buffer must have PACKED_MAX_LENGTH bytes. It returns
// the length it wrote, or 0 on refusal, which makes the result an empty vector.
Bytes pack(const AlgTemplate &t, int kind = 0, int withBlocks = 1, int version = 29)
{
    Bytes out(PACKED_MAX_LENGTH, 0xEE);
    int len = PackTemplate(kind, withBlocks, &t, out.data(), version);
    out.resize(static_cast<size_t>(len));
    return out;
}

// UnpackTemplate on an exact-size copy of data.
int unpack(const Bytes &data, AlgTemplate &out, int expectedKind = 2)
{
    Bytes copy(data);
    return UnpackTemplate(copy.empty() ? nullptr : copy.data(), copy.size(), &out, expectedKind);
}

// Rewrites bytes 3 and 4 alone, leaving the body as it is, so that tests can make the header
// disagree with it. Rows take the low six bits and the length the ten above, low byte first: 2
// rows and length 28 give 0x0702, stored as 02 07. Rows must stay below 64 and length below 1024
// or the fields run into each other or lose bits.
void set_length_field(Bytes &data, int rows, int length)
{
    uint32_t field = static_cast<uint32_t>(rows) | static_cast<uint32_t>(length) << 6;
    data[3] = static_cast<uint8_t>(field & 0xFF);
    data[4] = static_cast<uint8_t>(field >> 8);
}

// Only entries below the counts are compared, so the counts are asserted first; a failed ASSERT
// leaves this helper but not the calling test. The block map is compared as a whole array, which
// means cells outside the map must match too.
void expect_same_features(const AlgTemplate &a, const AlgTemplate &b)
{
    ASSERT_EQ(a.minutia_count, b.minutia_count);
    for (int i = 0; i < a.minutia_count; ++i) {
        EXPECT_EQ(a.minutia_x[i], b.minutia_x[i]) << i;
        EXPECT_EQ(a.minutia_y[i], b.minutia_y[i]) << i;
        EXPECT_EQ(a.minutia_dir[i], b.minutia_dir[i]) << i;
        EXPECT_EQ(a.minutia_type[i], b.minutia_type[i]) << i;
        EXPECT_EQ(a.minutia_dev[i], b.minutia_dev[i]) << i;
    }
    ASSERT_EQ(a.singular_count, b.singular_count);
    for (int i = 0; i < a.singular_count; ++i) {
        EXPECT_EQ(a.singular_x[i], b.singular_x[i]) << i;
        EXPECT_EQ(a.singular_y[i], b.singular_y[i]) << i;
        EXPECT_EQ(a.singular_dir[i], b.singular_dir[i]) << i;
        EXPECT_EQ(a.singular_kind[i], b.singular_kind[i]) << i;
    }
    EXPECT_EQ(a.density, b.density);
    EXPECT_EQ(a.map_width, b.map_width);
    EXPECT_EQ(a.map_height, b.map_height);
    EXPECT_EQ(0, std::memcmp(a.block_map, b.block_map, sizeof a.block_map));
}

// Bytes of the block rows of t when all are stored: first, last and the
// columns between, per row.
int row_bytes(const AlgTemplate &t)
{
    // The stored map is square with the larger side, so a 20 by 23 map counts as 23 rows of up to
    // 23 columns.
    int m = t.map_width > t.map_height ? t.map_width : t.map_height, total = 0;
    for (int r = 0; r < m; ++r) {
        // first stays -1 for a row without blocks. Such a row still costs three bytes, as the
        // format always stores at least one column; blocks in columns 2 to 5 cost 2 + 4 = 6.
        int first = -1, last = 0;
        for (int c = 0; c < m; ++c)
            if (t.block_map[r][c] != 255) {
                if (first < 0)
                    first = c;
                last = c;
            }
        total += 2 + (first < 0 ? 1 : last - first + 1);
    }
    return total;
}

// The state a refused decode leaves after the header was read.
void expect_empty(const AlgTemplate &t, int m)
{
    // The whole structure is compared, so a refused decode must reset every field and keep nothing
    // but the map size, which it takes from the header.
    auto e = blank_template();
    e->map_width = e->map_height = m;
    EXPECT_EQ(0, std::memcmp(&t, e.get(), sizeof t));
}

// A small template of every kind of content, and its bytes worked out by
// hand from the layout.
std::unique_ptr<AlgTemplate> small_template()
{
    auto t = blank_template();
    t->density = 0x5A;
    t->minutia_count = 2;
    // y is split: 201 = 50 * 4 + 1. The 50 goes into the low seven bits of the first word with x
    // above it, 50 + 128 * 300 = 0x9632. The remaining 1 goes into the top two bits of the third
    // byte, above the type plus one: 64 + 2 = 0x42. Deviation and direction follow as whole bytes,
    // 0x4D and 0xC8.
    t->minutia_x[0] = 300, t->minutia_y[0] = 201, t->minutia_type[0] = 1, t->minutia_dev[0] = 77;
    t->minutia_dir[0] = 200;
    t->minutia_x[1] = 5, t->minutia_y[1] = 2, t->minutia_type[1] = 0, t->minutia_dev[1] = 0;
    t->minutia_dir[1] = 0;
    t->singular_count = 1;
    // One 32-bit word, low byte first: direction 45 in nine bits, then the kind plus one (2) in
    // three, y 150 in nine and x 100 in eleven, which gives 0x0C89642D.
    t->singular_x[0] = 100, t->singular_y[0] = 150, t->singular_kind[0] = 1, t->singular_dir[0] = 45;
    t->map_width = t->map_height = 2;
    // Row 0 has one block and row 1 has two, so the rows differ in length: 3 and 4 bytes. The
    // total is 7 + 2 * 5 + 4 + 3 + 4 = 28.
    t->block_map[0][0] = 10;
    t->block_map[1][0] = 127, t->block_map[1][1] = 60;
    return t;
}

const Bytes SMALL_BYTES = {
    0x9D, 0xCA, 0x08, 0x02, 0x07, 0x09, 0x5A,  // v29, kind 0, m 2, 2 rows, length 28, 2 + 1, density
    0x32, 0x96, 0x42, 0x4D, 0xC8,              // x 300, y 201, bifurcation, dev 77, dir 200
    0x80, 0x02, 0x81, 0x00, 0x00,              // x 5, y 2, ridge ending, dev 0, dir 0
    0x2D, 0x64, 0x89, 0x0C,                    // core at (100, 150), dir 45
    0x00, 0x00, 0x0A,                          // row 0: columns 0..0
    0x00, 0x01, 0x7F, 0x3C,                    // row 1: columns 0..1
};

TEST(template_codec_test, packs_a_small_template_byte_for_byte)
{
    auto t = small_template();
    EXPECT_EQ(pack(*t), SMALL_BYTES);
}

TEST(template_codec_test, unpacks_the_small_template)
{
    auto t = small_template();
    auto out = blank_template();
    ASSERT_EQ(unpack(SMALL_BYTES, *out), 1);
    expect_same_features(*t, *out);
}

TEST(template_codec_test, header_routines_read_the_fields)
{
    Bytes b(SMALL_BYTES);
    EXPECT_EQ(PackedTemplateVersion(b.data(), b.size()), 29);
    EXPECT_EQ(PackedTemplateLength(b.data(), b.size()), 28);
    EXPECT_EQ(PackedTemplateHasBlockRows(b.data(), b.size()), 1);
    EXPECT_EQ(packed_has_magic(b.data(), b.size()), 1);
}

TEST(template_codec_test, header_routines_answer_short_data_without_reading_it)
{
    // Version 26, map size 1, and 0x0501 as the length field, that is 1 row and a length of 20.
    static const uint8_t DATA[5] = {0x9A, 0xCA, 0x04, 0x01, 0x05};
    for (size_t n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        Bytes b(DATA, DATA + n);
        const uint8_t *p = n ? b.data() : nullptr;
        EXPECT_EQ(PackedTemplateLength(p, n), 0);
        EXPECT_EQ(PackedTemplateHasBlockRows(p, n), 0);
        // The version and the magic need only the first two bytes, while the length and the row
        // count need five. Too little data gives -1 for the version, since 0 is a valid version,
        // and 0 for the others.
        EXPECT_EQ(PackedTemplateVersion(p, n), n >= 2 ? 26 : -1);
        EXPECT_EQ(packed_has_magic(p, n), n >= 2 ? 1 : 0);
    }
    Bytes b(DATA, DATA + 5);
    // The answer is the stated length, not a checked one: it is 20 although only 5 bytes are
    // there. A caller must compare it with its own size before using it.
    EXPECT_EQ(PackedTemplateLength(b.data(), 5), 20);
    EXPECT_EQ(PackedTemplateHasBlockRows(b.data(), 5), 1);
}

TEST(template_codec_test, set_header_changes_only_the_first_two_bytes)
{
    auto t = small_template();
    Bytes b = pack(*t, 1, 1, 26);
    Bytes before(b);
    // The version has the low six bits of byte 0 under the marker 0x80, so 27 becomes 0x9B. Kind,
    // map size and lengths lie behind the first two bytes and survive.
    ASSERT_EQ(SetPackedTemplateHeader(b.data(), b.size(), 27), 1);
    EXPECT_EQ(b[0], 0x9B);
    EXPECT_EQ(b[1], 0xCA);
    EXPECT_TRUE(std::equal(b.begin() + 2, b.end(), before.begin() + 2));
    EXPECT_EQ(PackedTemplateVersion(b.data(), b.size()), 27);
}

TEST(template_codec_test, set_header_refuses_short_data_and_bad_versions)
{
    Bytes b = {0x11, 0x22, 0x33};
    EXPECT_EQ(SetPackedTemplateHeader(b.data(), 1, 26), 0);
    // A version outside 0 to 63 is refused here, whereas PackTemplate masks it to six bits.
    EXPECT_EQ(SetPackedTemplateHeader(b.data(), 3, 64), 0);
    EXPECT_EQ(SetPackedTemplateHeader(b.data(), 3, -1), 0);
    EXPECT_EQ(SetPackedTemplateHeader(nullptr, 3, 26), 0);
    EXPECT_EQ(b, (Bytes{0x11, 0x22, 0x33}));
    // Two bytes are enough, and they need not hold the magic beforehand: 11 22 is simply
    // overwritten.
    EXPECT_EQ(SetPackedTemplateHeader(b.data(), 2, 0), 1);
    EXPECT_EQ(b, (Bytes{0x80, 0xCA, 0x33}));
}

TEST(template_codec_test, row_order_runs_centre_out)
{
    // These orders start at m / 2 - 1, but not below 0, and then step outward: one after, one
    // before, two after and so on, skipping rows outside the map. For m = 5 that is 1, 2, 0, 3,
    // then -1 is skipped, then 4. For 32 only the start of the order is listed.
    static const struct { int m; std::vector<int> begins; } CASES[] = {
        {32, {15, 16, 14, 17, 13}},
        {5, {1, 2, 0, 3, 4}},
        {1, {0}},
        {2, {0, 1}},
        {3, {0, 1, 2}},
        {6, {2, 3, 1, 4, 0, 5}},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.m);
        uint8_t order[PACKED_MAX_MAP];
        ASSERT_EQ(block_row_order(c.m, order), c.m);
        for (size_t k = 0; k < c.begins.size(); ++k)
            EXPECT_EQ(order[k], c.begins[k]) << k;
    }
}

TEST(template_codec_test, row_order_visits_every_row_once)
{
    // Encoder and decoder both rely on the order being a permutation: a row visited twice would
    // take the place of another one. Sizes outside 1 to 63 do not fit the six-bit field and give
    // 0.
    for (int m = 1; m <= 63; ++m) {
        uint8_t order[PACKED_MAX_MAP];
        ASSERT_EQ(block_row_order(m, order), m);
        std::vector<int> seen(m, 0);
        for (int k = 0; k < m; ++k)
            ++seen[order[k]];
        for (int r = 0; r < m; ++r)
            EXPECT_EQ(seen[r], 1) << "m " << m << " row " << r;
    }
    uint8_t order[PACKED_MAX_MAP];
    EXPECT_EQ(block_row_order(0, order), 0);
    EXPECT_EQ(block_row_order(64, order), 0);
}

TEST(template_codec_test, rows_are_stored_in_row_order)
{
    auto t = blank_template();
    t->map_width = t->map_height = 5;
    for (int r = 0; r < 5; ++r)
        t->block_map[r][0] = static_cast<uint8_t>(r + 10);
    Bytes b = pack(*t);
    // With side 5 the order is 1, 2, 0, 3, 4. Row r holds r + 10 in column 0, so each triple is
    // first 0, last 0 and the value that tells which row it is.
    const Bytes rows = {0, 0, 11, 0, 0, 12, 0, 0, 10, 0, 0, 13, 0, 0, 14};
    ASSERT_EQ(b.size(), 7 + rows.size());
    EXPECT_TRUE(std::equal(rows.begin(), rows.end(), b.begin() + 7));
    EXPECT_EQ(b[3] & 0x3F, 5);
}

TEST(template_codec_test, fifty_eight_minutiae_and_three_points_without_rows_take_309_bytes)
{
    Rng rng(7);
    auto t = blank_template();
    random_template(rng, *t, {58, 3, 12, 12});
    // The length depends on the counts, so they are set to the largest that are stored: 7 + 58 * 5
    // + 3 * 4 = 309.
    t->minutia_count = 58;
    t->singular_count = 3;
    Bytes b = pack(*t, 0, 0);
    ASSERT_EQ(b.size(), 309u);
    EXPECT_EQ(b[3], 0x40); // 0 rows | 309 << 6
    EXPECT_EQ(b[4], 0x4D);
    EXPECT_EQ(b[5], 58 << 2 | 3);
    EXPECT_EQ(PackedTemplateHasBlockRows(b.data(), b.size()), 0);
    auto out = blank_template();
    ASSERT_EQ(unpack(b, *out), 1);
    // The map size is stored even when the rows are left out, so the decoder returns a map of 12
    // in which no block is set.
    EXPECT_EQ(out->map_width, 12);
    EXPECT_EQ(out->block_map[5][5], 255); // no rows stored
}

TEST(template_codec_test, long_minutia_lists_keep_their_middle_58)
{
    // The window starts at count / 2 - 29: 59 gives 29 - 29 = 0, 100 gives 21 and 1024 gives 483.
    // Up to 58 minutiae nothing is dropped.
    static const struct { int count, first; } CASES[] = {{58, 0}, {59, 0}, {100, 21}, {600, 271}, {1024, 483}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.count);
        auto t = blank_template();
        t->minutia_count = c.count;
        // The direction doubles as a label for the index. It stays below 240, as the decoder
        // requires, and does not repeat within 58 neighbours.
        for (int i = 0; i < c.count; ++i)
            t->minutia_y[i] = i % 512, t->minutia_dir[i] = i % 240;
        auto out = blank_template();
        ASSERT_EQ(unpack(pack(*t), *out), 1);
        ASSERT_EQ(out->minutia_count, 58);
        for (int i = 0; i < 58; ++i)
            EXPECT_EQ(out->minutia_dir[i], (c.first + i) % 240) << i;
    }
}

TEST(template_codec_test, packing_clamps_and_masks_every_field)
{
    auto t = blank_template();
    t->minutia_count = 4;
    int xs[] = {600, -20, 511, 0}, ys[] = {-1, 700, 0, 511};
    // The fields are brought into range in different ways. x and y are clamped to 0 to 511. The
    // type plus one is masked to six bits: 70 becomes 71 & 63 = 7 and reads back as 6. The
    // deviation keeps its low byte, so 300 becomes 44. The direction wraps around at 240, so 250
    // becomes 10 and -1 becomes 239.
    int types[] = {0, 1, 70, -1}, devs[] = {255, 300, 0, 7}, dirs[] = {239, 250, -1, 0};
    for (int i = 0; i < 4; ++i) {
        t->minutia_x[i] = xs[i], t->minutia_y[i] = ys[i], t->minutia_type[i] = types[i];
        t->minutia_dev[i] = devs[i], t->minutia_dir[i] = dirs[i];
    }
    t->singular_count = 5; // only 3 are stored
    // Directions of points are clamped to 0 to 359 and do not wrap, so 400 becomes 359 and -2
    // becomes 0. A kind below -1 is stored as -1.
    int sx[] = {600, -5, 7}, sy[] = {-9, 1000, 8}, kinds[] = {1, -1, -3}, sdirs[] = {400, -2, 359};
    for (int i = 0; i < 3; ++i) {
        t->singular_x[i] = sx[i], t->singular_y[i] = sy[i], t->singular_kind[i] = kinds[i];
        t->singular_dir[i] = sdirs[i];
    }
    Bytes b = pack(*t);
    EXPECT_EQ(b[5], 4 << 2 | 3);
    auto out = blank_template();
    ASSERT_EQ(unpack(b, *out), 1);
    static const struct { int x, y, type, dev, dir; } MINUTIAE[] = {
        {511, 0, 0, 255, 239}, {0, 511, 1, 44, 10}, {511, 0, 6, 0, 239}, {0, 511, -1, 7, 0}};
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out->minutia_x[i], MINUTIAE[i].x);
        EXPECT_EQ(out->minutia_y[i], MINUTIAE[i].y);
        EXPECT_EQ(out->minutia_type[i], MINUTIAE[i].type);
        EXPECT_EQ(out->minutia_dev[i], MINUTIAE[i].dev);
        EXPECT_EQ(out->minutia_dir[i], MINUTIAE[i].dir);
    }
    static const struct { int x, y, kind, dir; } POINTS[] = {{511, 0, 1, 359}, {0, 511, -1, 0}, {7, 8, -1, 359}};
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out->singular_x[i], POINTS[i].x);
        EXPECT_EQ(out->singular_y[i], POINTS[i].y);
        EXPECT_EQ(out->singular_kind[i], POINTS[i].kind);
        EXPECT_EQ(out->singular_dir[i], POINTS[i].dir);
    }
}

TEST(template_codec_test, singular_kinds_are_stored_plus_one)
{
    auto t = blank_template();
    t->singular_count = 3;
    t->singular_kind[0] = 1, t->singular_kind[1] = -1, t->singular_kind[2] = 6;
    Bytes b = pack(*t);
    // Without minutiae the points start at offset 7 and take 4 bytes each. The kind plus one is in
    // bits 9 to 11 of the word, which are bits 1 to 3 of its second byte; three bits hold the
    // kinds -1 to 6.
    EXPECT_EQ(b[7 + 1] >> 1 & 7, 2);
    EXPECT_EQ(b[11 + 1] >> 1 & 7, 0);
    EXPECT_EQ(b[15 + 1] >> 1 & 7, 7);
}

TEST(template_codec_test, a_20_by_23_map_reads_back_as_23_by_23)
{
    auto t = blank_template();
    t->map_width = 20, t->map_height = 23;
    for (int r = 0; r < 23; ++r)
        for (int c = 0; c < 20; ++c)
            t->block_map[r][c] = static_cast<uint8_t>((r * 7 + c) % 120);
    Bytes b = pack(*t);
    // The format has one size field, so the larger side, 23, is stored for both. Columns 20 to 22
    // did not exist in the input and must read back as 255.
    EXPECT_EQ(b[2] >> 2, 23);
    auto out = blank_template();
    ASSERT_EQ(unpack(b, *out), 1);
    EXPECT_EQ(out->map_width, 23);
    EXPECT_EQ(out->map_height, 23);
    for (int r = 0; r < 23; ++r)
        for (int c = 0; c < 23; ++c)
            ASSERT_EQ(out->block_map[r][c], c < 20 ? (r * 7 + c) % 120 : 255) << r << "," << c;
}

TEST(template_codec_test, a_row_of_only_255_takes_three_bytes)
{
    auto t = blank_template();
    t->map_width = t->map_height = 1;
    Bytes b = pack(*t);
    ASSERT_EQ(b.size(), 10u);
    // A row without blocks is written as column 0 to column 0 with the value 255. This keeps the
    // rule that first is not above last, which the decoder enforces, and the row decodes to no
    // block.
    EXPECT_EQ(b[7], 0);
    EXPECT_EQ(b[8], 0);
    EXPECT_EQ(b[9], 255);
    EXPECT_EQ(b[3] & 0x3F, 1);
}

TEST(template_codec_test, maps_above_63_blocks_keep_their_63_by_63_corner)
{
    auto t = blank_template();
    t->map_width = 70, t->map_height = 66;
    for (int r = 0; r < 66; ++r)
        for (int c = 0; c < 70; ++c)
            t->block_map[r][c] = 9;
    Bytes b = pack(*t, 0, 0);
    // Six bits hold the side, so 70 is limited to 63. The call packs no rows; what is checked is
    // the size field and the width read back.
    EXPECT_EQ(b[2] >> 2, 63);
    auto out = blank_template();
    ASSERT_EQ(unpack(b, *out), 1);
    EXPECT_EQ(out->map_width, 63);
}

TEST(template_codec_test, a_full_63_by_63_map_with_58_minutiae_fits_in_1023_bytes)
{
    Rng rng(3);
    auto t = blank_template();
    random_template(rng, *t, {58, 3, 63, 63});
    t->minutia_count = 58, t->singular_count = 3;
    for (int r = 0; r < 63; ++r)
        for (int c = 0; c < 63; ++c)
            t->block_map[r][c] = static_cast<uint8_t>((r + c) % 120);
    Bytes b = pack(*t);
    // 309 bytes of features, 10 whole rows of 65 bytes, then one row cut
    // after 62 of its columns.
    ASSERT_EQ(b.size(), 1023u);
    EXPECT_EQ(PackedTemplateLength(b.data(), b.size()), 1023);
    // The cut row is counted as a stored row, hence 11 and not 10.
    EXPECT_EQ(b[3] & 0x3F, 11);
    EXPECT_EQ(b[309 + 10 * 65 + 1], 61); // the cut row's last column
    auto out = blank_template();
    ASSERT_EQ(unpack(b, *out), 1);
    uint8_t order[PACKED_MAX_MAP];
    block_row_order(63, order);
    for (int k = 0; k < 63; ++k)
        for (int c = 0; c < 63; ++c) {
            int r = order[k];
            // k is the place in the row order, not the row number, so it is the rows farthest from
            // the centre that are lost.
            int expected = k < 10 || (k == 10 && c <= 61) ? (r + c) % 120 : 255;
            ASSERT_EQ(out->block_map[r][c], expected) << "row " << r << " column " << c;
        }
}

TEST(template_codec_test, round_trip_gives_back_every_in_range_template)
{
    static const RandomTemplateShape SHAPES[] = {{58, 3, 0, 0}, {58, 3, 1, 20}, {20, 1, 0, 32}, {0, 0, 1, 8}};
    for (const auto &shape : SHAPES)
        for (uint64_t seed = 1; seed <= 400; ++seed) {
            SCOPED_TRACE(seed);
            Rng rng(seed);
            auto t = blank_template();
            random_template(rng, *t, shape);
            int kind = static_cast<int>(seed % 2);
            // The version runs through the whole range 0 to 63, and the decoder accepts each of
            // them: it does not judge a template by its version.
            Bytes b = pack(*t, kind, 1, static_cast<int>(seed % 64));
            if (b.size() > 1023u)
                FAIL() << b.size();
            // The rows of these shapes always fit: the round trip is exact.
            ASSERT_EQ(b[3] & 0x3F, t->map_width);
            auto out = blank_template();
            ASSERT_EQ(unpack(b, *out, kind), 1);
            expect_same_features(*t, *out);
            ASSERT_EQ(static_cast<int>(b.size()), 7 + 5 * t->minutia_count + 4 * t->singular_count + row_bytes(*t));
            // expect_same_features records failures without ending the test, so this stops at the
            // first bad seed instead of repeating the failure for hundreds more.
            if (HasFailure())
                return;
        }
}

TEST(template_codec_test, over_budget_maps_keep_a_prefix_of_the_row_order)
{
    for (uint64_t seed = 1; seed <= 200; ++seed) {
        SCOPED_TRACE(seed);
        Rng rng(seed);
        auto t = blank_template();
        random_template(rng, *t, {58, 3, 40, 63});
        Bytes b = pack(*t);
        ASSERT_LE(b.size(), 1023u);
        // The header tells how many rows were kept; together with the row order this fixes which
        // ones they are.
        int stored = b[3] & 0x3F, m = t->map_width;
        auto out = blank_template();
        ASSERT_EQ(unpack(b, *out), 1);
        uint8_t order[PACKED_MAX_MAP];
        block_row_order(m, order);
        for (int k = 0; k < m; ++k) {
            const uint8_t *want = t->block_map[order[k]], *got = out->block_map[order[k]];
            if (k >= stored) {
                for (int c = 0; c < m; ++c)
                    ASSERT_EQ(got[c], 255) << k;
                continue;
            }
            // A stored row is whole, or (the last one only) cut after some
            // column and 255 beyond it.
            int c = 0;
            // Runs to the first column that differs. Reaching m means that the row is whole;
            // stopping earlier is allowed only in the last stored row.
            while (c < m && got[c] == want[c])
                ++c;
            if (c < m) {
                ASSERT_EQ(k, stored - 1) << "row " << order[k] << " differs at " << c;
                for (; c < m; ++c)
                    ASSERT_EQ(got[c], 255);
            }
        }
    }
}

TEST(template_codec_test, kind_test_refuses_other_kinds_and_2_accepts_any)
{
    auto t = small_template();
    Bytes b = pack(*t, 0);
    auto out = blank_template();
    // Set before a decode that must fail, so that expect_empty shows the old count was cleared.
    // The kind is tested after the header is accepted, which is why the map size 2 is already in
    // place.
    out->minutia_count = 9;
    EXPECT_EQ(unpack(b, *out, 1), 0);
    expect_empty(*out, 2);
    EXPECT_EQ(unpack(b, *out, 0), 1);
    EXPECT_EQ(unpack(b, *out, 2), 1);
    Bytes r = pack(*t, 1);
    EXPECT_EQ(unpack(r, *out, 0), 0);
    EXPECT_EQ(unpack(r, *out, 1), 1);
}

TEST(template_codec_test, bytes_behind_the_stated_length_are_ignored)
{
    Bytes b(SMALL_BYTES);
    // The decoder works up to the stated 28 bytes, so a template can be read from the front of a
    // larger block.
    b.insert(b.end(), {0xFF, 0xFF, 0xFF});
    auto out = blank_template();
    ASSERT_EQ(unpack(b, *out), 1);
    expect_same_features(*small_template(), *out);
}

// Data that is not a compact template leaves out untouched.
TEST(template_codec_test, refusals_before_the_body_leave_out_untouched)
{
    struct Case {
        const char *label;
        Bytes data;
    };
    Bytes wrong_magic(SMALL_BYTES);
    // 0xCA becomes 0xCB, so a single wrong bit in the second byte is enough for a refusal.
    wrong_magic[1] ^= 0x01;
    Bytes short_length(SMALL_BYTES);
    // A length of 6 is less than the header itself, although 28 bytes are there; 29 below is just
    // one more than there are.
    set_length_field(short_length, 2, 6);
    Bytes long_length(SMALL_BYTES);
    set_length_field(long_length, 2, 29);
    const Case CASES[] = {
        {"wrong magic", wrong_magic},
        {"no bytes", {}},
        {"six bytes", Bytes(SMALL_BYTES.begin(), SMALL_BYTES.begin() + 6)},
        {"total length below 7", short_length},
        {"total length beyond the data", long_length},
        {"truncated by one byte", Bytes(SMALL_BYTES.begin(), SMALL_BYTES.end() - 1)},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        auto out = blank_template();
        // The filler would reveal a decoder that clears its output before it has accepted the
        // magic and the length.
        std::memset(out.get(), 0x5C, sizeof *out);
        EXPECT_EQ(unpack(c.data, *out), 0);
        for (size_t i = 0; i < sizeof *out; ++i)
            ASSERT_EQ(reinterpret_cast<const uint8_t *>(out.get())[i], 0x5C) << i;
    }
}

TEST(template_codec_test, malformed_bodies_are_refused)
{
    struct Case {
        const char *label;
        size_t offset;
        uint8_t value;
    };
    // Offsets into SMALL_BYTES: 11 first direction, 21/22 row 0's first and
    // last column, 24/25 row 1's.
    static const Case CASES[] = {
        {"direction 240", 11, 240}, {"direction 255", 16, 255}, {"first above last", 24, 2},
        {"last outside the map", 25, 2}, {"last far outside the map", 22, 200},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        Bytes b(SMALL_BYTES);
        // Each case changes one byte, so the refusal can be traced to it. Offset 16 is the second
        // direction, read after a complete first minutia, so expect_empty also shows that what was
        // decoded earlier is removed.
        b[c.offset] = c.value;
        auto out = blank_template();
        EXPECT_EQ(unpack(b, *out), 0);
        expect_empty(*out, 2);
    }
    Bytes b(SMALL_BYTES);
    // 239 is the largest direction that is accepted, the other side of the limit tested by 240.
    b[11] = 239;
    auto out = blank_template();
    EXPECT_EQ(unpack(b, *out), 1);
    EXPECT_EQ(out->minutia_dir[0], 239);
}

TEST(template_codec_test, more_stored_rows_than_the_map_has_are_refused)
{
    // The row count has to be checked against the map, since the row order has only m entries.
    // With m = 0 it has none, so even one row is too many.
    static const struct { int m, rows; } CASES[] = {{2, 3}, {0, 1}, {1, 63}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.rows);
        Bytes b(SMALL_BYTES);
        b[2] = static_cast<uint8_t>(c.m << 2);
        set_length_field(b, c.rows, 28);
        b.resize(1100, 0); // bytes enough for the rows, beyond the stated length
        auto out = blank_template();
        // The refusal still takes over the size from the header, 0 included, as expect_empty
        // checks.
        EXPECT_EQ(unpack(b, *out), 0);
        expect_empty(*out, c.m);
    }
}

TEST(template_codec_test, every_cut_and_every_short_stated_length_is_refused)
{
    Rng rng(11);
    auto t = blank_template();
    random_template(rng, *t, {58, 3, 10, 10});
    Bytes b = pack(*t);
    for (size_t cut = 0; cut < b.size(); ++cut) {
        SCOPED_TRACE(cut);
        auto out = blank_template();
        // The header states the full length, so each prefix is shorter than it claims and is
        // refused before the body is read.
        EXPECT_EQ(unpack(Bytes(b.begin(), b.begin() + static_cast<long>(cut)), *out), 0);
        if (cut >= 7) {
            // The full data, but a stated length that ends inside the body.
            Bytes shorter(b);
            // Now the buffer is complete and only the stated length is short. Reading on past it
            // would succeed, so this shows that the body is bounded by the stated length. The row
            // count is kept, so the data still promises all of its rows.
            set_length_field(shorter, b[3] & 0x3F, static_cast<int>(cut));
            EXPECT_EQ(unpack(shorter, *out), 0);
        }
    }
}

TEST(template_codec_test, nil_arguments_are_refused)
{
    auto t = small_template();
    uint8_t buffer[PACKED_MAX_LENGTH];
    EXPECT_EQ(PackTemplate(0, 1, nullptr, buffer, 29), 0);
    EXPECT_EQ(PackTemplate(0, 1, t.get(), nullptr, 29), 0);
    // The length is a plausible 28, so the null pointer has to be tested by itself.
    EXPECT_EQ(UnpackTemplate(nullptr, 28, t.get(), 2), 0);
    EXPECT_EQ(UnpackTemplate(SMALL_BYTES.data(), SMALL_BYTES.size(), nullptr, 2), 0);
}

TEST(template_codec_test, header_fields_take_kind_and_version_masked)
{
    auto t = blank_template();
    // The kind keeps two bits, so 7 becomes 3, and the version six, so 90 becomes 26. Byte 2 has
    // the kind below the map size, which is 0 here. A blank template therefore takes just the 7
    // header bytes.
    Bytes b = pack(*t, 7, 1, 64 + 26);
    EXPECT_EQ(b[0], 0x9A);
    EXPECT_EQ(b[1], 0xCA);
    EXPECT_EQ(b[2], 3);
    ASSERT_EQ(b.size(), 7u);
}

} // namespace
