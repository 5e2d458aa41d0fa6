// The exchange form: NewFPData, the angle conventions, the map copy with its
// two strides, the limits of both conversions, and TImagePoints.
#include "core/alg_internal.h"
#include "fpdata.h"

#include "template_fixtures.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace {

using xq::test::blank_template;
using xq::test::FPData;

// Restores the allocation shim however a test ends.
struct AllocFailure {
    explicit AllocFailure(long successes) { alg_alloc_fail_after(successes); }
    // Running in the destructor covers a fatal ASSERT too, which returns from the test early and
    // would otherwise leave later tests without memory.
    ~AllocFailure() { alg_alloc_fail_after(-1); }
};

TEST(fpdata_test, new_fpdata_has_four_zeroed_arrays_of_1024)
{
    FPData fp(NewFPData());
    ASSERT_NE(fp, nullptr);
    for (const FPIntArray *a : {&fp->X, &fp->Y, &fp->Angle, &fp->Deviation}) {
        ASSERT_EQ(a->size(), 1024u);
        for (int32_t v : *a)
            ASSERT_EQ(v, 0);
    }
    EXPECT_EQ(fp->Count, 0);
    EXPECT_EQ(fp->MapSize, 0);
}

TEST(fpdata_test, new_fpdata_gives_nil_when_memory_runs_out)
{
    // A budget of n lets n allocations through and fails the next, so the loop hits each of the
    // first five allocations in turn.
    for (long successes = 0; successes < 5; ++successes) {
        SCOPED_TRACE(successes);
        // Scoped to one pass, so normal allocation is back before the final NewFPData, which has
        // to succeed.
        AllocFailure fail(successes);
        EXPECT_EQ(NewFPData(), nullptr);
    }
    FPData fp(NewFPData());
    EXPECT_NE(fp, nullptr);
}

TEST(fpdata_test, dispose_takes_nil)
{
    // There is nothing to assert; returning normally is the pass.
    DisposeFPData(nullptr);
}

TEST(fpdata_test, degrees_become_directions)
{
    // A direction step is 1.5 degrees, counted down from 180: (180 - angle) / 1.5, wrapped into 0
    // to 239 and rounded up. Angle 178 gives 1.33, hence 2; angle 270 gives -60, which wraps to
    // 180; angle 511 is 151 after one turn, giving 19.33 and so 20.
    static const struct { int angle, dir; } CASES[] = {
        {0, 120}, {90, 60}, {180, 0}, {270, 180}, {359, 121}, {178, 2}, {1, 120}, {2, 119}, {511, 20}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.angle);
        FPData fp(NewFPData());
        fp->Count = 1;
        fp->Angle[0] = c.angle;
        auto t = blank_template();
        alg_template_from_fpdata(fp.get(), nullptr, t.get());
        EXPECT_EQ(t->minutia_dir[0], c.dir);
    }
}

TEST(fpdata_test, directions_become_degrees)
{
    // The inverse is 180 - 1.5 * dir, wrapped into a full turn with the half degree dropped: 1
    // gives 178.5, hence 178, and 239 gives -178.5, which wraps to 181.5, hence 181.
    static const struct { int dir, angle; } CASES[] = {{0, 180}, {60, 90}, {1, 178}, {120, 0}, {239, 181}, {180, 270}};
    for (const auto &c : CASES) {
        SCOPED_TRACE(c.dir);
        FPData fp(NewFPData());
        auto t = blank_template();
        t->minutia_count = 1;
        t->minutia_dir[0] = c.dir;
        alg_template_to_fpdata(t.get(), fp.get(), nullptr);
        EXPECT_EQ(fp->Angle[0], c.angle);
    }
}

TEST(fpdata_test, there_and_back_odd_directions_come_back_one_higher)
{
    FPData fp(NewFPData());
    auto t = blank_template(), back = blank_template();
    t->minutia_count = 240;
    for (int d = 0; d < 240; ++d)
        t->minutia_dir[d] = d;
    alg_template_to_fpdata(t.get(), fp.get(), nullptr);
    alg_template_from_fpdata(fp.get(), nullptr, back.get());
    // Even directions are whole degrees and survive. An odd one loses half a degree on the way out
    // and is rounded up on the way back: 1 becomes 178 degrees, then 2. Direction 239 becomes 181
    // degrees and wraps to 0, hence the modulo.
    for (int d = 0; d < 240; ++d)
        EXPECT_EQ(back->minutia_dir[d], d % 2 ? (d + 1) % 240 : d) << d;
}

