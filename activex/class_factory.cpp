// The class factory of TXQFPEngX. It counts as a live object of the
// module while a client holds it, and LockServer counts server locks.
#include "class_factory.h"

#include "control.h"
#include "module.h"

#include <new>

namespace xq
{
namespace
{

class ClassFactory final : public IClassFactory
{
  public:
    ClassFactory() { object_created(); }
    ~ClassFactory() { object_destroyed(); }
    ClassFactory(const ClassFactory &) = delete;
    ClassFactory &operator=(const ClassFactory &) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override
    {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IClassFactory)) {
            AddRef();
            *object = static_cast<IClassFactory *>(this);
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

  private:
    LONG FRefCount = 1;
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
