// The properties of IXQFPEngX: the engine's settings and state. The writers of
// the read-only properties answer S_OK and change nothing.
#include "control_members.h"

using xq::engine_not_wired;
using xq::guarded;

HRESULT TXQFPEngX::get_EnrollCount(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::put_EnrollCount(LONG Value)
{
    return guarded([&] { return engine_not_wired(Value); });
}

HRESULT TXQFPEngX::get_SensorIndex(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::put_SensorIndex(LONG Value)
{
    return guarded([&] { return engine_not_wired(Value); });
}

HRESULT TXQFPEngX::get_Threshold(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::put_Threshold(LONG Value)
{
    return guarded([&] { return engine_not_wired(Value); });
}

HRESULT TXQFPEngX::get_VerTplFileName(BSTR *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = nullptr;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::put_VerTplFileName(BSTR Value)
{
    return guarded([&] { return engine_not_wired(Value); });
}

HRESULT TXQFPEngX::get_RegTplFileName(BSTR *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = nullptr;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::put_RegTplFileName(BSTR Value)
{
    return guarded([&] { return engine_not_wired(Value); });
}

HRESULT TXQFPEngX::get_OneToOneThreshold(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::put_OneToOneThreshold(LONG Value)
{
    return guarded([&] { return engine_not_wired(Value); });
}

HRESULT TXQFPEngX::get_Active(VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::put_Active(VARIANT_BOOL)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_IsRegister(VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::put_IsRegister(VARIANT_BOOL)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_EnrollIndex(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::put_EnrollIndex(LONG)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_SensorSN(BSTR *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = nullptr;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::put_SensorSN(BSTR)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_FPEngineVersion(BSTR *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = nullptr;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::put_FPEngineVersion(BSTR)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_ImageWidth(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::put_ImageWidth(LONG)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_ImageHeight(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::put_ImageHeight(LONG)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_SensorCount(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::put_SensorCount(LONG)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_TemplateLen(LONG *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = 0;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::put_TemplateLen(LONG)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_EngineValid(VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::put_EngineValid(VARIANT_BOOL)
{
    return S_OK; // read-only: the value is ignored
}

HRESULT TXQFPEngX::get_ForceSecondMatch(VARIANT_BOOL *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = VARIANT_FALSE;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::put_ForceSecondMatch(VARIANT_BOOL Value)
{
    return guarded([&] { return engine_not_wired(Value); });
}

HRESULT TXQFPEngX::get_Vendor(BSTR *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = nullptr;
    return guarded([&] { return engine_not_wired(); });
}

HRESULT TXQFPEngX::get_ProduceName(BSTR *Value)
{
    if (!Value)
        return E_POINTER;
    *Value = nullptr;
    return guarded([&] { return engine_not_wired(); });
}
