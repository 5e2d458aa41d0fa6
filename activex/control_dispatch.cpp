// IDispatch of the control: names and calls go through the type
// information of IXQFPEngX, which calls the members through the vtable.
#include "control.h"

#include "typeinfo.h"

// Answers IDispatch from a single type description, that of IXQFPEngX, fetched through
// xq::get_typeinfo. Name lookup and calls both go to it, so the DISPIDs GetIDsOfNames gives are
// the ones Invoke understands. The locale arguments are ignored.
HRESULT TXQFPEngX::GetTypeInfoCount(UINT *count)
{
    if (!count)
        return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT TXQFPEngX::GetTypeInfo(UINT index, LCID, ITypeInfo **info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    if (index != 0)
        return DISP_E_BADINDEX;
    HRESULT hr = xq::get_typeinfo(xq::TypeInfoId::IXQFPEngX, info);
    // The pointer from get_typeinfo is borrowed, as the other methods use it without a Release;
    // the caller here will release its copy, so it needs a reference of its own.
    if (SUCCEEDED(hr))
        (*info)->AddRef();
    return hr;
}

HRESULT TXQFPEngX::GetIDsOfNames(REFIID riid, LPOLESTR *names, UINT count, LCID, DISPID *dispIds)
{
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo *info = nullptr;
    HRESULT hr = xq::get_typeinfo(xq::TypeInfoId::IXQFPEngX, &info);
    if (FAILED(hr))
        return hr;
    return info->GetIDsOfNames(names, count, dispIds);
}

HRESULT TXQFPEngX::Invoke(DISPID dispId, REFIID riid, LCID, WORD flags, DISPPARAMS *params, VARIANT *result,
                          EXCEPINFO *exception, UINT *argError)
{
    if (!IsEqualIID(riid, IID_NULL))
        return DISP_E_UNKNOWNINTERFACE;
    ITypeInfo *info = nullptr;
    HRESULT hr = xq::get_typeinfo(xq::TypeInfoId::IXQFPEngX, &info);
    if (FAILED(hr))
        return hr;
    // The type information calls through the vtable of the pointer it gets, so this must be the
    // IXQFPEngX base and not another interface of the object.
    return info->Invoke(static_cast<IXQFPEngX *>(this), dispId, flags, params, result, exception, argError);
}
