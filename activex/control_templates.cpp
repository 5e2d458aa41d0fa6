// The IXQFPEngX members on control templates: their byte-array, text and
// file forms, versions and conversions.
#include "control_members.h"

HRESULT TXQFPEngX::SaveTemplate(BSTR FileName, VARIANT ATemplate, VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return engine_call([&] {
        bool saved =
            engine().SaveTemplate(xq::bstr_to_string(FileName), xq::variant_to_engine_value(ATemplate));
        *Value = xq::to_variant_bool(saved);
        return S_OK;
    });
}

// A converted copy of the engine's last result.
HRESULT TXQFPEngX::GetTemplate(VARIANT *Value)
{
    if (!Value)
        return E_POINTER;
    VariantInit(Value);
    return engine_call([&] {
        xq::engine_value_to_variant(engine().GetTemplate(), Value);
        return S_OK;
    });
}

HRESULT TXQFPEngX::IsOneToOneTemplate(VARIANT ATemplate, VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return engine_call([&] {
        *Value = xq::to_variant_bool(engine().IsOneToOneTemplate(xq::variant_to_engine_value(ATemplate)));
        return S_OK;
    });
}

// The engine relabels the host's template in place.
HRESULT TXQFPEngX::ModifyTemplate(VARIANT *ATemplate, VARIANT_BOOL AOneToOne)
{
    if (!ATemplate)
        return E_POINTER;
    return engine_call([&] {
        const xq::EngineValue before = xq::variant_to_engine_value(*ATemplate);
        xq::EngineValue value = before;
        engine().ModifyTemplate(value, xq::from_variant_bool(AOneToOne));
        xq::store_engine_value(ATemplate, before, value);
        return S_OK;
    });
}

HRESULT TXQFPEngX::DecodeTemplate(BSTR ASour, VARIANT *ADest, VARIANT_BOOL *Value)
{
    if (!ADest || !Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return engine_call([&] {
        const xq::EngineValue before = xq::variant_to_engine_value(*ADest);
        xq::EngineValue dest = before;
        bool decoded = engine().DecodeTemplate(xq::bstr_to_string(ASour), dest);
        xq::store_engine_value(ADest, before, dest);
        *Value = xq::to_variant_bool(decoded);
        return S_OK;
    });
}

// The result is stored, then ADest is replaced by the engine's text.
HRESULT TXQFPEngX::EncodeTemplate(VARIANT ASour, BSTR *ADest, VARIANT_BOOL *Value)
{
    if (!ADest || !Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return engine_call([&] {
        std::string text = xq::bstr_to_string(*ADest);
        bool encoded = engine().EncodeTemplate(xq::variant_to_engine_value(ASour), text);
        *Value = xq::to_variant_bool(encoded);
        xq::replace_bstr(ADest, text);
        return S_OK;
    });
}

HRESULT TXQFPEngX::DecodeTemplate1(BSTR ASour, VARIANT *Value)
{
    if (!Value)
        return E_POINTER;
    VariantInit(Value);
    return engine_call([&] {
        xq::engine_value_to_variant(engine().DecodeTemplate1(xq::bstr_to_string(ASour)), Value);
        return S_OK;
    });
}

HRESULT TXQFPEngX::EncodeTemplate1(VARIANT ASour, BSTR *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = nullptr;
    return engine_call([&] {
        *Value = xq::string_to_bstr(engine().EncodeTemplate1(xq::variant_to_engine_value(ASour)));
        return S_OK;
    });
}

HRESULT TXQFPEngX::GetTemplateAsString(BSTR *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = nullptr;
    return engine_call([&] {
        *Value = xq::string_to_bstr(engine().GetTemplateAsString());
        return S_OK;
    });
}

// Composite: DecodeTemplate1, then IsOneToOneTemplate of its value. A
// failed step's result (and its error information) is the member's.
HRESULT TXQFPEngX::IsOneToOneTemplateStr(BSTR ATemplate, VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return engine_call([&] {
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
    return engine_call([&] {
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

// The engine's Boolean (whether the file was written) is not passed on.
HRESULT TXQFPEngX::SaveTemplateStr(BSTR FileName, BSTR ATemplateStr)
{
    return engine_call([&] {
        engine().SaveTemplateStr(xq::bstr_to_string(FileName), xq::bstr_to_string(ATemplateStr));
        return S_OK;
    });
}

namespace
{

// The file's bytes as the VARIANT the composite members hand on.
void load_template_file(const TXQFPEng &engine, BSTR fileName, VARIANT *value)
{
    xq::engine_value_to_variant(engine.LoadTemplateFile(xq::bstr_to_string(fileName)), value);
}

} // namespace

// Composite: the file's bytes, then IsOneToOneTemplate of them.
HRESULT TXQFPEngX::IsOneToOneTemplateFile(BSTR ATemplateFileName, VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return engine_call([&] {
        xq::Variant value;
        load_template_file(engine(), ATemplateFileName, value.put());
        return IsOneToOneTemplate(value.get(), Value);
    });
}

// Composite: the file's bytes, ModifyTemplate, then SaveTemplate to the same
// file. A failed step's result is the member's; whether the save wrote the
// file is not passed on, so a file that cannot be written still gives S_OK.
HRESULT TXQFPEngX::ModifyTemplateFile(BSTR ATemplateFileName, VARIANT_BOOL AOneToOne)
{
    return engine_call([&] {
        xq::Variant value;
        load_template_file(engine(), ATemplateFileName, value.put());
        HRESULT hr = ModifyTemplate(value.ptr(), AOneToOne);
        if (FAILED(hr))
            return hr;
        VARIANT_BOOL saved = VARIANT_FALSE;
        return SaveTemplate(ATemplateFileName, value.get(), &saved);
    });
}

// A converted copy of the verification template of the last enrollment.
HRESULT TXQFPEngX::GetVerTemplate(VARIANT *Value)
{
    if (!Value)
        return E_POINTER;
    VariantInit(Value);
    return engine_call([&] {
        xq::engine_value_to_variant(engine().GetVerTemplate(), Value);
        return S_OK;
    });
}

// The text goes to the engine unconverted, one character a UTF-16 unit.
HRESULT TXQFPEngX::CompressTemplate(BSTR ATemplate, VARIANT *Value)
{
    if (!Value)
        return E_POINTER;
    VariantInit(Value);
    return engine_call([&] {
        xq::engine_value_to_variant(engine().CompressTemplate(xq::bstr_units_to_string(ATemplate)), Value);
        return S_OK;
    });
}

HRESULT TXQFPEngX::ConvertAttTemplate(VARIANT ATemplate, VARIANT *Value)
{
    if (!Value)
        return E_POINTER;
    VariantInit(Value);
    return engine_call([&] {
        xq::engine_value_to_variant(engine().ConvertAttTemplate(xq::variant_to_engine_value(ATemplate)),
                                    Value);
        return S_OK;
    });
}

// A bare vendor feature set has no own part: the result stays empty.
HRESULT TXQFPEngX::ConvertToRavlen(VARIANT OriTemplate, VARIANT *NewTemlate)
{
    if (!NewTemlate)
        return E_POINTER;
    VariantInit(NewTemlate);
    return engine_call([&] {
        xq::engine_value_to_variant(engine().ConvertToRavlen(xq::variant_to_engine_value(OriTemplate)),
                                    NewTemlate);
        return S_OK;
    });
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
