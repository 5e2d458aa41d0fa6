// The control object's creation with its engine, its one QueryInterface
// table and its one reference count.
#include "control.h"

#include "module.h"
#include "xqfpeng.h"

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
    TXQFPEngX *control = nullptr;
    try {
        control = new TXQFPEngX();
    } catch (const std::bad_alloc &) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_UNEXPECTED;
    }
    HRESULT hr = control->QueryInterface(riid, object);
    control->Release();
    return hr;
}

// The engine is made here, on the host thread that creates the control
// (its window belongs to that thread). A failure to make it or to hook its
// events fails the creation.
TXQFPEngX::TXQFPEngX() : FEngineControl(std::make_shared<TXQFPEng>()), FEventPoint(this)
{
    FExtent.cx = DEFAULT_EXTENT_HIMETRIC;
    FExtent.cy = DEFAULT_EXTENT_HIMETRIC;
    try {
        hook_engine_events();
    } catch (...) {
        unhook_engine_events();
        FEngineControl->Close();
        throw;
    }
    xq::object_created();
}

// The events are unhooked first, so the engine raises none into a control
// that is going; Close then ends the engine on the host thread (a capture
// thread still running holds the engine by its own reference and lets it
// go when it ends).
TXQFPEngX::~TXQFPEngX()
{
    unhook_engine_events();
    try {
        FEngineControl->Close();
    } catch (...) {
        // Nothing may leave a destructor; the engine is let go regardless.
    }
    FEngineControl.reset();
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
