// Image output with GDI: drawing the last image, the ellipse mask, the
// design-time picture and reading a host's bitmap.
#include "image_output.h"

#include <cstdlib>
#include <utility>
#include <vector>

#include "bmp_form.h"
#include "engine_resources.h"

namespace xq
{

namespace
{

// Owns one GDI object (pen, brush, palette, bitmap) and deletes it.
class GdiObject
{
  public:
    explicit GdiObject(HGDIOBJ object) : object_(object) {}
    ~GdiObject()
    {
        if (object_)
            DeleteObject(object_);
    }
    GdiObject(const GdiObject &) = delete;
    GdiObject &operator=(const GdiObject &) = delete;

    HGDIOBJ get() const { return object_; }

  private:
    HGDIOBJ object_;
};

// Selects an object into a device context and selects the previous one
// back when it goes; declared after the object it selects, so the object
// is deselected before it is deleted.
class Selection
{
  public:
    Selection(HDC hdc, HGDIOBJ object) : hdc_(hdc), previous_(object ? SelectObject(hdc, object) : nullptr) {}
    ~Selection()
    {
        if (previous_)
            SelectObject(hdc_, previous_);
    }
    Selection(const Selection &) = delete;
    Selection &operator=(const Selection &) = delete;

  private:
    HDC hdc_;
    HGDIOBJ previous_;
};

// The same for a palette, which has a call of its own.
class PaletteSelection
{
  public:
    PaletteSelection(HDC hdc, HPALETTE palette)
        : hdc_(hdc), previous_(palette ? SelectPalette(hdc, palette, FALSE) : nullptr)
    {
    }
    ~PaletteSelection()
    {
        if (previous_)
            SelectPalette(hdc_, previous_, FALSE);
    }
    PaletteSelection(const PaletteSelection &) = delete;
    PaletteSelection &operator=(const PaletteSelection &) = delete;

  private:
    HDC hdc_;
    HPALETTE previous_;
};

// A memory device context, deleted when it goes.
class MemoryDc
{
  public:
    explicit MemoryDc(HDC compatibleWith) : hdc_(CreateCompatibleDC(compatibleWith)) {}
    ~MemoryDc()
    {
        if (hdc_)
            DeleteDC(hdc_);
    }
    MemoryDc(const MemoryDc &) = delete;
    MemoryDc &operator=(const MemoryDc &) = delete;

    HDC get() const { return hdc_; }

  private:
    HDC hdc_;
};

// The palette of 256 greys, entry i = (i, i, i).
HPALETTE create_grey_palette()
{
    std::vector<uint8_t> block(sizeof(LOGPALETTE) + 255 * sizeof(PALETTEENTRY));
    LOGPALETTE *palette = reinterpret_cast<LOGPALETTE *>(block.data());
    palette->palVersion = 0x300;
    palette->palNumEntries = 256;
    for (int i = 0; i < 256; ++i) {
        const BYTE grey = GrayPaletteLevel(i, 8);
        palette->palPalEntry[i] = PALETTEENTRY{grey, grey, grey, 0};
    }
    return CreatePalette(palette);
}

// The design-time picture, one per loaded module, freed when the module
// unloads.
class ToolboxBitmap
{
  public:
    ToolboxBitmap() : bitmap_(LoadImageA(EngineModule(), "TXQFPEng", IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION))
    {
    }
    HBITMAP get() const { return static_cast<HBITMAP>(bitmap_.get()); }

