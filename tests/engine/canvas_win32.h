// A memory device context for the drawing tests (Windows): a top-down
// 32-bit DIB section, filled with kCanvas, whose pixels the test reads
// straight from memory.
#ifndef XQ_TEST_CANVAS_WIN32_H
#define XQ_TEST_CANVAS_WIN32_H

#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace xq::test
{

constexpr COLORREF kCanvas = RGB(0, 200, 0); // what the context holds before drawing

inline COLORREF grey(uint8_t v)
{
    return RGB(v, v, v);
}

class Canvas
{
  public:
    Canvas(int width, int height) : width_(width), height_(height)
    {
        dc_ = CreateCompatibleDC(nullptr);
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
        info.bmiHeader.biWidth = width;
        // A negative height makes the rows run top-down, so at() can index y * width_ + x without
        // flipping y.
        info.bmiHeader.biHeight = -height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void *bits = nullptr;
        bitmap_ = CreateDIBSection(dc_, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        bits_ = static_cast<uint32_t *>(bits);
        // The context's original bitmap is kept because the destructor has to select it back.
        previous_ = SelectObject(dc_, bitmap_);
        fill(kCanvas);
    }
    ~Canvas()
    {
        // GDI does not delete a bitmap that is selected into a context, so the original goes back
        // first.
        SelectObject(dc_, previous_);
        DeleteObject(bitmap_);
        DeleteDC(dc_);
    }
    // A copy would release the same handles a second time.
    Canvas(const Canvas &) = delete;
    Canvas &operator=(const Canvas &) = delete;

    HDC dc() const { return dc_; }
    bool ready() const { return dc_ && bits_; }

    void fill(COLORREF c)
    {
        // Testing bits_ in the condition turns this into a no-op when the section could not be
        // created.
        for (int i = 0; bits_ && i < width_ * height_; ++i)
            bits_[i] = to_pixel(c);
    }
    COLORREF at(int x, int y) const
    {
        // GDI may batch drawing calls; without the flush the memory could still lack the latest
        // ones.
        GdiFlush();
        const uint32_t p = bits_[static_cast<size_t>(y) * width_ + x];
        // Pixels hold red in the high byte, COLORREF in the low one: pixel 0x010203 becomes
        // 0x030201.
        return RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
    }

  private:
    static uint32_t to_pixel(COLORREF c) { return GetRValue(c) << 16 | GetGValue(c) << 8 | GetBValue(c); }

    int width_, height_;
    HDC dc_ = nullptr;
    HBITMAP bitmap_ = nullptr;
    HGDIOBJ previous_ = nullptr;
    uint32_t *bits_ = nullptr;
};

} // namespace xq::test

#endif
