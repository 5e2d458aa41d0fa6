// The IXQFPEngX members on control templates: their byte-array, text and
// file forms, versions and conversions.
#include "control_members.h"

using xq::engine_not_wired;
using xq::guarded;

HRESULT TXQFPEngX::SaveTemplate(BSTR FileName, VARIANT ATemplate, VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return guarded([&] { return engine_not_wired(FileName, ATemplate); });
}

HRESULT TXQFPEngX::GetTemplate(VARIANT *Value)
{
    if (!Value)
        return E_POINTER;
    VariantInit(Value);
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::IsOneToOneTemplate(VARIANT ATemplate, VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return guarded([&] { return engine_not_wired(ATemplate); });
}

HRESULT TXQFPEngX::ModifyTemplate(VARIANT *ATemplate, VARIANT_BOOL AOneToOne)
{
    if (!ATemplate)
        return E_POINTER;
    return guarded([&] { return engine_not_wired(ATemplate, AOneToOne); });
}

HRESULT TXQFPEngX::DecodeTemplate(BSTR ASour, VARIANT *ADest, VARIANT_BOOL *Value)
{
    if (!ADest || !Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return guarded([&] { return engine_not_wired(ASour, ADest); });
}

HRESULT TXQFPEngX::EncodeTemplate(VARIANT ASour, BSTR *ADest, VARIANT_BOOL *Value)
{
    if (!ADest || !Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return guarded([&] { return engine_not_wired(ASour, ADest); });
}

HRESULT TXQFPEngX::DecodeTemplate1(BSTR ASour, VARIANT *Value)
{
    if (!Value)
        return E_POINTER;
    VariantInit(Value);
    return guarded([&] { return engine_not_wired(ASour); });
}

HRESULT TXQFPEngX::EncodeTemplate1(VARIANT ASour, BSTR *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = nullptr;
    return guarded([&] { return engine_not_wired(ASour); });
}

HRESULT TXQFPEngX::GetTemplateAsString(BSTR *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = nullptr;
    return guarded([&] { return engine_not_wired(); });
}

// Composite: DecodeTemplate1, then IsOneToOneTemplate of its value. A
// failed step's result (and its error information) is the member's.
HRESULT TXQFPEngX::IsOneToOneTemplateStr(BSTR ATemplate, VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return guarded([&] {
        xq::Variant decoded;
        HRESULT hr = DecodeTemplate1(ATemplate, decoded.put());
        if (FAILED(hr))
            return hr;
        return IsOneToOneTemplate(decoded.get(), Value);
    });
}

// Composite: DecodeTemplate1, ModifyTemplate, EncodeTemplate1. The host's
// text is replaced only when all three steps succeeded; otherwise the
// failed step's result (and its error information) is the member's.
HRESULT TXQFPEngX::ModifyTemplateStr(BSTR *ATemplate, VARIANT_BOOL AOneToOne)
{
    if (!ATemplate)
        return E_POINTER;
    return guarded([&] {
        xq::Variant value;
        HRESULT hr = DecodeTemplate1(*ATemplate, value.put());
        if (FAILED(hr))
            return hr;
        hr = ModifyTemplate(value.ptr(), AOneToOne);
        if (FAILED(hr))
            return hr;
        xq::Bstr text;
        hr = EncodeTemplate1(value.get(), text.put());
        if (FAILED(hr))
            return hr;
        SysFreeString(*ATemplate);
        *ATemplate = text.detach();
        return S_OK;
    });
}

HRESULT TXQFPEngX::SaveTemplateStr(BSTR FileName, BSTR ATemplateStr)
{
    return guarded([&] { return engine_not_wired(FileName, ATemplateStr); });
}

HRESULT TXQFPEngX::IsOneToOneTemplateFile(BSTR ATemplateFileName, VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return guarded([&] { return engine_not_wired(ATemplateFileName); });
}

HRESULT TXQFPEngX::ModifyTemplateFile(BSTR ATemplateFileName, VARIANT_BOOL AOneToOne)
{
    return guarded([&] { return engine_not_wired(ATemplateFileName, AOneToOne); });
}

HRESULT TXQFPEngX::GetVerTemplate(VARIANT *Value)
{
    if (!Value)
        return E_POINTER;
    VariantInit(Value);
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::CompressTemplate(BSTR ATemplate, VARIANT *Value)
{
    if (!Value)
        return E_POINTER;
    VariantInit(Value);
    return guarded([&] { return engine_not_wired(ATemplate); });
}

HRESULT TXQFPEngX::ConvertAttTemplate(VARIANT ATemplate, VARIANT *Value)
{
    if (!Value)
        return E_POINTER;
    VariantInit(Value);
    return guarded([&] { return engine_not_wired(ATemplate); });
}

HRESULT TXQFPEngX::ConvertToRavlen(VARIANT OriTemplate, VARIANT *NewTemlate)
{
    if (!NewTemlate)
        return E_POINTER;
    VariantInit(NewTemlate);
    return guarded([&] { return engine_not_wired(OriTemplate); });
}

// Does nothing: S_OK, ADest as the host passed it, the result false.
HRESULT TXQFPEngX::GenRegTemplateAsStringFromFile(BSTR, LONG, BSTR *, VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return S_OK;
}

// Does nothing: S_OK, ADest as the host passed it, the result false.
HRESULT TXQFPEngX::GenVerTemplateAsStringFromFile(BSTR, LONG, BSTR *, VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return S_OK;
}
