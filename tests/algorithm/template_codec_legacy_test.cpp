// The forms read but not written: the older compact body into TFPData, the
// att template, and RepackAttTemplate. Inputs are exact-size copies, so a
// read past their end trips AddressSanitizer.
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
using xq::test::encode_att;
using xq::test::encode_older_body;
using xq::test::FPData;
using xq::test::Rng;

// EXPECT_NE is used because a fatal ASSERT macro ends in a plain return, which does not compile in
// a function that returns a value.
FPData new_fpdata()
{
    FPData fp(NewFPData());
    EXPECT_NE(fp, nullptr);
    return fp;
}

// An expectedKind of 2 accepts whichever kind the data states, while 0 or 1 demands that kind.
// Empty input goes in as a null pointer with length 0, so the decoder has to answer from the
// length alone.
int unpack_older(const Bytes &data, TFPData &fp, TFPSingular &sg, int expectedKind = 2)
{
    Bytes copy(data);
    return UnpackTemplateToFPData(copy.empty() ? nullptr : copy.data(), copy.size(), &fp, &sg, expectedKind);
}

// Gives back the decoder's own result: the number of bytes the att template takes, or 0 on
// refusal. The count can be smaller than data.size(), because the format states no total length
// and other bytes may follow it.
int unpack_att(const Bytes &data, AlgTemplate &out)
{
    Bytes copy(data);
    return UnpackAttTemplate(copy.empty() ? nullptr : copy.data(), copy.size(), &out);
}

// RepackAttTemplate is told no capacity, so out is first made PACKED_MAX_LENGTH long. The real
// size is then read from the length field of the header it wrote. That happens only when ok is
// set, so the 0xEE filler is never taken for a header, and a refusal leaves out empty.
int repack(const Bytes &data, Bytes &out)
{
    Bytes copy(data);
    out.assign(PACKED_MAX_LENGTH, 0xEE);
    int ok = RepackAttTemplate(copy.empty() ? nullptr : copy.data(), copy.size(), out.data());
    out.resize(ok ? static_cast<size_t>(PackedTemplateLength(out.data(), out.size())) : 0);
    return ok;
}

// Two minutiae, the second 200 rows below the first: its step is stored as
// 72 in the word with the overflow bits 1 (200 = 72 + 128).
const Bytes OLDER_BYTES = {
    0x98, 0xCA, 0x01, 0x00, 0x05, 0x08, 0x07, // v24, kind 1, m 0, 0 rows, length 20, 2 + 0, density 7
    0x02, 0x00, 0x00, 0x00, 0x01,             // overflow: minutia 2 takes the bits 1
    0x32, 0x05, 0x05, 0x2D,                   // x 10, step 50; 90 degrees, dev 5
    0x48, 0x0A, 0xFF, 0xB3,                   // x 20, step 72 (+128); 359 degrees, dev 127
};

// Must stay in step with OLDER_BYTES. Each y is stored as the distance from the minutia before it,
// so 50 stays 50 and 250 becomes 200. The word is step + 128 * x, low byte first: x 10 with step
// 50 gives 0x0532, and x 20 with step 72 gives 0x0A48. Deviation and angle share a second word the
// same way: 5 + 128 * 90 = 0x2D05.
void older_features(TFPData &fp, TFPSingular &sg)
{
    std::memset(&sg, 0, sizeof sg);
    sg.Density = 7;
    fp.Count = 2;
    fp.X[0] = 10, fp.Y[0] = 50, fp.Angle[0] = 90, fp.Deviation[0] = 5;
    fp.X[1] = 20, fp.Y[1] = 250, fp.Angle[1] = 359, fp.Deviation[1] = 127;
    fp.MapSize = 0;
}

// One minutia, one delta, a 1 x 1 map.
const Bytes ATT_BYTES = {
    '*', 'C', 0x04, 0x05, 0x09,   // map size 1, 1 + 1, density 9
    0x00, 0x00, 0x00, 0x00, 0x00, // no overflow
    0x84, 0x01, 0x01, 0x5A,       // x 3, step 4; 180 degrees, dev 1
    0x0E, 0x81, 0xE0, 0x00,       // delta at (7, 8), 270 degrees
    0x01,                         // one stored row
    0x00, 0x00, 0x21,             // row 0: columns 0..0
};

