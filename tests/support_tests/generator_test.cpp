// The synthetic fingerprint generator: determinism across builds, the
// placement transform, ground truth inside the impression, and the
// ground-truth file.
#include "fingerprint_generator.h"
#include "ground_truth.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

namespace {

using namespace xq::test;

// Database seed and finger of the golden values.
constexpr uint64_t SEED = 20261227;

// One master per test program: generating it is the expensive part.
const MasterPrint &master()
{
    // Built on the first call and handed out by reference after that. It is const, so no test can
    // change what the next one sees.
    static const MasterPrint m = generate_master(finger_seed(SEED, 0));
    return m;
}

// Covers the pixels only; the ground truth of an impression is hashed separately.
uint64_t hash_of(const Impression &imp)
{
    return fnv1a64(imp.pixels.data(), imp.pixels.size());
}

TEST(generator_test, same_seed_gives_identical_impressions)
{
    // The impression index goes in twice, once into the seed and once as the argument of the
    // generator. Both must be the same here for the two results to be equal.
    Impression a = generate_impression(master(), impression_seed(SEED, 0, 3), 3);
    Impression b = generate_impression(master(), impression_seed(SEED, 0, 3), 3);
    ASSERT_EQ(a.pixels.size(), (size_t)IMPRESSION_WIDTH * IMPRESSION_HEIGHT);
    EXPECT_EQ(a.pixels, b.pixels);
    EXPECT_EQ(a.block_map, b.block_map);
    ASSERT_EQ(a.minutiae.size(), b.minutiae.size());
    // Another index must change the picture, or equal pixels above would prove little.
    Impression c = generate_impression(master(), impression_seed(SEED, 0, 4), 4);
    EXPECT_NE(a.pixels, c.pixels);
}

// Golden hashes: the generator computes in integers, so these hold for the
// native and the 32-bit Windows (x87) builds alike. They change only when
// the generator is changed on purpose.
TEST(generator_test, images_match_their_golden_hashes)
{
    const MasterPrint &m = master();
    char text[64];
    // The hash runs over the raw memory of the ridge field, two bytes per element, so the golden
    // value depends on the byte order as well as on the numbers.
    std::snprintf(text, sizeof text, "%016llx",
                  (unsigned long long)fnv1a64((const uint8_t *)m.ridge.data(), m.ridge.size() * 2));
    EXPECT_STREQ(text, "8bfb655cfe6ed36e") << "master ridge field";
    // The fields are copied into a flat list of 32-bit integers before hashing, so padding or a
    // new field order in the struct cannot change the hash. The order of the list is part of the
    // golden value.
    std::vector<int32_t> minutiae;
    for (const TruthMinutia &t : m.minutiae)
        minutiae.insert(minutiae.end(), {t.x, t.y, t.dir, t.type, t.dev});
    std::snprintf(text, sizeof text, "%016llx",
                  (unsigned long long)fnv1a64((const uint8_t *)minutiae.data(), minutiae.size() * 4));
    EXPECT_STREQ(text, "6b2307b1577b56cf") << "master minutiae";
    // Two indices of the same master are pinned; each has one golden hash for its pixels and one
    // for its ground truth.
    for (int i : {0, 5}) {
        SCOPED_TRACE(i);
        Impression imp = generate_impression(m, impression_seed(SEED, 0, i), i);
        std::snprintf(text, sizeof text, "%016llx", (unsigned long long)hash_of(imp));
        EXPECT_STREQ(text, i == 0 ? "b193207305f84ead" : "d7a0fe072dc19b0e");
        // The ground truth carried into the impression.
        std::vector<int32_t> truth{imp.density};
        // The list is density, then five numbers per minutia, then one per map block. Any change
        // to this order or to the fields gives another hash, even with the generator untouched.
        for (const TruthMinutia &t : imp.minutiae)
            truth.insert(truth.end(), {t.x, t.y, t.dir, t.type, t.dev});
        for (uint8_t b : imp.block_map)
            truth.push_back(b);
        std::snprintf(text, sizeof text, "%016llx",
                      (unsigned long long)fnv1a64((const uint8_t *)truth.data(), truth.size() * 4));
        EXPECT_STREQ(text, i == 0 ? "748a2bcbdafbfdfa" : "c1d1b72168a8709a") << "ground truth";
    }
}

// Hard conditions draw on the same master and seeds: the impressions are as
// reproducible as the usual ones, differ from them, and keep their ground
// truth inside the window.
TEST(generator_test, hard_conditions_are_reproducible_and_keep_their_ground_truth)
{
    const MasterPrint &m = master();
    for (int i : {0, 5}) {
        SCOPED_TRACE(i);
        // All three calls share master, seed and index, so the conditions are the only thing that
        // can make hard differ from usual.
        Impression usual = generate_impression(m, impression_seed(SEED, 0, i), i);
        Impression hard = generate_impression(m, impression_seed(SEED, 0, i), i, Conditions::hard);
        Impression again = generate_impression(m, impression_seed(SEED, 0, i), i, Conditions::hard);
        EXPECT_EQ(hard.pixels, again.pixels);
        EXPECT_NE(hard.pixels, usual.pixels);
        char text[64];
        std::snprintf(text, sizeof text, "%016llx", (unsigned long long)hash_of(hard));
        EXPECT_STREQ(text, i == 0 ? "c40e85667dfbb8c6" : "1dce4b7f70452e48");
        // The upper bounds are strict, since a minutia at x = width would index past the end of
        // its pixel row.
        for (const TruthMinutia &t : hard.minutiae) {
            EXPECT_GE(t.x, 0);
            EXPECT_LT(t.x, hard.width);
            EXPECT_GE(t.y, 0);
            EXPECT_LT(t.y, hard.height);
        }
    }
}

TEST(generator_test, master_has_plausible_minutiae_and_singular_points)
{
    const MasterPrint &m = master();
    EXPECT_GE(m.minutiae.size(), 40u);
    EXPECT_LE(m.minutiae.size(), 130u);
    size_t cores = 0, deltas = 0;
    // The sign of kind tells the two apart: positive counts as a core, all else as a delta. The
    // conditional picks the counter that is then raised by one.
    for (const TruthSingular &s : m.singular)
        (s.kind > 0 ? cores : deltas) += 1;
    EXPECT_EQ(cores, deltas) << "every class has as many cores as deltas";
    // Directions run over a full turn in 240 steps, 0 to 239, so 240 itself would be a second name
    // for 0 and is refused.
    for (const TruthMinutia &t : m.minutiae) {
        EXPECT_TRUE(t.type == 0 || t.type == 1);
        EXPECT_GE(t.dir, 0);
        EXPECT_LT(t.dir, 240);
        EXPECT_GE(t.dev, 0);
        EXPECT_LE(t.dev, 255);
    }
}

TEST(generator_test, full_impression_holds_thirty_to_sixty_minutiae)
{
    // Index 0 is used here as the full impression; the bounds on the count are not meant for other
    // indices.
    Impression imp = generate_impression(master(), impression_seed(SEED, 0, 0), 0);
    EXPECT_GE(imp.minutiae.size(), 30u);
    EXPECT_LE(imp.minutiae.size(), 60u);
    for (const TruthMinutia &t : imp.minutiae) {
        EXPECT_GE(t.x, 0);
        EXPECT_GE(t.y, 0);
        EXPECT_LT(t.x, imp.width);
        EXPECT_LT(t.y, imp.height);
        EXPECT_GE(t.dir, 0);
        EXPECT_LT(t.dir, 240);
    }
}

TEST(generator_test, ridges_are_dark_at_ground_truth_minutiae)
{
    // An ending lies at the tip of a ridge, a bifurcation at its fork: the
    // grey level there is below the background of the impression.
    Impression imp = generate_impression(master(), impression_seed(SEED, 0, 0), 0);
    int dark = 0;
    // Counts the minutiae whose pixel is more than 30 grey levels below the background. With a
    // background of 200, a pixel of 169 counts and one of 170 does not.
    for (const TruthMinutia &t : imp.minutiae)
        dark += imp.pixels[(size_t)t.y * imp.width + t.x] < imp.transform.background - 30;
    // At least 80% must be dark, written in integers to avoid rounding: with 40 minutiae, 32 dark
    // ones give 320 >= 320 and pass, 31 give 310 and fail.
    EXPECT_GE(dark * 10, (int)imp.minutiae.size() * 8) << dark << " of " << imp.minutiae.size();
}

TEST(generator_test, transform_maps_back_and_forth)
{
    Impression imp = generate_impression(master(), impression_seed(SEED, 0, 2), 2);
    const ImpressionTransform &t = imp.transform;
    // Points in master coordinates, spread out so that the distortion is tried at several
    // distances from the contact centre.
    static const double POINTS[][2] = {{224, 222}, {100, 80}, {350, 400}, {10, 470}};
    for (const auto &p : POINTS) {
        double sx, sy, mx, my;
        // Goes from master to sensor and back, so the inverse is checked against the forward
        // mapping, not against fixed numbers.
        t.master_to_sensor(p[0], p[1], &sx, &sy);
        t.sensor_to_master(sx, sy, &mx, &my);
        EXPECT_NEAR(mx, p[0], 1e-6);
        EXPECT_NEAR(my, p[1], 1e-6);
    }
    // The contact centre is fixed by the distortion.
    double sx, sy;
    // Both mappings could agree with each other and still be shifted; this ties the forward one to
    // a known pair of points.
    t.master_to_sensor(t.contact_master_x, t.contact_master_y, &sx, &sy);
    EXPECT_NEAR(sx, t.contact_sensor_x, 1e-9);
    EXPECT_NEAR(sy, t.contact_sensor_y, 1e-9);
}

TEST(generator_test, block_map_covers_the_contact_area)
{
    Impression a = generate_impression(master(), impression_seed(SEED, 0, 0), 0);
    // One map entry stands for a block of 16 x 16 pixels. The division drops any partial block at
    // the right and bottom edges.
    ASSERT_EQ(a.map_width, IMPRESSION_WIDTH / 16);
    ASSERT_EQ(a.map_height, IMPRESSION_HEIGHT / 16);
    int inside = 0;
    for (uint8_t b : a.block_map) {
        // An entry is either an orientation from 0 to 119 or 255 for a block outside the contact
        // area. Nothing between is allowed, and the count below relies on that split.
        EXPECT_TRUE(b < 120 || b == 255);
        inside += b < 120;
    }
    EXPECT_GT(inside, a.map_width * a.map_height / 3);
}

TEST(generator_test, ground_truth_file_round_trips)
{
    std::vector<TruthEntry> entries(2);
    for (int i = 0; i < 2; ++i) {
        entries[i].finger = 1;
        entries[i].impression = i + 1;
        entries[i].pattern = master().pattern;
        entries[i].truth = generate_impression(master(), impression_seed(SEED, 0, i), i);
        // The pixels are dropped because the round trip concerns the ground truth alone, and
        // nothing below compares them.
        entries[i].truth.pixels.clear();
    }
    std::string text = format_ground_truth(SEED, entries);
    std::vector<TruthEntry> back;
    // Fatal, as is the size check after it, because the loop indexes back by the positions of
    // entries.
    ASSERT_TRUE(parse_ground_truth(text, &back));
    ASSERT_EQ(back.size(), 2u);
    for (int i = 0; i < 2; ++i) {
        const Impression &x = entries[i].truth, &y = back[i].truth;
        EXPECT_EQ(back[i].impression, i + 1);
        EXPECT_EQ(back[i].pattern, entries[i].pattern);
        EXPECT_EQ(y.density, x.density);
        EXPECT_EQ(y.block_map, x.block_map);
        // Must hold before the loop, which reads the parsed list at each index of the original
        // one.
        ASSERT_EQ(y.minutiae.size(), x.minutiae.size());
        for (size_t k = 0; k < x.minutiae.size(); ++k) {
            EXPECT_EQ(y.minutiae[k].x, x.minutiae[k].x);
            EXPECT_EQ(y.minutiae[k].dir, x.minutiae[k].dir);
            EXPECT_EQ(y.minutiae[k].dev, x.minutiae[k].dev);
        }
        EXPECT_EQ(y.transform.skin, x.transform.skin);
        // Compared with a tolerance because the angle is a floating-point number that has been
        // through text; the integer fields above must match exactly.
        EXPECT_NEAR(y.transform.rotation_deg, x.transform.rotation_deg, 1e-6);
    }
    // A cut-off file is refused as a whole.
    EXPECT_FALSE(parse_ground_truth(text.substr(0, text.size() / 2), &back));
    // back still held the two entries of the good parse, so this shows that a failed parse empties
    // the output instead of leaving old or partial entries.
    EXPECT_TRUE(back.empty());
}

} // namespace