TEST(fpdata_test, wild_angles_still_give_directions_in_0_to_239)
{
    FPData fp(NewFPData());
    // Negative angles and angles several turns out check that the wrap cannot leave a negative
    // remainder or the value 240, either of which would be out of range as a direction.
    static const int ANGLES[] = {-1000000, -721, -360, -1, 540, 541, 719, 720, 100000, 2147483647, -2147483647};
    fp->Count = 11;
    for (int i = 0; i < 11; ++i)
        fp->Angle[i] = ANGLES[i];
    auto t = blank_template();
    alg_template_from_fpdata(fp.get(), nullptr, t.get());
    for (int i = 0; i < 11; ++i) {
        EXPECT_GE(t->minutia_dir[i], 0) << ANGLES[i];
        EXPECT_LT(t->minutia_dir[i], 240) << ANGLES[i];
    }
}

TEST(fpdata_test, from_fpdata_copies_minutiae_and_keeps_the_types)
{
    FPData fp(NewFPData());
    fp->Count = 3;
    for (int i = 0; i < 3; ++i)
        fp->X[i] = 10 + i, fp->Y[i] = 20 + i, fp->Deviation[i] = 30 + i, fp->Angle[i] = 90;
    auto t = blank_template();
    // The types are set beforehand, so finding them still 1 afterwards shows that the conversion
    // leaves them alone.
    for (int i = 0; i < 3; ++i)
        t->minutia_type[i] = 1;
    alg_template_from_fpdata(fp.get(), nullptr, t.get());
    ASSERT_EQ(t->minutia_count, 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(t->minutia_x[i], 10 + i);
        EXPECT_EQ(t->minutia_y[i], 20 + i);
        EXPECT_EQ(t->minutia_dev[i], 30 + i);
        EXPECT_EQ(t->minutia_dir[i], 60);
        EXPECT_EQ(t->minutia_type[i], 1);
    }
}

TEST(fpdata_test, nil_companion_gives_density_0_and_no_singular_points)
{
    FPData fp(NewFPData());
    auto t = blank_template();
    // Stale values stand in the template first, so the zeros below must have been written by the
    // conversion.
    t->density = 77, t->singular_count = 2;
    alg_template_from_fpdata(fp.get(), nullptr, t.get());
    EXPECT_EQ(t->density, 0);
    EXPECT_EQ(t->singular_count, 0);
}

TEST(fpdata_test, companion_carries_density_and_singular_points)
{
    FPData fp(NewFPData());
    TFPSingular sg;
    std::memset(&sg, 0, sizeof sg);
    sg.Density = 44, sg.Count = 2;
    sg.X[0] = 5, sg.Y[0] = 6, sg.Kind[0] = 1, sg.Angle[0] = 90;
    sg.X[1] = 7, sg.Y[1] = 8, sg.Kind[1] = -1, sg.Angle[1] = 270;
    auto t = blank_template();
    alg_template_from_fpdata(fp.get(), &sg, t.get());
    EXPECT_EQ(t->density, 44);
    ASSERT_EQ(t->singular_count, 2);
    EXPECT_EQ(t->singular_x[1], 7);
    EXPECT_EQ(t->singular_y[1], 8);
    EXPECT_EQ(t->singular_kind[1], -1);
    EXPECT_EQ(t->singular_dir[0], 60);
    EXPECT_EQ(t->singular_dir[1], 180);

    // Left unfilled on purpose of the check: the values read below have to come from the
    // conversion. Both directions, 60 and 180, are even, so the angles return exactly.
    TFPSingular back;
    FPData fp2(NewFPData());
    alg_template_to_fpdata(t.get(), fp2.get(), &back);
    EXPECT_EQ(back.Density, 44);
    ASSERT_EQ(back.Count, 2);
    EXPECT_EQ(back.Angle[0], 90);
    EXPECT_EQ(back.Angle[1], 270);
    EXPECT_EQ(back.Kind[0], 1);
}

TEST(fpdata_test, a_20_by_23_map_gives_map_size_23_and_comes_back_23_by_23)
{
    auto t = blank_template();
    t->map_width = 20, t->map_height = 23;
    for (int r = 0; r < 23; ++r)
        for (int c = 0; c < 20; ++c)
            t->block_map[r][c] = static_cast<uint8_t>(r + c);
    // The exchange form has one size for both sides, so it takes the larger, 23. Columns 20 to 22
    // then lie inside that size but hold the filler 255; real cells reach only 22 + 19 = 41, so
    // the two cannot be confused.
    FPData fp(NewFPData());
    alg_template_to_fpdata(t.get(), fp.get(), nullptr);
    EXPECT_EQ(fp->MapSize, 23);
    for (int r = 0; r < 64; ++r)
        for (int c = 0; c < 64; ++c)
            ASSERT_EQ(fp->Map[r][c], r < 23 && c < 20 ? r + c : 255) << r << "," << c;

    auto back = blank_template();
    // Cleared to 0 so that each 255 expected below must be written by the conversion.
    std::memset(back->block_map, 0, sizeof back->block_map);
    alg_template_from_fpdata(fp.get(), nullptr, back.get());
    EXPECT_EQ(back->map_width, 23);
    EXPECT_EQ(back->map_height, 23);
    // The scan covers 128 by 128 cells, against 64 by 64 in the exchange map. Copying the map as
    // one flat block would put rows in the wrong place, and this comparison would show it.
    for (int r = 0; r < 128; ++r)
        for (int c = 0; c < 128; ++c)
            ASSERT_EQ(back->block_map[r][c], r < 23 && c < 20 ? r + c : 255) << r << "," << c;
}