// ATT_BYTES repacked: version 26, kind 1, the minutia a ridge ending.
const Bytes ATT_REPACKED = {
    0x9A, 0xCA, 0x05, 0xC1, 0x04, 0x05, 0x09, // v26, kind 1, m 1, 1 row, length 19, 1 + 1, density 9
    0x81, 0x01, 0x01, 0x01, 0x00,             // x 3, y 4, ridge ending, dev 1, dir 0
    0xB4, 0x80, 0xE0, 0x00,                   // delta at (7, 8), dir 180
    0x00, 0x00, 0x21,
};

TEST(template_codec_legacy_test, older_body_encodes_a_200_row_step_with_overflow_bits)
{
    auto fp = new_fpdata();
    TFPSingular sg;
    older_features(*fp, sg);
    // The round trip below depends on encode_older_body, so the encoder is first pinned to bytes
    // worked out by hand. Without this, an error shared by encoder and decoder would cancel out
    // there.
    EXPECT_EQ(encode_older_body(*fp, sg, 1, 24), OLDER_BYTES);
}

TEST(template_codec_legacy_test, older_body_decodes_y_by_steps)
{
    auto fp = new_fpdata();
    // Left uninitialised, so the Density and Count checked at the end have to be written by the
    // decoder.
    TFPSingular sg;
    ASSERT_EQ(unpack_older(OLDER_BYTES, *fp, sg, 1), 1);
    EXPECT_EQ(fp->Count, 2);
    EXPECT_EQ(fp->Y[0], 50);
    // 50 + 72 + 128: the overflow bits of minutia 2 are added to its seven-bit step before the
    // steps are summed.
    EXPECT_EQ(fp->Y[1], 250);
    EXPECT_EQ(fp->X[1], 20);
    EXPECT_EQ(fp->Angle[1], 359);
    EXPECT_EQ(fp->Deviation[1], 127);
    EXPECT_EQ(fp->MapSize, 0);
    EXPECT_EQ(sg.Density, 7);
    EXPECT_EQ(sg.Count, 0);
}

