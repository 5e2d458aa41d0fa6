/*
 * Fills templates and match results with one fixed byte or with values drawn from the caller's
 * generator. The random and the grid builder both start from the state empty_template leaves, so
 * an entry they do not draw reads zero, or ALG_BLOCK_NONE in the block map. The order of the draws
 * is part of the result: adding or moving one changes what a seed gives.
 */
#include "feature_sets.h"

#include <cstring>

namespace xq::test
{

void empty_template(AlgTemplate &t)
{
    std::memset(&t, 0, sizeof t);
    std::memset(t.block_map, ALG_BLOCK_NONE, sizeof t.block_map);
}

std::unique_ptr<AlgTemplate> blank_template()
{
    std::unique_ptr<AlgTemplate> t(new AlgTemplate); // filled by empty_template
    empty_template(*t);
    return t;
}

std::unique_ptr<AlgTemplate> poisoned_template(uint8_t poison)
{
    auto t = std::make_unique<AlgTemplate>();
    std::memset(t.get(), poison, sizeof *t);
    return t;
}

AlgMatchResult poisoned_result(uint8_t poison)
{
    AlgMatchResult r;
    std::memset(&r, poison, sizeof r);
    r.size = 20;
    return r;
}

void random_template(Rng &rng, AlgTemplate &t, const RandomTemplateShape &shape)
{
    empty_template(t);
    t.density = static_cast<uint8_t>(rng.uniform(0, 255));
    t.minutia_count = rng.uniform(0, shape.max_minutiae);
    for (int i = 0; i < t.minutia_count; ++i) {
        t.minutia_x[i] = rng.uniform(0, 511);
        t.minutia_y[i] = rng.uniform(0, 511);
        t.minutia_dir[i] = rng.uniform(0, 239);
        t.minutia_type[i] = rng.uniform(0, 1);
        t.minutia_dev[i] = rng.uniform(0, 255);
    }
    t.singular_count = rng.uniform(0, shape.max_singular);
    for (int i = 0; i < t.singular_count; ++i) {
        t.singular_x[i] = rng.uniform(0, 511);
        t.singular_y[i] = rng.uniform(0, 511);
        t.singular_dir[i] = rng.uniform(0, 359);
        t.singular_kind[i] = rng.uniform(-1, 6);
    }
    int m = rng.uniform(shape.map_min, shape.map_max);
    t.map_width = t.map_height = m;
    for (int r = 0; r < m; ++r) {
        if (rng.uniform(0, 9) == 0)
            continue; // a row without blocks
        // last is drawn from first upward, so the run holds at least one block. A map of side 0
        // never gets here.
        int first = rng.uniform(0, m - 1), last = rng.uniform(first, m - 1);
        for (int c = first; c <= last; ++c) {
            int pick = rng.uniform(0, 19);
            t.block_map[r][c] = static_cast<uint8_t>(pick == 0 ? 127 : pick == 1 ? 255 : rng.uniform(0, 119));
        }
    }
}

std::unique_ptr<AlgTemplate> grid_template(Rng &rng, int n, const MinutiaGrid &grid)
{
    auto t = blank_template();
    t->minutia_count = n;
    for (int i = 0; i < n; ++i) {
        // With 5 to a row and a spacing of 30, minutia 7 falls in column 2 of row 1, so its x is
        // 80 plus the jitter.
        t->minutia_x[i] = 20 + grid.spacing_x * (i % grid.per_row) + rng.uniform(0, grid.jitter);
        t->minutia_y[i] = 20 + grid.spacing_y * (i / grid.per_row) + rng.uniform(0, grid.jitter);
        t->minutia_dir[i] = rng.uniform(0, 239);
    }
    return t;
}

} // namespace xq::test
