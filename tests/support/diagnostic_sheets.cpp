// The diagnostic pictures (see diagnostic_sheets.h).
#include "diagnostic_sheets.h"

#include "context_holder.h"
#include "sheet_drawing.h"

#include <algorithm>
#include <cstdarg>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace xq::test
{

namespace
{

constexpr double PI = 3.14159265358979323846;
// GAP is the space between panels and around the sheet, TITLE the strip kept free above each panel
// for its caption.
constexpr int GAP = 6, TITLE = 14;
constexpr Colour ground{40, 40, 40}, title_colour{235, 235, 235};

// The marks of detection and filtering and how they are shown.
struct MarkStyle {
    // The negative value that the filtered template carries in minutia_dir in place of a
    // direction.
    int mark;
    Colour colour;
    const char *name;
};
// stage_sheet walks this table with a fixed 6 and keeps its counts by the same index, so a new row
// needs its array and both loops enlarged too.
const MarkStyle MARKS[] = {
    {-20, colours::yellow, "-20 SHORT"},    {-666, colours::brown, "-666 SHORT BRANCH"},
    {-15, colours::magenta, "-15 CLUSTER"}, {-45, colours::cyan, "-45 FACING PAIR"},
    {-25, colours::orange, "-25 BORDER"},   {-1, colours::grey, "-1 LOW CONTRAST"},
};

// The bounds are tested before the lookup, so callers may ask for neighbours at -1 or at the
// width. Bit 0x80 of the direction byte marks a pixel outside the area. The direction field must
// not be empty.
bool inside(const ExtractionTrace &t, int x, int y)
{
    return x >= 0 && y >= 0 && x < t.width && y < t.height && !(t.direction[(size_t)y * t.width + x] & 0x80);
}

// The fingerprint area's edge: inside pixels with an outside 4-neighbour.
void draw_area_edge(RgbImage &img, int ox, int oy, const ExtractionTrace &t, Colour c)
{
    // Without a direction field, inside would index an empty vector.
    if (t.direction.empty())
        return;
    // A pixel on the picture's border counts as edge when it is inside, because its neighbour
    // beyond the border reads as outside.
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x)
            if (inside(t, x, y) && (!inside(t, x - 1, y) || !inside(t, x + 1, y) || !inside(t, x, y - 1) ||
                                    !inside(t, x, y + 1)))
                img.set(ox + x, oy + y, c.r, c.g, c.b);
}

void tint_outside(RgbImage &img, int ox, int oy, const ExtractionTrace &t, Colour c, int amount)
{
    if (t.direction.empty())
        return;
    for (int y = 0; y < t.height; ++y)
        for (int x = 0; x < t.width; ++x)
            if (!inside(t, x, y))
                tint(img, ox + x, oy + y, c, amount);
}

// Kinds above 0 are green and the others magenta, matching the words CORE and DELTA in the legend
// of stage_sheet; change both together.
void draw_singulars(RgbImage &img, int ox, int oy, const AlgTemplate &t)
{
    for (int i = 0; i < t.singular_count; ++i)
        draw_singular(img, ox + t.singular_x[i], oy + t.singular_y[i], t.singular_dir[i], t.singular_kind[i],
                      t.singular_kind[i] > 0 ? colours::green : colours::magenta);
}

// Type 0 is red and any other type blue, as the legend's ENDING and BIFURCATION say.
void draw_minutiae(RgbImage &img, int ox, int oy, const AlgTemplate &t)
{
    for (int i = 0; i < t.minutia_count; ++i)
        draw_minutia(img, ox + t.minutia_x[i], oy + t.minutia_y[i], t.minutia_dir[i], t.minutia_type[i],
                     t.minutia_type[i] ? colours::blue : colours::red);
}

// Black skeleton pixels on white.
void paste_skeleton(RgbImage &img, int ox, int oy, const GreyImage &s)
{
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x)
            if (s.pixels[(size_t)y * s.width + x] == 0)
                img.set(ox + x, oy + y, 0, 0, 0);
            else
                img.set(ox + x, oy + y, 255, 255, 255);
}