TEST(template_codec_legacy_test, older_body_round_trips_through_the_test_encoder)
{
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        Rng rng(seed);
        auto fp = new_fpdata();
        TFPSingular sg;
        std::memset(&sg, 0, sizeof sg);
        sg.Density = static_cast<uint8_t>(rng.uniform(0, 255));
        // The count shares a byte with the number of singular points and has six bits, hence 63 at
        // most.
        fp->Count = rng.uniform(0, 63);
        int y = 0, big = 0;
        for (int i = 0; i < fp->Count; ++i) {
            // A step up to 127 fits in the minutia word; two overflow bits extend it to 127 + 3 *
            // 128 = 511. The overflow block is four minutia numbers and one byte with two bits for
            // each, so no more than four large steps can be encoded, and big enforces that.
            int step = big < 4 && rng.uniform(0, 9) == 0 ? rng.uniform(128, 511) : rng.uniform(0, 127);
            big += step > 127;
            // y may grow far beyond 511, because only the steps are stored. x is stored as it is
            // and must stay within nine bits.
            y += step;
            fp->X[i] = rng.uniform(0, 511), fp->Y[i] = y;
            fp->Angle[i] = rng.uniform(0, 359), fp->Deviation[i] = rng.uniform(0, 127);
        }
        // Two bits hold this count. The ranges below are the widest each field takes: 11 bits for
        // x, 9 for y, 3 for the kind plus one (so -1 to 6) and 9 for the angle, 32 bits in total.
        sg.Count = rng.uniform(0, 3);
        for (int i = 0; i < sg.Count; ++i)
            sg.X[i] = rng.uniform(0, 2047), sg.Y[i] = rng.uniform(0, 511), sg.Kind[i] = rng.uniform(-1, 6),
            sg.Angle[i] = rng.uniform(0, 511);
        fp->MapSize = rng.uniform(0, 10);
        // The last check compares the whole array, so each cell without a block, inside the map or
        // outside it, must already hold 255, the value the decoder writes there.
        std::memset(fp->Map, 255, sizeof fp->Map);
        // Each row starts at a random column and runs to the last one, so it has at least one
        // block. With MapSize 0 the loop body is skipped and uniform is not asked for the range 0
        // to -1.
        for (int r = 0; r < fp->MapSize; ++r)
            for (int c = rng.uniform(0, fp->MapSize - 1); c < fp->MapSize; ++c)
                fp->Map[r][c] = static_cast<uint8_t>(rng.uniform(0, 119));
        int kind = rng.uniform(0, 1);
        // The version follows the kind here, but the two are separate fields: OLDER_BYTES has
        // version 24 with kind 1 and passes the test for kind 1.
        Bytes b = encode_older_body(*fp, sg, kind, 24 + kind);
        ASSERT_FALSE(b.empty());

        auto out = new_fpdata();
        TFPSingular osg;
        ASSERT_EQ(unpack_older(b, *out, osg, kind), 1);
        ASSERT_EQ(out->Count, fp->Count);
        for (int i = 0; i < fp->Count; ++i) {
            ASSERT_EQ(out->X[i], fp->X[i]) << i;
            ASSERT_EQ(out->Y[i], fp->Y[i]) << i;
            ASSERT_EQ(out->Angle[i], fp->Angle[i]) << i;
            ASSERT_EQ(out->Deviation[i], fp->Deviation[i]) << i;
        }
        ASSERT_EQ(osg.Count, sg.Count);
        EXPECT_EQ(osg.Density, sg.Density);
        for (int i = 0; i < sg.Count; ++i) {
            EXPECT_EQ(osg.X[i], sg.X[i]);
            EXPECT_EQ(osg.Y[i], sg.Y[i]);
            EXPECT_EQ(osg.Kind[i], sg.Kind[i]);
            EXPECT_EQ(osg.Angle[i], sg.Angle[i]);
        }
        EXPECT_EQ(out->MapSize, fp->MapSize);
        ASSERT_EQ(0, std::memcmp(out->Map, fp->Map, sizeof fp->Map));
    }
}

// A map of side 4 with one block per row, of which only the first two rows
// of the row order (1 and 2) are stored.
Bytes older_with_two_of_four_rows(int kind)
{
    auto fp = new_fpdata();
    TFPSingular sg;
    older_features(*fp, sg);
    fp->MapSize = 4;
    std::memset(fp->Map, 0, sizeof fp->Map); // what NewFPData leaves
    Bytes b = encode_older_body(*fp, sg, kind, 24);
    // Every row is all 0: stored as first 0, last 3 and four bytes. Keep two.
    size_t body = 7 + 5 + 8 + 2 * 6;
    // 7 header bytes, 5 overflow bytes, 2 minutiae of 4 bytes and 2 rows of 2 + 4 bytes make 32.
    b.resize(body);
    // The header has to agree with the cut: the row count is in the low six bits and the total
    // length above them, so 2 | 32 << 6 = 0x0802 is stored as 02 08. With the old length the data
    // would count as truncated and be refused.
    uint32_t field = 2u | static_cast<uint32_t>(body) << 6;
    b[3] = static_cast<uint8_t>(field & 0xFF), b[4] = static_cast<uint8_t>(field >> 8);
    return b;
}

TEST(template_codec_legacy_test, older_body_rows_not_stored_read_as_no_block)
{
    auto fp = new_fpdata();
    TFPSingular sg;
    ASSERT_EQ(unpack_older(older_with_two_of_four_rows(0), *fp, sg), 1);
    EXPECT_EQ(fp->MapSize, 4);
    // Columns are checked up to 63 although the map is 4 wide, since the decoder must clear the
    // rest of each row as well.
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 64; ++c)
            ASSERT_EQ(fp->Map[r][c], (r == 1 || r == 2) && c < 4 ? 0 : 255) << r << "," << c;
}

