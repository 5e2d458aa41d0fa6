// The type library from the module's own TYPELIB resource and the cached
// type information of its three types. Each cache slot is filled once;
// two threads racing to fill one keep the first and drop the other.
#include "typeinfo.h"

#include "module.h"

#include "XQFPEngX.h"

#include <string>
#include <utility>

namespace xq
{
namespace
{

// Indexed by TypeInfoId, so the order must match the enumerators; a new type needs an entry in
// both.
const GUID *const TYPE_GUIDS[] = {&IID_IXQFPEngX, &DIID_IXQFPEngXEvents, &CLSID_XQFPEngX};
constexpr size_t TYPE_COUNT = sizeof TYPE_GUIDS / sizeof TYPE_GUIDS[0];

ITypeLib *typeLibrary = nullptr;
ITypeInfo *typeInfos[TYPE_COUNT] = {};

// Stores value only if the slot is still null. On true the slot has taken over the caller's
// reference; on false the caller still owns it and must release it.
template <typename T> bool publish(T **slot, T *value)
{
    return InterlockedCompareExchangePointer(reinterpret_cast<void **>(slot), value, nullptr) == nullptr;
}

// Gives out the cached pointer without adding a reference: load_type_library adds one for its
// caller, while get_typeinfo just uses it.
HRESULT cached_library(ITypeLib **library)
{
    if (!typeLibrary) {
        std::wstring path = module_path();
        if (path.empty())
            return E_FAIL;
        ITypeLib *loaded = nullptr;
        // REGKIND_NONE loads the library without registering it, so loading leaves the registry
        // alone.
        HRESULT hr = LoadTypeLibEx(path.c_str(), REGKIND_NONE, &loaded);
        if (FAILED(hr))
            return hr;
        if (!publish(&typeLibrary, loaded))
            loaded->Release();
    }
    *library = typeLibrary;
    return S_OK;
}

} // namespace

HRESULT load_type_library(ITypeLib **library)
{
    if (!library)
        return E_POINTER;
    *library = nullptr;
    HRESULT hr = cached_library(library);
    if (SUCCEEDED(hr))
        (*library)->AddRef();
    return hr;
}

HRESULT get_typeinfo(TypeInfoId id, ITypeInfo **info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    // A negative id turns into a huge unsigned index, so the one comparison below rejects it too.
    size_t index = size_t(id);
    if (index >= TYPE_COUNT)
        return E_INVALIDARG;
    if (!typeInfos[index]) {
        ITypeLib *library = nullptr;
        HRESULT hr = cached_library(&library);
        if (FAILED(hr))
            return hr;
        ITypeInfo *found = nullptr;
        hr = library->GetTypeInfoOfGuid(*TYPE_GUIDS[index], &found);
        if (FAILED(hr))
            return hr;
        if (!publish(&typeInfos[index], found))
            found->Release();
    }
    *info = typeInfos[index];
    return S_OK;
}

// Invalidates the borrowed pointers from get_typeinfo. The slots are emptied without interlocking,
// so no other thread may be using the cache; a later request would load it again.
void release_typeinfos()
{
    for (ITypeInfo *&info : typeInfos) {
        if (info)
            std::exchange(info, nullptr)->Release();
    }
    if (typeLibrary)
        std::exchange(typeLibrary, nullptr)->Release();
}

} // namespace xq
