// Drawing on RGB sheets for the diagnostic pictures and plots: a 5 x 7
// pixel font, lines, circles, minutia and singular-point marks, and grey
// images pasted in. Everything clips at the sheet's edges.
#ifndef XQ_TEST_SHEET_DRAWING_H
#define XQ_TEST_SHEET_DRAWING_H

#include "image_io.h"

#include <cstdint>
#include <string>

namespace xq::test
{

struct Colour {
    uint8_t r, g, b;
};

namespace colours
{
constexpr Colour black{0, 0, 0}, white{255, 255, 255}, grey{150, 150, 150};
constexpr Colour red{225, 30, 30}, green{20, 160, 40}, blue{30, 80, 230}, magenta{200, 40, 200};
constexpr Colour orange{240, 140, 0}, cyan{0, 170, 200}, yellow{230, 200, 0}, brown{140, 90, 40};
} // namespace colours

// Text in the 5 x 7 font (capitals, digits and common signs; small letters
// are drawn as capitals), each glyph 6 x scale wide. Returns the x after the
// text.
int draw_text(RgbImage &img, int x, int y, const std::string &text, int scale, Colour c);
inline int text_width(const std::string &text, int scale)
{
    return (int)text.size() * 6 * scale;
}

void draw_line(RgbImage &img, int x0, int y0, int x1, int y1, Colour c);
void draw_circle(RgbImage &img, int cx, int cy, int radius, Colour c);
void fill_rect(RgbImage &img, int x, int y, int w, int h, Colour c);
void frame_rect(RgbImage &img, int x, int y, int w, int h, Colour c);

// A segment of half length `half` through (x, y) along a half-turn
// orientation 0..119, or a ray of length `length` from it along a direction
// 0..239 (both measured from +x toward +y, rows growing downward).
void draw_orientation(RgbImage &img, double x, double y, int orientation, double half, Colour c);
void draw_direction(RgbImage &img, double x, double y, int direction, double length, Colour c);

// A minutia: a square for an ending, a circle for a bifurcation, with its
// direction as a tick.
void draw_minutia(RgbImage &img, double x, double y, int direction, int type, Colour c);
// A singular point: a circle with a cross for a core (kind > 0), a
// triangle for a delta; its direction as a ray.
void draw_singular(RgbImage &img, double x, double y, int direction, int kind, Colour c);

// The grey image at (ox, oy), every pixel mixed towards white by `fade`
// (0: as it is, 256: white).
void paste_grey(RgbImage &img, int ox, int oy, const GreyImage &g, int fade = 0);
// Another sheet at (ox, oy).
void paste_rgb(RgbImage &img, int ox, int oy, const RgbImage &src);
// Mixes the pixel towards c by amount 0..256.
void tint(RgbImage &img, int x, int y, Colour c, int amount);

} // namespace xq::test

#endif