// Pixels that are ridge in `now` and not in `before` (added), or the other
// way (removed).
void mark_changes(RgbImage &img, int ox, int oy, const GreyImage &before, const GreyImage &now, Colour added,
                  Colour removed, int *n_added, int *n_removed)
{
    *n_added = *n_removed = 0;
    // Both images must have the same size, since one index serves both. With a width of 100, index
    // 250 is x 50, y 2.
    for (size_t i = 0; i < now.pixels.size(); ++i) {
        int x = (int)(i % now.width), y = (int)(i / now.width);
        bool a = before.pixels[i] == 0, b = now.pixels[i] == 0;
        // Unchanged pixels are left alone, so the skeleton pasted beforehand stays visible under
        // the coloured changes.
        if (b && !a) {
            img.set(ox + x, oy + y, added.r, added.g, added.b);
            ++*n_added;
        } else if (a && !b) {
            img.set(ox + x, oy + y, removed.r, removed.g, removed.b);
            ++*n_removed;
        }
    }
}

// The attribute lets the compiler check the arguments against the format string, which a variadic
// function otherwise loses.
std::string format(const char *f, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char *f, ...)
{
    // Text beyond 511 characters is cut by vsnprintf, so a long label shortens the line instead of
    // overrunning the buffer.
    char b[512];
    va_list ap;
    va_start(ap, f);
    std::vsnprintf(b, sizeof b, f, ap);
    va_end(ap);
    return b;
}

// A grid of panels of one size under their titles.
struct Grid {
    // x and y give the top left pixel of panel k's picture, counting row by row; the title lies
    // above it. With 100 x 100 panels in 5 columns, panel 6 is in column 1 of row 1: x = 6 + 106 =
    // 112, y = 6 + 120 + 14 = 140, and its title starts at y 129.
    int pw, ph, columns;
    int x(int k) const { return GAP + (k % columns) * (pw + GAP); }
    int y(int k) const { return GAP + (k / columns) * (ph + TITLE + GAP) + TITLE; }
    void title(RgbImage &img, int k, const std::string &text) const
    {
        draw_text(img, x(k), y(k) - TITLE + 3, text, 1, title_colour);
    }
};

// One gap on the left and one after each panel: 5 columns of 100 give 6 + 5 * 106 = 536.
int panel_width(int columns, int pw)
{
    return GAP + columns * (pw + GAP);
}

} // namespace