TEST(template_codec_legacy_test, older_body_kind_test_leaves_an_empty_map_of_the_stored_size)
{
    auto fp = new_fpdata();
    TFPSingular sg;
    // With a filler other than zero, the zeros expected below prove that the refusal itself
    // cleared the points.
    std::memset(&sg, 0x33, sizeof sg);
    fp->Count = 5;
    EXPECT_EQ(unpack_older(older_with_two_of_four_rows(0), *fp, sg, 1), 0);
    EXPECT_EQ(fp->Count, 0);
    EXPECT_EQ(fp->MapSize, 4);
    EXPECT_EQ(fp->Map[1][0], 255);
    EXPECT_EQ(sg.Count, 0);
    EXPECT_EQ(sg.Density, 0);
    // The same data and the same structures decode once the expected kind matches, so a refusal
    // leaves nothing behind that blocks a later call.
    EXPECT_EQ(unpack_older(older_with_two_of_four_rows(0), *fp, sg, 0), 1);
}

TEST(template_codec_legacy_test, older_body_refusals)
{
    // The flag separates two stages. Data refused on its magic or length leaves both outputs as
    // they were; data refused after the header was accepted leaves them emptied, so a caller never
    // sees half a template.
    struct Case {
        const char *label;
        Bytes data;
        bool untouched;
    };
    Bytes wrong_magic(OLDER_BYTES);
    // 0x18 still has version 24 in its low six bits; only the marker bits above them and the
    // second byte are wrong.
    wrong_magic[0] = 0x18, wrong_magic[1] = 0x43;
    Bytes too_many_rows(older_with_two_of_four_rows(0));
    // The side of the map becomes 1 while the header still announces two rows.
    too_many_rows[2] = 1 << 2;
    Bytes first_above_last(older_with_two_of_four_rows(0));
    // Offset 20 is where the rows begin (7 + 5 + 8), so bytes 20 and 21 are the first and last
    // column of the first stored row.
    first_above_last[20] = 3, first_above_last[21] = 2;
    Bytes last_outside(older_with_two_of_four_rows(0));
    last_outside[21] = 4;
    const Case CASES[] = {
        {"wrong magic", wrong_magic, true},
        {"truncated", Bytes(OLDER_BYTES.begin(), OLDER_BYTES.end() - 1), true},
        {"more rows than the map has", too_many_rows, false},
        {"first above last", first_above_last, false},
        {"last outside the map", last_outside, false},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        auto fp = new_fpdata();
        TFPSingular sg;
        std::memset(&sg, 0x33, sizeof sg);
        fp->Count = 5, fp->MapSize = 9;
        EXPECT_EQ(unpack_older(c.data, *fp, sg), 0);
        EXPECT_EQ(fp->Count, c.untouched ? 5 : 0);
        if (c.untouched)
            EXPECT_EQ(sg.Count, 0x33333333);
        else
            EXPECT_EQ(sg.Count, 0);
    }
}

TEST(template_codec_legacy_test, older_body_every_cut_is_refused)
{
    Bytes b = older_with_two_of_four_rows(0);
    for (size_t cut = 0; cut < b.size(); ++cut) {
        SCOPED_TRACE(cut);
        auto fp = new_fpdata();
        TFPSingular sg;
        EXPECT_EQ(unpack_older(Bytes(b.begin(), b.begin() + static_cast<long>(cut)), *fp, sg), 0);
        // Here the data is complete but the stated length ends inside it, so the decoder must stop
        // at the stated length and not at the end of the buffer. Below 7 the length would not even
        // cover the header.
        if (cut >= 7) {
            Bytes shorter(b);
            uint32_t field = 2u | static_cast<uint32_t>(cut) << 6;
            shorter[3] = static_cast<uint8_t>(field & 0xFF), shorter[4] = static_cast<uint8_t>(field >> 8);
            EXPECT_EQ(unpack_older(shorter, *fp, sg), 0);
        }
    }
}

