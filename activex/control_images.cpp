// The IXQFPEngX members on images: drawing and saving the last image, and
// images handed in by the host.
#include "control_members.h"

using xq::engine_not_wired;
using xq::guarded;

HRESULT TXQFPEngX::PrintImageAt(OLE_HANDLE hdc, LONG x, LONG y, LONG aWidth, LONG aHeight)
{
    return guarded([&] { return engine_not_wired(hdc, x, y, aWidth, aHeight); });
}

HRESULT TXQFPEngX::PrintImageEllipseAt(OLE_HANDLE hdc, LONG x, LONG y, LONG aWidth, LONG aHeight,
                                       OLE_COLOR bkColor)
{
    return guarded([&] { return engine_not_wired(hdc, x, y, aWidth, aHeight, bkColor); });
}

HRESULT TXQFPEngX::SaveBitmap(BSTR FileName)
{
    return guarded([&] { return engine_not_wired(FileName); });
}

HRESULT TXQFPEngX::SaveJPG(BSTR FileName)
{
    return guarded([&] { return engine_not_wired(FileName); });
}

HRESULT TXQFPEngX::GetFingerImage(VARIANT *AFingerImage, VARIANT_BOOL *Value)
{
    if (!AFingerImage || !Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return guarded([&] { return engine_not_wired(AFingerImage); });
}

HRESULT TXQFPEngX::AddImageFile(BSTR AFileName, LONG ADPI, VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return guarded([&] { return engine_not_wired(AFileName, ADPI); });
}

HRESULT TXQFPEngX::AddBitmap(OLE_HANDLE BitmapHandle, LONG ValidRectX1, LONG ValidRectY1, LONG ValidRectX2,
                             LONG ValidRectY2, LONG DPI, VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return guarded([&] {
        return engine_not_wired(
            BitmapHandle, xq::valid_bitmap_region(ValidRectX1, ValidRectY1, ValidRectX2, ValidRectY2), DPI);
    });
}

HRESULT TXQFPEngX::ExtractImageFromURU4000(LPSTR AOriImageBuf, LONG Size, VARIANT_BOOL AAutoIdentify,
                                           VARIANT *iResult, LONG *Value)
{
    if (!iResult || !Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(AOriImageBuf, Size, AAutoIdentify, iResult); });
}

HRESULT TXQFPEngX::ExtractImageFromURU(BSTR AOriImageStr, LONG Size, VARIANT_BOOL AAutoIdentify,
                                       VARIANT *iResult, LONG *Value)
{
    if (!iResult || !Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] {
        return engine_not_wired(xq::bstr_storage_bytes(AOriImageStr, Size), Size,
                                xq::from_variant_bool(AAutoIdentify), iResult);
    });
}