RgbImage stage_sheet(const ExtractionTrace &t, const std::string &label)
{
    const int w = t.width, h = t.height;
    const Grid g{w, h, 5};
    const int legend = 3 * 11;
    RgbImage img(panel_width(5, w), GAP + 2 * (h + TITLE + GAP) + legend, ground.r);
    // An extraction that stopped early has no stretched image. The sheet then shows just the label
    // and status, and returns before the panels index into the trace's arrays.
    if (t.stretched.pixels.empty()) {
        draw_text(img, GAP, GAP, label + ": NOT EXTRACTED (" + std::to_string(t.status) + ")", 1,
                  title_colour);
        return img;
    }
    const AlgTemplate &r = t.result;

    // 1. Input, area edge, singular points.
    paste_grey(img, g.x(0), g.y(0), t.input);
    draw_area_edge(img, g.x(0), g.y(0), t, colours::orange);
    draw_singulars(img, g.x(0), g.y(0), r);
    g.title(img, 0, format("INPUT %dX%d", w, h));

    // 2. Stretched image and pixel orientations.
    paste_grey(img, g.x(1), g.y(1), t.stretched, 150);
    // One pixel in ten each way is sampled, starting at 5, so the segments stay apart enough to be
    // read.
    for (int y = 5; y < h; y += 10)
        for (int x = 5; x < w; x += 10) {
            // The low seven bits are the orientation and bit 0x80 the outside flag: 0x85 is
            // orientation 5 drawn grey, 0x05 the same drawn blue. The value 127 has no segment and
            // becomes a red square, whether the flag is set or not.
            int d = t.direction[(size_t)y * w + x];
            int o = d & 0x7f;
            if (o == 127)
                fill_rect(img, g.x(1) + x - 1, g.y(1) + y - 1, 3, 3, colours::red);
            else
                draw_orientation(img, g.x(1) + x, g.y(1) + y, o, 4.5,
                                 d & 0x80 ? colours::grey : colours::blue);
        }
    g.title(img, 1, "STRETCHED, ORIENTATION");

    // 3. Incoherence and the mask.
    paste_grey(img, g.x(2), g.y(2), t.incoherence);
    tint_outside(img, g.x(2), g.y(2), t, colours::red, 90);
    draw_area_edge(img, g.x(2), g.y(2), t, colours::orange);
    g.title(img, 2, format("INCOHERENCE, OUT RED, Q=%d", t.quality));

    // 4. Block orientations, singular candidates and points.
    paste_grey(img, g.x(3), g.y(3), t.stretched, 170);
    for (int by = 0; by < t.block_height; ++by)
        for (int bx = 0; bx < t.block_width; ++bx) {
            // A block covers 16 x 16 pixels, so its centre lies 8 pixels in. The values 255 and
            // 127 must be sorted out first, because they are not orientations to draw.
            int v = t.block_orientation[(size_t)by * t.block_width + bx];
            int cx = g.x(3) + 16 * bx + 8, cy = g.y(3) + 16 * by + 8;
            if (v == 255) {
                // Hatching: pixels whose i + j is a multiple of 4 get the strong tint, which makes
                // diagonal stripes over a faint red.
                for (int j = 0; j < 16; ++j)
                    for (int i = 0; i < 16; ++i)
                        tint(img, cx - 8 + i, cy - 8 + j, colours::red, (i + j) % 4 == 0 ? 160 : 40);
            } else if (v == 127) {
                draw_line(img, cx - 4, cy - 4, cx + 4, cy + 4, colours::red);
                draw_line(img, cx - 4, cy + 4, cx + 4, cy - 4, colours::red);
            } else {
                draw_orientation(img, cx, cy, v, 7, colours::black);
            }
        }
    // Candidates are framed as whole blocks, while the singular points drawn after them have pixel
    // positions, so a frame without a point in or near it shows a candidate that did not reach the
    // template.
    for (const TracedCandidate &c : t.candidates)
        frame_rect(img, g.x(3) + 16 * c.block_x, g.y(3) + 16 * c.block_y, 16, 16,
                   c.kind > 0 ? colours::green : colours::magenta);
    draw_singulars(img, g.x(3), g.y(3), r);
    g.title(img, 3,
            format("BLOCKS %dX%d, %d CANDIDATES", t.block_width, t.block_height, (int)t.candidates.size()));

    // 5. Enhanced.
    paste_grey(img, g.x(4), g.y(4), t.enhanced);
    g.title(img, 4, "ORIENTED SMOOTHING");

    // 6. Binary.
    paste_grey(img, g.x(5), g.y(5), t.binary);
    tint_outside(img, g.x(5), g.y(5), t, colours::red, 50);
    g.title(img, 5, format("BINARY, DENSITY %d", r.density));

    // 7. Thinned skeleton, the bridges, and where thinning left 2 x 2
    // squares of ridge (lines two pixels thick).
    int bridged = 0, unbridged = 0;
    paste_skeleton(img, g.x(6), g.y(6), t.skeleton_thinned);
    // Painted over the pasted thinned skeleton, so the bridges stand out in blue. The title gives
    // the added pixels, not the number of separate bridges.
    mark_changes(img, g.x(6), g.y(6), t.skeleton_thinned, t.skeleton_bridged, colours::blue, colours::red,
                 &bridged, &unbridged);
    int thick = 0;
    // Both loops stop one short of the edge, so that p[w + 1] stays within the image. Overlapping
    // squares count separately: a solid patch 3 wide and 2 high adds 2 to the count.
    for (int y = 0; y + 1 < h; ++y)
        for (int x = 0; x + 1 < w; ++x) {
            const uint8_t *p = &t.skeleton_thinned.pixels[(size_t)y * w + x];
            if (p[0] == 0 && p[1] == 0 && p[w] == 0 && p[w + 1] == 0) {
                ++thick;
                fill_rect(img, g.x(6) + x, g.y(6) + y, 2, 2, colours::magenta);
            }
        }
    tint_outside(img, g.x(6), g.y(6), t, colours::red, 40);
    g.title(img, 6, format("THINNED, BRIDGES %d, THICK %d", bridged, thick));

    // 8. Repaired skeleton.
    int added = 0, removed = 0;
    // The repaired skeleton is the base here, so removed pixels would be plain white without the
    // red that mark_changes puts there. The comparison starts from the bridged skeleton, which
    // keeps the bridges out of the green count.
    paste_skeleton(img, g.x(7), g.y(7), t.skeleton_repaired);
    mark_changes(img, g.x(7), g.y(7), t.skeleton_bridged, t.skeleton_repaired, colours::green, colours::red,
                 &added, &removed);
    tint_outside(img, g.x(7), g.y(7), t, colours::red, 40);
    g.title(img, 7, format("REPAIRED: -%d RED +%d GREEN", removed, added));

    // 9. Every detected minutia and its mark.
    paste_grey(img, g.x(8), g.y(8), t.skeleton_repaired, 200);
    tint_outside(img, g.x(8), g.y(8), t, colours::red, 40);
    int counts[6] = {0}, kept = 0;
    // In the filtered template minutia_dir has two uses: 0 or above is the direction of a minutia
    // that was kept, below 0 the mark that removed it. The sign must be tested before it is drawn
    // as a direction.
    for (int i = 0; i < t.filtered.minutia_count; ++i) {
        int mark = t.filtered.minutia_dir[i];
        int x = g.x(8) + t.filtered.minutia_x[i], y = g.y(8) + t.filtered.minutia_y[i];
        if (mark >= 0) {
            ++kept;
            draw_minutia(img, x, y, mark, t.filtered.minutia_type[i],
                         t.filtered.minutia_type[i] ? colours::blue : colours::red);
            continue;
        }
        // A negative value that is not in MARKS gets no cross and no count, but is still part of
        // the DETECTED total.
        for (int k = 0; k < 6; ++k)
            if (MARKS[k].mark == mark) {
                ++counts[k];
                draw_line(img, x - 3, y - 3, x + 3, y + 3, MARKS[k].colour);
                draw_line(img, x - 3, y + 3, x + 3, y - 3, MARKS[k].colour);
            }
    }
    g.title(img, 8, format("DETECTED %d, KEPT %d", t.filtered.minutia_count, kept));

    // 10. The template.
    paste_grey(img, g.x(9), g.y(9), t.input, 130);
    draw_area_edge(img, g.x(9), g.y(9), t, colours::orange);
    draw_minutiae(img, g.x(9), g.y(9), r);
    draw_singulars(img, g.x(9), g.y(9), r);
    g.title(img, 9, format("TEMPLATE: %d MINUTIAE", r.minutia_count));

    // Legend.
    int ly = img.height - legend + 2;
    draw_text(img, GAP, ly,
              format("%s  QUALITY %d (ACCEPTED BELOW 120): %s   MINUTIAE %d   SINGULAR %d   DENSITY %d",
                     label.c_str(), t.quality, t.status == ALG_OK ? "ACCEPTED" : "REJECTED -103",
                     r.minutia_count, r.singular_count, r.density),
              1, title_colour);
    int x = GAP;
    // Each call returns the x at which the next text starts, so the words follow one another in
    // their own colours.
    x = draw_text(img, x, ly + 11, "ENDING ", 1, colours::red);
    x = draw_text(img, x, ly + 11, "BIFURCATION ", 1, colours::blue);
    x = draw_text(img, x, ly + 11, "CORE ", 1, colours::green);
    x = draw_text(img, x, ly + 11, "DELTA ", 1, colours::magenta);
    x = draw_text(img, x, ly + 11, "AREA EDGE   MARKS: ", 1, colours::orange);
    // The counts come from the ninth panel's loop, so this line has to be drawn after it.
    for (int k = 0; k < 6; ++k)
        x = draw_text(img, x, ly + 11, format("%s %d  ", MARKS[k].name, counts[k]), 1, MARKS[k].colour);
    return img;
}

