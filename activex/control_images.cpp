// The IXQFPEngX members on images: drawing and saving the last image, and
// images handed in by the host.
#include "control_members.h"

#include <cstdint>
#include <vector>

using xq::from_variant_bool;
using xq::to_variant_bool;

namespace
{

// An OLE_HANDLE (a device context or bitmap of the host) as the engine
// takes it.
void *os_handle(OLE_HANDLE handle)
{
    return reinterpret_cast<void *>(static_cast<uintptr_t>(handle));
}

} // namespace

HRESULT TXQFPEngX::PrintImageAt(OLE_HANDLE hdc, LONG x, LONG y, LONG aWidth, LONG aHeight)
{
    return engine_call([&] {
        engine().PrintImageAt(os_handle(hdc), x, y, aWidth, aHeight);
        return S_OK;
    });
}

HRESULT TXQFPEngX::PrintImageEllipseAt(OLE_HANDLE hdc, LONG x, LONG y, LONG aWidth, LONG aHeight,
                                       OLE_COLOR bkColor)
{
    return engine_call([&] {
        engine().PrintImageEllipseAt(os_handle(hdc), x, y, aWidth, aHeight, bkColor);
        return S_OK;
    });
}

HRESULT TXQFPEngX::SaveBitmap(BSTR FileName)
{
    return engine_call([&] {
        engine().SaveBitmap(xq::bstr_to_string(FileName));
        return S_OK;
    });
}

HRESULT TXQFPEngX::SaveJPG(BSTR FileName)
{
    return engine_call([&] {
        engine().SaveJPG(xq::bstr_to_string(FileName));
        return S_OK;
    });
}

HRESULT TXQFPEngX::GetFingerImage(VARIANT *AFingerImage, VARIANT_BOOL *Value)
{
    if (!AFingerImage || !Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return engine_call([&] {
        const xq::EngineValue before = xq::variant_to_engine_value(*AFingerImage);
        xq::EngineValue image = before;
        bool result = engine().GetFingerImage(image);
        xq::store_engine_value(AFingerImage, before, image);
        *Value = to_variant_bool(result);
        return S_OK;
    });
}

// The engine is not given ADPI.
HRESULT TXQFPEngX::AddImageFile(BSTR AFileName, LONG, VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return engine_call([&] {
        *Value = to_variant_bool(engine().AddImageFile(xq::bstr_to_string(AFileName)));
        return S_OK;
    });
}

// The rectangle goes to the engine only when it is valid (valid_bitmap_region);
// otherwise the engine uses the whole bitmap. The handle stays the host's.
HRESULT TXQFPEngX::AddBitmap(OLE_HANDLE BitmapHandle, LONG ValidRectX1, LONG ValidRectY1, LONG ValidRectX2,
                             LONG ValidRectY2, LONG DPI, VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return engine_call([&] {
        std::optional<RECT> region =
            xq::valid_bitmap_region(ValidRectX1, ValidRectY1, ValidRectX2, ValidRectY2);
        xq::ImageRect rect;
        if (region) {
            rect.left = region->left;
            rect.top = region->top;
            rect.right = region->right;
            rect.bottom = region->bottom;
        }
        *Value = to_variant_bool(engine().AddBitmap(os_handle(BitmapHandle), region ? &rect : nullptr, DPI));
        return S_OK;
    });
}

namespace
{

// Runs an image through the engine's pipeline on the host thread. The
// feature-quality event fires inside the call. iResult is the engine's
// variable: written when the engine gave it a new value.
HRESULT extract_image(TXQFPEng &engine, const uint8_t *bytes, LONG size, VARIANT_BOOL autoIdentify,
                      VARIANT *iResult, LONG *Value)
{
    const xq::EngineValue before = xq::variant_to_engine_value(*iResult);
    xq::EngineValue result = before;
    int32_t code = engine.ExtractImageFromURU(bytes, size, from_variant_bool(autoIdentify), result);
    xq::store_engine_value(iResult, before, result);
    *Value = code;
    return S_OK;
}

} // namespace

// The host's bytes as they stand: the engine reads them and never writes
// them. A nil buffer is no image.
HRESULT TXQFPEngX::ExtractImageFromURU4000(LPSTR AOriImageBuf, LONG Size, VARIANT_BOOL AAutoIdentify,
                                           VARIANT *iResult, LONG *Value)
{
    if (!iResult || !Value)
        return E_POINTER;
    *Value = 0;
    return engine_call([&] {
        const uint8_t *bytes = reinterpret_cast<const uint8_t *>(AOriImageBuf);
        return extract_image(engine(), bytes, bytes ? Size : 0, AAutoIdentify, iResult, Value);
    });
}

// The frame is packed into the string two bytes a character: the engine
// gets a copy of the first Size bytes of the string's storage. A Size the
// string does not hold (negative, or beyond its bytes) hands over no image,
// so nothing is read outside the string.
HRESULT TXQFPEngX::ExtractImageFromURU(BSTR AOriImageStr, LONG Size, VARIANT_BOOL AAutoIdentify,
                                       VARIANT *iResult, LONG *Value)
{
    if (!iResult || !Value)
        return E_POINTER;
    *Value = 0;
    return engine_call([&] {
        std::vector<uint8_t> frame;
        if (Size > 0 && UINT(Size) <= SysStringByteLen(AOriImageStr))
            frame = xq::bstr_storage_bytes(AOriImageStr, Size);
        return extract_image(engine(), frame.data(), LONG(frame.size()), AAutoIdentify, iResult, Value);
    });
}