TEST(fpdata_test, to_fpdata_keeps_the_first_1000_of_1024_minutiae)
{
    auto t = blank_template();
    t->minutia_count = 1024;
    for (int i = 0; i < 1024; ++i)
        t->minutia_x[i] = i;
    FPData fp(NewFPData());
    alg_template_to_fpdata(t.get(), fp.get(), nullptr);
    EXPECT_EQ(fp->Count, 1000);
    EXPECT_EQ(fp->X[999], 999);
    // Minutia 1000 has x = 1000 in the template, so a 0 here proves that the copy stopped at the
    // limit although the array has room for 1024.
    EXPECT_EQ(fp->X[1000], 0);
}

TEST(fpdata_test, conversions_stay_within_what_the_records_hold)
{
    TFPData small; // arrays empty
    auto t = blank_template();
    // The count is limited by the empty arrays, giving 0 instead of 50, and the map size by the 64
    // cells a side, so width 200 gives 64 and the negative height has no effect.
    t->minutia_count = 50, t->map_width = 200, t->map_height = -4, t->singular_count = 64;
    alg_template_to_fpdata(t.get(), &small, nullptr);
    EXPECT_EQ(small.Count, 0);
    EXPECT_EQ(small.MapSize, 64);

    FPData fp(NewFPData());
    // Counts beyond the arrays are cut on the way in as well: 5000 minutiae to 1024, map size 99
    // to 64 and, below, 100 singular points to 64.
    fp->Count = 5000, fp->MapSize = 99;
    TFPSingular sg;
    std::memset(&sg, 0, sizeof sg);
    sg.Count = 100;
    alg_template_from_fpdata(fp.get(), &sg, t.get());
    EXPECT_EQ(t->minutia_count, 1024);
    EXPECT_EQ(t->map_width, 64);
    EXPECT_EQ(t->singular_count, 64);
    // A null record or template on either side must simply be tolerated; these three calls pass by
    // returning.
    alg_template_from_fpdata(nullptr, &sg, t.get());
    alg_template_to_fpdata(nullptr, fp.get(), &sg);
    alg_template_from_fpdata(fp.get(), &sg, nullptr);
}

TEST(fpdata_test, image_points_rows_and_row_table)
{
    TImagePoints img;
    EXPECT_EQ(img.RowTable(), nullptr);
    ASSERT_TRUE(img.Resize(5, 3));
    EXPECT_EQ(img.Width(), 5);
    EXPECT_EQ(img.Height(), 3);
    // Written through the index operator and read back through the row table, which shows that
    // both reach the same pixels.
    img[2][4] = 9;
    uint8_t **rows = img.RowTable();
    ASSERT_NE(rows, nullptr);
    EXPECT_EQ(rows[2][4], 9);
    EXPECT_EQ(rows[0][0], 0);
    for (int y = 0; y < 3; ++y)
        EXPECT_EQ(rows[y], img[y]);
    // After the move the row table must still lead to the pixels; img is not used again.
    TImagePoints moved(std::move(img));
    EXPECT_EQ(moved.RowTable()[2][4], 9);
}

TEST(fpdata_test, image_points_refuse_negative_sizes_and_failed_allocations)
{
    TImagePoints img;
    EXPECT_FALSE(img.Resize(-1, 4));
    EXPECT_EQ(img.Height(), 0);
    {
        // Two allocations succeed and the third fails, so Resize is stopped partway. The object
        // must then be empty, not half built, and the closing brace restores allocation for the
        // last Resize, which shows it can still be used.
        AllocFailure fail(2);
        EXPECT_FALSE(img.Resize(16, 16));
    }
    EXPECT_EQ(img.Height(), 0);
    EXPECT_EQ(img.Width(), 0);
    EXPECT_EQ(img.RowTable(), nullptr);
    EXPECT_TRUE(img.Resize(16, 16));
}

} // namespace