DirectedMatch match_one_direction(const AlgTemplate &first, const AlgTemplate &second)
{
    DirectedMatch m;
    // A context of its own keeps the changed settings away from the one pair_sheet uses for the
    // header scores.
    Context ctx = make_context();
    // The two-way window closed: the result belongs to this direction.
    alg_set_param(20014, 1, ctx.get());
    alg_set_param(20015, 0, ctx.get());
    auto result = std::make_unique<AlgMatchResult>();
    AlgMatchResult &r = *result;
    std::memset(&r, 0, sizeof r);
    // Set after the memset, which would otherwise wipe it.
    r.size = (int32_t)sizeof r;
    // alg_verify(a, b) takes b as the first side.
    alg_verify(&second, &first, &r, ctx.get());
    m.score = r.score;
    m.rotation = r.rotation;
    m.shift_x = r.shift_x;
    m.shift_y = r.shift_y;
    for (int k = 0; k < r.count; ++k)
        m.pairs.push_back({r.first_index[k], r.second_index[k]});
    // The centre is the middle of the box around the second side's minutiae, in whole pixels: x
    // from 20 to 101 gives 60. Coordinates are taken to lie between 0 and 10000. Without minutiae
    // the start values remain and give 5000, 5000, but then there is nothing to align.
    int min_x = 10000, min_y = 10000, max_x = 0, max_y = 0;
    for (int i = 0; i < second.minutia_count; ++i) {
        min_x = std::min(min_x, second.minutia_x[i]);
        max_x = std::max(max_x, second.minutia_x[i]);
        min_y = std::min(min_y, second.minutia_y[i]);
        max_y = std::max(max_y, second.minutia_y[i]);
    }
    m.centre_x = (min_x + max_x) / 2;
    m.centre_y = (min_y + max_y) / 2;
    return m;
}

