/*
 * Singular points (cores and deltas). Candidate blocks come from Poincare
 * indices on two rings of the block orientation grid; connected candidates
 * of one kind form a point, placed on the pixel where the direction image
 * is most disturbed, with the direction of the ray on a radius-40 circle
 * that best follows the ridges.
 */
#include "extraction/extract_stages.h"
#include "extraction/line_stepper.h"

namespace
{

/* A ring step of exactly a quarter turn (60) cannot be lifted. */
const int HALF_TURN = 120;
const int FULL_TURN = 240;

/* Rings around a candidate block, clockwise on the image (rows down):
 * the 8 neighbours, and the 12 blocks of the 5 x 5 border without its
 * corners. Offsets are {row, column}. */
const int RING8[8][2] = {{-1, -1}, {-1, 0}, {-1, 1}, {0, 1}, {1, 1}, {1, 0}, {1, -1}, {0, -1}};
const int RING12[12][2] = {{-2, -1}, {-2, 0}, {-2, 1}, {-1, 2}, {0, 2},  {1, 2},
                           {2, 1},   {2, 0},  {2, -1}, {1, -2}, {0, -2}, {-1, -2}};

/* Candidates are at least this many blocks inside the grid. */
const int CANDIDATE_MARGIN = 2;

/* Candidates of one group touch: squared block distance below 4. */
const int GROUP_RADIUS = 2;

/* The second placement stage looks this far around the first stage's
 * pixel (one block). */
const int REFINE_REACH = 16;

/* Rays end on the circle of squared radius 1600 +- 39. */
const int RAY_RADIUS = 40;
const int RAY_RADIUS_SQ = RAY_RADIUS * RAY_RADIUS;
const int RAY_RING_TOLERANCE = 40;

/* Mean folded difference between the ray's orientation and the direction
 * image along the stepped line from (x, y) towards (x0, y0), the centre
 * excluded; 60 when the walk never enters the image. */
int ray_score(int width, int height, AlgImage direction, int x0, int y0, int x, int y, int line)
{
    int sum = 0, count = 0;
    LineStepper walk;
    for (line_begin(&walk, x, y, x0, y0); line_more(&walk); line_advance(&walk)) {
        if (walk.y < 0 || walk.y >= height || walk.x < 0 || walk.x >= width)
            continue;
        int o = direction[walk.y][walk.x] & ~ORIENTATION_OUTSIDE;
        // Undefined bytes (127) enter as they are and can give negative
        // terms: the direction rule has always scored them so.
        sum += fold_half_turn(abs_diff(o, line));
        ++count;
    }
    return count == 0 ? 60 : sum / count;
}

/* Reads the ring of a block; false when a ring block is excluded. */
template <int N>
bool read_ring(AlgImage grid, int row, int column, const int (&offsets)[N][2], uint8_t (&ring)[N])
{
    for (int k = 0; k < N; ++k) {
        uint8_t v = grid[row + offsets[k][0]][column + offsets[k][1]];
        if (v == BLOCK_EXCLUDED)
            return false;
        ring[k] = v;
    }
    return true;
}

void append(SingularPoints list, int x, int y, int dir, int kind)
{
    int n = *list.count;
    list.x[n] = x;
    list.y[n] = y;
    list.dir[n] = dir;
    list.kind[n] = kind;
    *list.count = n + 1;
}

/* Scores the pixels of rows y0 .. y1 and columns x0 .. x1, row by row, by
 * their orientation spread; a strictly higher spread moves the best pixel. */
void best_pixel(AlgImage direction, int x0, int x1, int y0, int y1, int *best, int *bx, int *by)
{
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) {
            int v = orientation_variance5(direction, y, x);
            if (v > *best) {
                *best = v;
                *bx = x;
                *by = y;
            }
        }
}

} // namespace

/*
 * Lifts each orientation to o or o + 120, whichever is the shorter step
 * from the previous one, and adds up the steps; the total over the ring is
 * a multiple of a half turn. Every byte but 255 enters unchanged, 127
 * included. Returns 0 at once on a step of exactly a quarter turn.
 */
int poincare_index(int count, const uint8_t *ring)
{
    if (count <= 0)
        return 0;
    int prev = ring[count - 1];
    int sum = 0;
    for (int k = 0; k < count; ++k) {
        int a = ring[k];
        int b = fold_turn(abs_diff(prev, a));
        int a2 = a + HALF_TURN;
        int d = fold_turn(abs_diff(prev, a2));
        if (b == d)
            return 0;
        if (d < b)
            a = a2;
        int step = a - prev;
        if (step < -HALF_TURN)
            step += FULL_TURN;
        else if (step > HALF_TURN)
            step -= FULL_TURN;
        sum += step;
        prev = a;
    }
    return sum / HALF_TURN;
}

/*
 * Empties the candidate list and fills it, in raster order, with the
 * blocks at least two blocks inside the grid whose 8- and 12-rings hold no
 * excluded block and agree on a non-zero index (the 12-ring decides when
 * both have the same sign). A noisy print can have more candidates than
 * the list holds: the first ALG_MAX_SINGULAR are kept, later ones ignored.
 */
