// The control object's creation, its one QueryInterface table and its one
// reference count.
#include "control.h"

#include "module.h"

#include <new>

namespace
{

// The default extent of the control, 24 x 24 pixels at 96 dpi, in HIMETRIC.
constexpr LONG DEFAULT_EXTENT_HIMETRIC = 24 * 2540 / 96;

struct InterfaceEntry {
    const IID *iid;
    IUnknown *(*get)(TXQFPEngX *control);
};

// Every interface the object answers. IObjectSafety is deliberately
// absent (see control.h).
template <typename I> IUnknown *as(TXQFPEngX *control)
{
    return static_cast<I *>(control);
}

const InterfaceEntry INTERFACES[] = {
    {&IID_IUnknown, as<IXQFPEngX>},
    {&IID_IDispatch, as<IXQFPEngX>},
    {&IID_IXQFPEngX, as<IXQFPEngX>},
    {&IID_IOleObject, as<IOleObject>},
    {&IID_IOleControl, as<IOleControl>},
    {&IID_IOleWindow, as<IOleInPlaceObject>},
    {&IID_IOleInPlaceObject, as<IOleInPlaceObject>},
    {&IID_IOleInPlaceActiveObject, as<IOleInPlaceActiveObject>},
    {&IID_IViewObject, as<IViewObject2>},
    {&IID_IViewObject2, as<IViewObject2>},
    {&IID_IPersist, as<IPersistStreamInit>},
    {&IID_IPersistStreamInit, as<IPersistStreamInit>},
    {&IID_IPersistPropertyBag, as<IPersistPropertyBag>},
    {&IID_ISpecifyPropertyPages, as<ISpecifyPropertyPages>},
    {&IID_IProvideClassInfo, as<IProvideClassInfo2>},
    {&IID_IProvideClassInfo2, as<IProvideClassInfo2>},
    {&IID_ISupportErrorInfo, as<ISupportErrorInfo>},
    {&IID_IConnectionPointContainer, as<IConnectionPointContainer>},
};

} // namespace

HRESULT TXQFPEngX::Create(REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    TXQFPEngX *control = new (std::nothrow) TXQFPEngX();
    if (!control)
        return E_OUTOFMEMORY;
    HRESULT hr = control->QueryInterface(riid, object);
    control->Release();
    return hr;
}

TXQFPEngX::TXQFPEngX() : FEventPoint(this)
{
    FExtent.cx = DEFAULT_EXTENT_HIMETRIC;
    FExtent.cy = DEFAULT_EXTENT_HIMETRIC;
    xq::object_created();
}

TXQFPEngX::~TXQFPEngX()
{
    xq::object_destroyed();
}

HRESULT TXQFPEngX::QueryInterface(REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    for (const InterfaceEntry &entry : INTERFACES) {
        if (IsEqualIID(riid, *entry.iid)) {
            IUnknown *found = entry.get(this);
            found->AddRef();
            *object = found;
            return S_OK;
        }
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG TXQFPEngX::AddRef()
{
    return ULONG(InterlockedIncrement(&FRefCount));
}

ULONG TXQFPEngX::Release()
{
    LONG count = InterlockedDecrement(&FRefCount);
    if (count == 0)
        delete this;
    return ULONG(count);
}
