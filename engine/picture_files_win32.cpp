// Picture files, Windows: PNG, GIF, TIFF and ICO through the Windows
// Imaging Component. The decoder is the one of the format the extension
// names, so a file must be of the format its name says; the first frame is
// taken, converted to 32-bit BGRA and laid over white by its alpha.
#include "picture_files.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <windows.h>
#include <objbase.h>
#include <wincodec.h>

namespace xq
{

namespace
{

// Holds one COM interface reference and releases it.
template <class T> class ComRef
{
  public:
    ComRef() = default;
    ~ComRef()
    {
        if (p_)
            p_->Release();
    }
    ComRef(const ComRef &) = delete;
    ComRef &operator=(const ComRef &) = delete;

    T *get() const { return p_; }
    T *operator->() const { return p_; }
    // The slot for a call that hands out a new reference.
    T **out()
    {
        if (p_)
            p_->Release();
        p_ = nullptr;
        return &p_;
    }

  private:
    T *p_ = nullptr;
};

// COM on this thread for the length of one decode. A thread that already
// has another apartment keeps it (the imaging component works in either).
class ComScope
{
  public:
    ComScope() : initialised_(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) {}
    ~ComScope()
    {
        if (initialised_)
            CoUninitialize();
    }
    ComScope(const ComScope &) = delete;
    ComScope &operator=(const ComScope &) = delete;

  private:
    bool initialised_;
};

const GUID *container_for(const std::string &extension)
{
    if (extension == "png")
        return &GUID_ContainerFormatPng;
    if (extension == "gif")
        return &GUID_ContainerFormatGif;
    if (extension == "tif" || extension == "tiff")
        return &GUID_ContainerFormatTiff;
    if (extension == "ico")
        return &GUID_ContainerFormatIco;
    return nullptr;
}

// Rows copied out of the converter at a time: up to 64, in at most 4 MB
// (one row when a row alone is larger).
constexpr UINT kBandRows = 64;
constexpr UINT kBandBytes = 4u << 20;

bool decode(const GUID &container, const uint8_t *data, size_t size, int64_t maxPixels, GreyImage *out)
{
    // The memory stream counts in DWORD.
    const DWORD length = static_cast<DWORD>(size);
    if (!data || size == 0 || length != size)
        return false;
    ComRef<IWICImagingFactory> factory;
    if (FAILED(CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                IID_IWICImagingFactory, reinterpret_cast<void **>(factory.out()))))
        return false;
    ComRef<IWICStream> stream;
    if (FAILED(factory->CreateStream(stream.out())) ||
        FAILED(stream->InitializeFromMemory(const_cast<BYTE *>(data), length)))
        return false;
    ComRef<IWICBitmapDecoder> decoder;
    if (FAILED(factory->CreateDecoder(container, nullptr, decoder.out())) ||
        FAILED(decoder->Initialize(stream.get(), WICDecodeMetadataCacheOnDemand)))
        return false;
    ComRef<IWICBitmapFrameDecode> frame;
    if (FAILED(decoder->GetFrame(0, frame.out())))
        return false;
    UINT width = 0, height = 0;
    if (FAILED(frame->GetSize(&width, &height)) || width == 0 || height == 0 ||
        static_cast<int64_t>(width) * height > maxPixels)
        return false;
    ComRef<IWICFormatConverter> converter;
    if (FAILED(factory->CreateFormatConverter(converter.out())) ||
        FAILED(converter->Initialize(frame.get(), GUID_WICPixelFormat32bppBGRA, WICBitmapDitherTypeNone,
                                     nullptr, 0.0, WICBitmapPaletteTypeCustom)))
        return false;

    GreyImage image(static_cast<int>(width), static_cast<int>(height));
    const UINT stride = width * 4;
    const UINT bandRows = std::max(1u, std::min(kBandRows, kBandBytes / stride));
    std::vector<BYTE> band(static_cast<size_t>(stride) * bandRows);
    for (UINT top = 0; top < height; top += bandRows) {
        const UINT rows = std::min(bandRows, height - top);
        const WICRect rect{0, static_cast<INT>(top), static_cast<INT>(width), static_cast<INT>(rows)};
        if (FAILED(converter->CopyPixels(&rect, stride, stride * rows, band.data())))
            return false;
        for (UINT y = 0; y < rows; ++y) {
            const BYTE *p = band.data() + static_cast<size_t>(y) * stride;
            uint8_t *row = image.row(static_cast<int>(top + y));
            for (UINT x = 0; x < width; ++x, p += 4) {
                // Over white: c a / 255 + 255 (255 - a) / 255 = 255 - (255 - c) a / 255.
                const int a = p[3];
                const uint8_t b = static_cast<uint8_t>(255 - (255 - p[0]) * a / 255);
                const uint8_t g = static_cast<uint8_t>(255 - (255 - p[1]) * a / 255);
                const uint8_t r = static_cast<uint8_t>(255 - (255 - p[2]) * a / 255);
                row[x] = NearestGrey(r, g, b);
            }
        }
    }
    *out = std::move(image);
    return true;
}

} // namespace

bool HasPlatformPictureReader(const std::string &extension)
{
    return container_for(extension) != nullptr;
}

bool DecodePlatformPicture(const std::string &extension, const uint8_t *data, size_t size, int64_t maxPixels,
                           GreyImage *out)
{
    *out = GreyImage();
    const GUID *container = container_for(extension);
    if (!container)
        return false;
    ComScope com;
    return decode(*container, data, size, maxPixels, out);
}

} // namespace xq