void find_singular_blocks(int block_width, int block_height, AlgImage block_orientations,
                          SingularPoints candidates)
{
    *candidates.count = 0;
    for (int i = CANDIDATE_MARGIN; i < block_height - CANDIDATE_MARGIN; ++i)
        for (int j = CANDIDATE_MARGIN; j < block_width - CANDIDATE_MARGIN; ++j) {
            uint8_t ring8[8], ring12[12];
            if (!read_ring(block_orientations, i, j, RING8, ring8) ||
                !read_ring(block_orientations, i, j, RING12, ring12))
                continue;
            const int k8 = poincare_index(8, ring8);
            const int k12 = poincare_index(12, ring12);
            int kind;
            if (k8 == k12)
                kind = k8;
            else
                kind = k8 * k12 > 0 ? k12 : 0;
            if (kind == 0 || *candidates.count >= ALG_MAX_SINGULAR)
                continue;
            append(candidates, j, i, -1, kind);
        }
}

/* 1 when some entry lies at a distance strictly below radius from (x, y),
 * else 0 (also for an empty list). */
int near_singular_point(SingularPoints list, int y, int x, int radius)
{
    const int64_t limit = (int64_t)radius * radius;
    for (int k = 0; k < *list.count; ++k) {
        int64_t dx = (int64_t)list.x[k] - x, dy = (int64_t)list.y[k] - y;
        if (dx * dx + dy * dy < limit)
            return 1;
    }
    return 0;
}

/*
 * Takes the direction image and the point's pixel; every pixel on the
 * circle of radius 40 around it is the end of a ray walked back towards
 * the point. Returns the direction (0..239) of the ray whose pixels differ
 * least, on average, from its orientation; the first ray in row-by-row
 * order wins among equal scores.
 */
int singular_point_direction(int width, int height, AlgImage direction, int y, int x)
{
    const int x0 = x, y0 = y;
    int best = HALF_TURN, result = 0;
    for (int py = y0 - RAY_RADIUS; py <= y0 + RAY_RADIUS; ++py)
        for (int px = x0 - RAY_RADIUS; px <= x0 + RAY_RADIUS; ++px) {
            const int dy = y0 - py, dx = x0 - px;
            if (abs_diff(dx * dx + dy * dy, RAY_RADIUS_SQ) >= RAY_RING_TOLERANCE)
                continue;
            const int h = atan2_240(x0, y0, px, py);
            const int line = h >= HALF_TURN ? h - HALF_TURN : h;
            const int s = ray_score(width, height, direction, x0, y0, px, py, line);
            if (s < best) {
                best = s;
                result = h;
            }
        }
    return result;
}

/*
 * Takes the direction image (no outside bits yet) and the candidate list
 * (block coordinates); empties the output list and fills it with one point
 * per group of connected candidates of one kind (mixed groups give none),
 * in pixels, with its direction. Every candidate's kind becomes 0. The
 * candidates' margin of two blocks keeps every scored 5 x 5 square inside
 * the image.
 */
void refine_singular_points(int width, int height, AlgImage direction, SingularPoints candidates,
                            SingularPoints output)
{
    *output.count = 0;
    for (;;) {
        SingularList group_store;
        group_store.count = 0;
        SingularPoints group = singular_points_of_list(&group_store);

        bool added = true;
        while (added) {
            added = false;
            for (int k = 0; k < *candidates.count && k < ALG_MAX_SINGULAR; ++k) {
                if (candidates.kind[k] == 0)
                    continue;
                if (group_store.count != 0 &&
                    !near_singular_point(group, candidates.y[k], candidates.x[k], GROUP_RADIUS))
                    continue;
                append(group, candidates.x[k], candidates.y[k], -1, candidates.kind[k]);
                candidates.kind[k] = 0;
                added = true;
            }
        }
        if (group_store.count == 0 || *output.count >= ALG_MAX_SINGULAR)
            break;

        bool same_kind = true;
        for (int k = 1; k < group_store.count; ++k)
            if (group_store.kind[k] != group_store.kind[0])
                same_kind = false;
        if (!same_kind)
            continue;

        int best = -1, bx = 0, by = 0;
        for (int k = 0; k < group_store.count; ++k) {
            const int x0 = group_store.x[k] * ALG_BLOCK_SIZE, y0 = group_store.y[k] * ALG_BLOCK_SIZE;
            best_pixel(direction, x0, x0 + ALG_BLOCK_SIZE - 1, y0, y0 + ALG_BLOCK_SIZE - 1, &best, &bx, &by);
        }
        const int cx = bx, cy = by;
        best_pixel(direction, cx - REFINE_REACH, cx + REFINE_REACH, cy - REFINE_REACH, cy + REFINE_REACH,
                   &best, &bx, &by);

        append(output, bx, by, singular_point_direction(width, height, direction, by, bx),
               group_store.kind[0]);
    }
}
