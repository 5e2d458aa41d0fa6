// The vendor input record as the engine builds it from its 328 x 356 last
// image: a keystone rectification into 367 x 289 (nearest pixel, the
// bottom edge first), each rectified row reversed into columns 11..377 of
// the 384 x 290 vendor image, behind the "SH1" or "SH" header.
#include "standin_control.h"

#include <cstring>

namespace xq::standin
{

namespace
{

enum { DISPLAY_W = 328, DISPLAY_H = 356, WARP_W = 367, WARP_H = 289, VENDOR_W = 384, VENDOR_H = 290 };

// The trapezoid (35, 0) (286, 0) (0, 355) (327, 355) of the display image
// into the warp buffer.
std::vector<uint8_t> keystone_warp(const uint8_t *source)
{
    const int x0 = 35, y0 = 0, x1 = 286, x2 = 0, y2 = 355, x3 = 327;
    const int tw = x1 - x0, bw = x3 - x2;
    std::vector<uint8_t> warp((size_t)WARP_W * WARP_H, 255);
    for (int r = 0; r < WARP_H; ++r) {
        int d = WARP_H * tw + r * (bw - tw);
        int sy = (r * (bw * y0 - tw * y2) + WARP_H * tw * y2 + d / 2) / d;
        if (sy < 0 || sy >= DISPLAY_H)
            continue;
        for (int c = 0; c < WARP_W; ++c) {
            int u = (c * bw + WARP_W / 2) / WARP_W;
            int sx = (r * (x0 * x3 - x1 * x2) + (u + x2) * WARP_H * tw + d / 2) / d;
            if (sx >= 0 && sx < DISPLAY_W)
                warp[(size_t)r * WARP_W + c] = source[(size_t)sy * DISPLAY_W + sx];
        }
    }
    return warp;
}

void put_u16(uint8_t *p, int v)
{
    p[0] = (uint8_t)(v & 0xFF);
    p[1] = (uint8_t)(v >> 8);
}

} // namespace

std::vector<uint8_t> make_vendor_image(const uint8_t *display)
{
    std::vector<uint8_t> warp = keystone_warp(display);
    std::vector<uint8_t> image((size_t)VENDOR_W * VENDOR_H, 255);
    for (int k = 0; k < WARP_H; ++k)
        for (int l = 0; l < WARP_W; ++l)
            image[(size_t)k * VENDOR_W + 11 + l] = warp[(size_t)k * WARP_W + (WARP_W - 1 - l)];
    return image;
}

std::vector<uint8_t> make_vendor_record(const uint8_t *display, bool sh1)
{
    const int header = sh1 ? 440 : 448, widthAt = sh1 ? 378 : 386;
    std::vector<uint8_t> image = make_vendor_image(display);
    std::vector<uint8_t> record((size_t)header + image.size(), 0);
    uint32_t total = (uint32_t)record.size();
    for (int i = 0; i < 4; ++i)
        record[(size_t)i] = (uint8_t)(total >> (8 * i));
    put_u16(&record[(size_t)widthAt], VENDOR_W);
    put_u16(&record[(size_t)widthAt + 2], VENDOR_H);
    std::memcpy(&record[(size_t)header], image.data(), image.size());
    return record;
}

} // namespace xq::standin
