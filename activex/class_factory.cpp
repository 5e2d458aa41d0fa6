// The class factory of TXQFPEngX. It counts as a live object of the
// module while a client holds it, and LockServer counts server locks.
#include "class_factory.h"

#include "control.h"
#include "module.h"
#include "module_object.h"

#include <new>

namespace xq
{
namespace
{

class ClassFactory final : public ModuleObject<IClassFactory, IID_IClassFactory>
{
  public:
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown *outer, REFIID riid, void **object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return TXQFPEngX::Create(riid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override
    {
        lock_module(lock != FALSE);
        return S_OK;
    }
};

} // namespace

HRESULT create_class_factory(REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    ClassFactory *factory = new (std::nothrow) ClassFactory();
    if (!factory)
        return E_OUTOFMEMORY;
    HRESULT hr = factory->QueryInterface(riid, object);
    factory->Release();
    return hr;
}

} // namespace xq
