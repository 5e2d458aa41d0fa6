// Image output on a host's device context with GDI (Windows only): the last
// image drawn into a rectangle, plain or inside an ellipse on a background
// colour; the control's design-time picture; and a host's bitmap read into
// a grey image.
//
// The drawing routines take a copy of the last image's pixels that the
// caller made (the engine keeps the image in a fixed buffer behind a short
// lock), so no GDI object is ever shared with the capture thread: every
// object here is made, selected, deselected and freed within one call on
// the calling thread. The results of the GDI calls are not looked at.
#ifndef XQ_ENGINE_IMAGE_OUTPUT_H
#define XQ_ENGINE_IMAGE_OUTPUT_H

#include <cstdint>

#include <windows.h>

#include "grey_image.h"

namespace xq
{

// Red as the ellipse's outline and ring use it: RGB(255, 0, 0).
constexpr COLORREF kOutlineRed = 0x000000FF;

// The colour an OLE_COLOR stands for: a system colour index in the low
// byte when the top byte is 0x80 (resolved to the current system colour),
// otherwise the RGB value of the low three bytes.
COLORREF ResolveOleColor(uint32_t oleColor);

// Draws the whole image into the rectangle (x, y, width, height) of hdc:
// the 256-grey palette selected and realised, the stretch mode
// COLORONCOLOR (rows and columns dropped or repeated, never blended), the
// pixels stretched with SRCCOPY, then the previous palette selected back.
// The stretch mode stays as set. An empty image draws nothing.
void DrawGreyImage(HDC hdc, int x, int y, int width, int height, const GreyImage &image);

// Draws the image as DrawGreyImage does (nothing when image is nil), then
// masks it with bkColor outside an ellipse: a red one-pixel ring by
// FrameRect just outside the rectangle, a hollow red Ellipse inset by one
// pixel, a flood fill with bkColor from (x + 1, y + 1) bounded by red, and
// the ring painted over in bkColor. The host sees the image inside a red
// elliptical outline and everything else in the rectangle, and the ring
// around it, in bkColor. Pen and brush are selected back afterwards.
void DrawGreyImageInEllipse(HDC hdc, int x, int y, int width, int height, uint32_t bkColor,
                            const GreyImage *image);

// Stretches the control's design-time picture (the bitmap resource
// "TXQFPEng" of the module that holds the engine, loaded once per module)
// over the rectangle. False when the resource cannot be loaded.
bool DrawToolboxBitmap(HDC hdc, const RECT &rect);

// Reads the rectangle `rect` of a host's bitmap (the whole bitmap when rect
// is nil) into a grey image, each pixel the nearest grey of its colour. The
// rectangle is clipped to the bitmap first, so only pixels the bitmap has
// are read or allocated for; one outside it gives an empty image. The
// handle stays the host's and is not released. False (out then empty) when
// the handle is not a bitmap or its pixels cannot be read.
bool ReadHostBitmap(HBITMAP bitmap, const ImageRect *rect, GreyImage *out);

} // namespace xq

#endif