  private:
    GdiObject bitmap_;
};

const ToolboxBitmap &toolbox_bitmap()
{
    static const ToolboxBitmap bitmap;
    return bitmap;
}

} // namespace

COLORREF ResolveOleColor(uint32_t oleColor)
{
    if ((oleColor & 0xFF000000u) == 0x80000000u)
        return GetSysColor(static_cast<int>(oleColor & 0xFFu));
    return oleColor & 0x00FFFFFFu;
}

void DrawGreyImage(HDC hdc, int x, int y, int width, int height, const GreyImage &image)
{
    if (image.empty())
        return;
    // A bottom-up DIB, as the BMP form stores it; its whole extent is drawn,
    // so the source origin (counted from the bottom row) is 0.
    const std::vector<uint8_t> info = GreyBitmapInfo(image.width(), image.height());
    const std::vector<uint8_t> rows = BottomUpRows(image);
    GdiObject palette(create_grey_palette());
    PaletteSelection selected(hdc, static_cast<HPALETTE>(palette.get()));
    RealizePalette(hdc);
    SetStretchBltMode(hdc, COLORONCOLOR);
    StretchDIBits(hdc, x, y, width, height, 0, 0, image.width(), image.height(), rows.data(),
                  reinterpret_cast<const BITMAPINFO *>(info.data()), DIB_RGB_COLORS, SRCCOPY);
}

void DrawGreyImageInEllipse(HDC hdc, int x, int y, int width, int height, uint32_t bkColor,
                            const GreyImage *image)
{
    // 1. The image, as plain drawing does.
    if (image)
        DrawGreyImage(hdc, x, y, width, height, *image);

    // 2. Red pen and brush.
    GdiObject redBrush(CreateSolidBrush(kOutlineRed));
    GdiObject redPen(CreatePen(PS_SOLID, 1, kOutlineRed));
    Selection pen(hdc, redPen.get());
    Selection brush(hdc, redBrush.get());

    // 3. The red ring just outside the image area.
    const RECT ring{x - 1, y - 1, x + width + 1, y + height + 1};
    FrameRect(hdc, &ring, static_cast<HBRUSH>(redBrush.get()));

    // 4. The red outline, nothing filled.
    Selection hollow(hdc, GetStockObject(HOLLOW_BRUSH));
    Ellipse(hdc, x + 1, y + 1, x + width - 1, y + height - 1);

    // 5. Everything between ring and outline, the image's corners included.
    GdiObject background(CreateSolidBrush(ResolveOleColor(bkColor)));
    Selection fill(hdc, background.get());
    ExtFloodFill(hdc, x + 1, y + 1, kOutlineRed, FLOODFILLBORDER);

    // 6. The ring in the background colour too.
    FrameRect(hdc, &ring, static_cast<HBRUSH>(background.get()));
    // 7. The selections unwind in reverse order, back to the host's pen and
    // brush, before the objects are deleted.
}

bool DrawToolboxBitmap(HDC hdc, const RECT &rect)
{
    HBITMAP bitmap = toolbox_bitmap().get();
    if (!bitmap)
        return false;
    BITMAP info;
    if (!GetObjectA(bitmap, sizeof info, &info))
        return false;
    MemoryDc source(hdc);
    if (!source.get())
        return false;
    Selection selected(source.get(), bitmap);
    SetStretchBltMode(hdc, COLORONCOLOR);
    StretchBlt(hdc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, source.get(), 0, 0,
               info.bmWidth, info.bmHeight, SRCCOPY);
    return true;
}

bool ReadHostBitmap(HBITMAP bitmap, const ImageRect *rect, GreyImage *out)
{
    *out = GreyImage();
    BITMAP info;
    if (!bitmap || GetObjectType(bitmap) != OBJ_BITMAP || !GetObjectA(bitmap, sizeof info, &info))
        return false;
    const int bitmapWidth = info.bmWidth, bitmapHeight = std::abs(info.bmHeight);
    ImageRect region{0, 0, bitmapWidth, bitmapHeight};
    if (rect)
        region = ClipRect(*rect, bitmapWidth, bitmapHeight);
    const int width = region.right - region.left, height = region.bottom - region.top;
    if (width <= 0 || height <= 0)
        return true;

    // Only the scan lines of the region, as 32-bit bottom-up rows: scan
    // line s of such a DIB is row bitmapHeight - 1 - s of the picture.
    BITMAPINFO request{};
    request.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    request.bmiHeader.biWidth = bitmapWidth;
    request.bmiHeader.biHeight = bitmapHeight;
    request.bmiHeader.biPlanes = 1;
    request.bmiHeader.biBitCount = 32;
    request.bmiHeader.biCompression = BI_RGB;
    const size_t stride = static_cast<size_t>(bitmapWidth) * 4;
    std::vector<uint8_t> scans(stride * static_cast<size_t>(height));
    MemoryDc dc(nullptr);
    if (!dc.get())
        return false;
    const UINT firstScan = static_cast<UINT>(bitmapHeight - region.bottom);
    if (GetDIBits(dc.get(), bitmap, firstScan, static_cast<UINT>(height), scans.data(), &request,
                  DIB_RGB_COLORS) != height)
        return false;

    GreyImage image(width, height);
    for (int y = 0; y < height; ++y) {
        const uint8_t *p = scans.data() + static_cast<size_t>(height - 1 - y) * stride + 4 * region.left;
        uint8_t *row = image.row(y);
        for (int x = 0; x < width; ++x, p += 4)
            row[x] = NearestGrey(p[2], p[1], p[0]);
    }
    *out = std::move(image);
    return true;
}

} // namespace xq