TEST(template_codec_legacy_test, older_body_needs_arrays_that_hold_its_minutiae)
{
    TFPData fp; // arrays empty: not made by NewFPData
    TFPSingular sg;
    // OLDER_BYTES is valid, so the refusal comes from the arrays: the decoder does not enlarge
    // them for the two minutiae.
    EXPECT_EQ(unpack_older(OLDER_BYTES, fp, sg), 0);
    EXPECT_EQ(UnpackTemplateToFPData(OLDER_BYTES.data(), OLDER_BYTES.size(), nullptr, &sg, 2), 0);
    auto full = new_fpdata();
    EXPECT_EQ(UnpackTemplateToFPData(OLDER_BYTES.data(), OLDER_BYTES.size(), full.get(), nullptr, 2), 0);
}

TEST(template_codec_legacy_test, att_test_encoder_writes_the_hand_built_vector)
{
    auto fp = new_fpdata();
    TFPSingular sg;
    std::memset(&sg, 0, sizeof sg);
    fp->Count = 1;
    fp->X[0] = 3, fp->Y[0] = 4, fp->Angle[0] = 180, fp->Deviation[0] = 1;
    sg.Count = 1, sg.Density = 9;
    // Kind -1 is a delta and is stored as 0, so the word is 270 + (8 << 12) + (7 << 21) =
    // 0x00E0810E, low byte first.
    sg.X[0] = 7, sg.Y[0] = 8, sg.Kind[0] = -1, sg.Angle[0] = 270;
    fp->MapSize = 1;
    std::memset(fp->Map, 255, sizeof fp->Map);
    fp->Map[0][0] = 0x21;
    EXPECT_EQ(encode_att(*fp, sg), ATT_BYTES);
}

TEST(template_codec_legacy_test, att_template_decodes_and_returns_the_bytes_it_takes)
{
    Bytes b(ATT_BYTES);
    b.push_back(0x77); // not part of it
    auto out = blank_template();
    out->minutia_type[0] = 1;
    // 5 header bytes, 5 overflow bytes, 4 for the minutia, 4 for the delta, 1 row count and 3 for
    // the row; the extra byte is not counted.
    ASSERT_EQ(unpack_att(b, *out), 22);
    EXPECT_EQ(out->minutia_count, 1);
    EXPECT_EQ(out->minutia_x[0], 3);
    EXPECT_EQ(out->minutia_y[0], 4);
    EXPECT_EQ(out->minutia_dir[0], 0); // 180 degrees
    EXPECT_EQ(out->minutia_dev[0], 1);
    EXPECT_EQ(out->minutia_type[0], 1); // left as it was
    EXPECT_EQ(out->density, 9);
    EXPECT_EQ(out->singular_count, 1);
    EXPECT_EQ(out->singular_kind[0], -1);
    EXPECT_EQ(out->singular_dir[0], 180); // 270 degrees
    EXPECT_EQ(out->map_width, 1);
    EXPECT_EQ(out->block_map[0][0], 0x21);
    EXPECT_EQ(out->block_map[0][1], 255);
}

TEST(template_codec_legacy_test, att_rows_not_stored_read_as_no_block)
{
    Bytes b(ATT_BYTES);
    // The size changes but not the number of stored rows, so the template still takes 22 bytes.
    b[2] = 3 << 2; // map size 3; only row 0 (the first in the order) stored
    auto out = blank_template();
    ASSERT_EQ(unpack_att(b, *out), 22);
    EXPECT_EQ(out->map_width, 3);
    EXPECT_EQ(out->block_map[0][0], 0x21);
    for (int r = 1; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(out->block_map[r][c], 255) << r << "," << c;
}

TEST(template_codec_legacy_test, att_refusals_leave_out_untouched)
{
    struct Case {
        const char *label;
        Bytes data;
    };
    Bytes no_map(ATT_BYTES);
    no_map[2] = 0;
    // 18 bytes are the header, overflow block, minutia and delta. A map of size 0 is refused here,
    // whereas the older body accepts one.
    no_map.resize(18);
    Bytes too_many_rows(ATT_BYTES);
    // Byte 18 is the row count, and bytes 19 and 20 are the first and last column of the only row.
    too_many_rows[18] = 2;
    Bytes last_outside(ATT_BYTES);
    last_outside[20] = 1;
    Bytes not_att(ATT_BYTES);
    not_att[1] = 'D';
    const Case CASES[] = {
        {"map size 0", no_map},
        {"more rows than the map has", too_many_rows},
        {"last outside the map", last_outside},
        {"not *C", not_att},
        {"empty", {}},
    };
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.label);
        auto out = blank_template();
        // The decoder may not write to out until the whole input has been accepted, unlike the
        // older body, which empties its output. Each byte is checked, so even a cleared count
        // would show.
        std::memset(out.get(), 0x5C, sizeof *out);
        EXPECT_EQ(unpack_att(c.data, *out), 0);
        for (size_t i = 0; i < sizeof *out; ++i)
            ASSERT_EQ(reinterpret_cast<const uint8_t *>(out.get())[i], 0x5C) << i;
        Bytes r;
        EXPECT_EQ(repack(c.data, r), 0);
    }
}

