// The IUnknown of the module's small objects (the class factory and the
// enumerators): one interface besides IUnknown, a reference count that
// starts at 1 for the creator, and a live object of the module from
// construction to destruction, so that the DLL is not unloaded under it.
#ifndef XQ_ACTIVEX_MODULE_OBJECT_H
#define XQ_ACTIVEX_MODULE_OBJECT_H

#include "module.h"

#include <windows.h>

namespace xq
{

template <class Interface, const IID &InterfaceId> class ModuleObject : public Interface
{
  public:
    ModuleObject() { object_created(); }
    virtual ~ModuleObject() { object_destroyed(); }
    ModuleObject(const ModuleObject &) = delete;
    ModuleObject &operator=(const ModuleObject &) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, InterfaceId)) {
            AddRef();
            *object = static_cast<Interface *>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ULONG(InterlockedIncrement(&FRefCount)); }
    ULONG STDMETHODCALLTYPE Release() override
    {
        LONG count = InterlockedDecrement(&FRefCount);
        if (count == 0)
            delete this;
        return ULONG(count);
    }

  private:
    LONG FRefCount = 1;
};

} // namespace xq

#endif