void aligned_minutia(const AlgTemplate &second, const DirectedMatch &m, int i, double *x, double *y,
                     int *direction)
{
    // The matcher turns the second side about its centre by the rotation,
    // then shifts it.
    double a = (240 - m.rotation) % 240 * PI / 120;
    // Rotations count 240ths of a turn, so PI / 120 makes radians. For rotation 60 the angle is
    // 180 * PI / 120, with sine -1 and cosine 0: an offset of (10, 0) from the centre becomes (0,
    // 10), and the direction grows by the same 60. The position is left unrounded for the caller.
    double s = std::sin(a), co = std::cos(a);
    double dx = second.minutia_x[i] - m.centre_x, dy = second.minutia_y[i] - m.centre_y;
    *x = m.centre_x + dx * co + dy * s + m.shift_x;
    *y = m.centre_y + dy * co - dx * s + m.shift_y;
    *direction = (second.minutia_dir[i] + m.rotation) % 240;
}

RgbImage pair_sheet(const PairSide &a, const PairSide &b)
{
    // Panels take the larger width and height of the two sides, so the smaller image leaves bare
    // ground at its right or bottom.
    const int pw = std::max(a.trace->width, b.trace->width), ph = std::max(a.trace->height, b.trace->height);
    const Grid g{pw, ph, 3};
    const int header = 2 * 11 + 4;
    RgbImage img(panel_width(3, pw), header + 2 * (ph + TITLE + GAP) + GAP, ground.r);

    Context ctx = make_context();
    // These scores come from a context with its settings unchanged, whereas the SCORE in each
    // row's last title has the two-way window closed, so the two may differ.
    int ab = MatchAlgTemplates(a.tmpl, b.tmpl, ctx.get()), ba = MatchAlgTemplates(b.tmpl, a.tmpl, ctx.get());
    draw_text(img, GAP, 4,
              format("A %s (%d MINUTIAE)   B %s (%d MINUTIAE)", a.label.c_str(), a.tmpl->minutia_count,
                     b.label.c_str(), b.tmpl->minutia_count),
              1, title_colour);
    // The colour follows the first score alone; the reverse score is printed but does not affect
    // it.
    draw_text(img, GAP, 15,
              format("CHAIN SCORES: VERIFY(A,B) %d  VERIFY(B,A) %d  (ENGINE ACCEPTS FROM 100)", ab, ba), 1,
              ab >= 100 ? colours::green : colours::red);

    // Row 0 has b as the first side because alg_verify(a, b) takes its second argument as first;
    // row 1 is the reverse call.
    const PairSide *sides[2][2] = {{&b, &a}, {&a, &b}};
    for (int row = 0; row < 2; ++row) {
        const PairSide &first = *sides[row][0], &second = *sides[row][1];
        DirectedMatch m = match_one_direction(*first.tmpl, *second.tmpl);
        // Row 0 uses panels 0 to 2 and row 1 panels 3 to 5. Grid knows nothing of the header, so
        // oy moves its rows down by 26 - 14 = 12 pixels: the first panel starts at y 32 instead of
        // 20.
        const int k0 = 3 * row, oy = header - TITLE;
        auto px = [&](int k) { return g.x(k); };
        auto py = [&](int k) { return oy + g.y(k); };
        // First and second, each with its minutiae; the correspondences
        // join them across the panels.
        paste_grey(img, px(k0), py(k0), first.trace->input, 120);
        paste_grey(img, px(k0 + 1), py(k0 + 1), second.trace->input, 120);
        draw_minutiae(img, px(k0), py(k0), *first.tmpl);
        draw_minutiae(img, px(k0 + 1), py(k0 + 1), *second.tmpl);
        for (const auto &p : m.pairs)
            draw_line(img, px(k0) + first.tmpl->minutia_x[p.first], py(k0) + first.tmpl->minutia_y[p.first],
                      px(k0 + 1) + second.tmpl->minutia_x[p.second],
                      py(k0 + 1) + second.tmpl->minutia_y[p.second], colours::green);
        // The title is cut to one character per 6 pixels of panel width, so that it does not run
        // into its neighbour: a panel of 300 keeps 50 characters.
        draw_text(img, px(k0), py(k0) - TITLE + 3,
                  format("FIRST SIDE %s", first.label.c_str()).substr(0, (size_t)pw / 6), 1, title_colour);
        draw_text(img, px(k0 + 1), py(k0 + 1) - TITLE + 3,
                  format("SECOND SIDE %s", second.label.c_str()).substr(0, (size_t)pw / 6), 1, title_colour);

        // The second aligned onto the first.
        const int k = k0 + 2;
        paste_grey(img, px(k), py(k), first.trace->input, 170);
        for (int i = 0; i < first.tmpl->minutia_count; ++i)
            draw_minutia(img, px(k) + first.tmpl->minutia_x[i], py(k) + first.tmpl->minutia_y[i],
                         first.tmpl->minutia_dir[i], first.tmpl->minutia_type[i], colours::red);
        // All of the second side's minutiae are moved, paired or not, so blue marks without a
        // green line show what found no partner.
        for (int i = 0; i < second.tmpl->minutia_count; ++i) {
            double x, y;
            int d;
            aligned_minutia(*second.tmpl, m, i, &x, &y, &d);
            draw_minutia(img, px(k) + x, py(k) + y, d, second.tmpl->minutia_type[i], colours::blue);
        }
        // The lines join each first minutia to its partner after alignment; the shorter they are,
        // the better the rotation and shift fit.
        for (const auto &p : m.pairs) {
            double x, y;
            int d;
            aligned_minutia(*second.tmpl, m, p.second, &x, &y, &d);
            draw_line(img, px(k) + first.tmpl->minutia_x[p.first], py(k) + first.tmpl->minutia_y[p.first],
                      px(k) + (int)std::lround(x), py(k) + (int)std::lround(y), colours::green);
        }
        // One 240th of a turn is 1.5 degrees, so a rotation of 60 is shown as 90.0.
        draw_text(img, px(k), py(k) - TITLE + 3,
                  format("SCORE %d ROT %.1f SHIFT %d,%d PAIRS %d", m.score, m.rotation * 1.5, m.shift_x,
                         m.shift_y, (int)m.pairs.size())
                      .substr(0, (size_t)pw / 6),
                  1, m.score >= 100 ? colours::green : colours::orange);
    }
    return img;
}

RgbImage stack_sheets(const std::vector<RgbImage> &sheets)
{
    // The widest sheet sets the width and narrower ones stay at the left. Each sheet is followed
    // by a gap, the last one too: heights 100 and 50 give 162. An empty list gives a size of 0 x
    // 0.
    int w = 0, h = 0;
    for (const RgbImage &s : sheets) {
        w = std::max(w, s.width);
        h += s.height + GAP;
    }
    RgbImage img(w, h, 20);
    int y = 0;
    for (const RgbImage &s : sheets) {
        paste_rgb(img, 0, y, s);
        y += s.height + GAP;
    }
    return img;
}

} // namespace xq::test