TEST(template_codec_legacy_test, att_every_cut_is_refused)
{
    for (size_t cut = 0; cut < ATT_BYTES.size(); ++cut) {
        SCOPED_TRACE(cut);
        auto out = blank_template();
        EXPECT_EQ(unpack_att(Bytes(ATT_BYTES.begin(), ATT_BYTES.begin() + static_cast<long>(cut)), *out), 0);
    }
}

TEST(template_codec_legacy_test, repack_turns_an_att_template_into_version_26_byte_for_byte)
{
    Bytes r;
    ASSERT_EQ(repack(ATT_BYTES, r), 1);
    EXPECT_EQ(r, ATT_REPACKED);
    auto t = blank_template();
    EXPECT_EQ(UnpackTemplate(r.data(), r.size(), t.get(), 1), 1);
    // The att data has no minutia type. UnpackAttTemplate leaves that field alone, so the
    // repacking has to supply 0, a ridge ending, itself.
    EXPECT_EQ(t->minutia_type[0], 0);
}

TEST(template_codec_legacy_test, repack_relabels_a_version_32_template)
{
    auto t = blank_template();
    t->minutia_count = 3;
    t->map_width = t->map_height = 4;
    uint8_t buffer[PACKED_MAX_LENGTH];
    int len = PackTemplate(1, 1, t.get(), buffer, 32);
    Bytes v32(buffer, buffer + len);
    Bytes with_tail(v32);
    with_tail.insert(with_tail.end(), 40, 0xAB); // e.g. a vendor block behind it
    Bytes r;
    ASSERT_EQ(repack(with_tail, r), 1);
    // The copy ends at the length stated in the header, so the 40 bytes behind it are dropped. Of
    // the template only the version changes, from 32 (0xA0) to 26 (0x9A).
    ASSERT_EQ(r.size(), v32.size());
    EXPECT_EQ(r[0], 0x9A);
    EXPECT_EQ(r[1], 0xCA);
    EXPECT_TRUE(std::equal(r.begin() + 2, r.end(), v32.begin() + 2));
}

TEST(template_codec_legacy_test, repack_refuses_other_versions_and_truncated_version_32)
{
    auto t = blank_template();
    uint8_t buffer[PACKED_MAX_LENGTH];
    int len = PackTemplate(1, 1, t.get(), buffer, 26);
    Bytes r;
    // A template that already has version 26 is refused, not copied, so a result of 0 does not
    // mean the data is damaged.
    EXPECT_EQ(repack(Bytes(buffer, buffer + len), r), 0);
    t->minutia_count = 2;
    len = PackTemplate(1, 1, t.get(), buffer, 32);
    EXPECT_EQ(repack(Bytes(buffer, buffer + len - 1), r), 0);
    EXPECT_EQ(RepackAttTemplate(nullptr, 10, buffer), 0);
    EXPECT_EQ(RepackAttTemplate(ATT_BYTES.data(), ATT_BYTES.size(), nullptr), 0);
}

} // namespace
