// What an ActiveX container expects of an invisible control: the OLE
// object and control interfaces, in-place activation without a window,
// a view that the engine draws (its design-time picture), persistence with nothing to persist, no property
// pages, and class and error information.
#include "control.h"

#include "registration.h"
#include "typeinfo.h"
#include "xqfpeng.h"

// ---- IOleObject -------------------------------------------------------

HRESULT TXQFPEngX::SetClientSite(IOleClientSite *site)
{
    // The smart pointer holds a reference to the site for as long as it is set. A null site
    // empties the field and so lets go of the container.
    FClientSite = xq::ComPtr<IOleClientSite>(site);
    return S_OK;
}

// The copy of the smart pointer takes a reference of its own and detach() hands it to the caller,
// who must release it. With no site set the caller gets null and S_OK.
HRESULT TXQFPEngX::GetClientSite(IOleClientSite **site)
{
    if (!site)
        return E_POINTER;
    *site = xq::ComPtr<IOleClientSite>(FClientSite).detach();
    return S_OK;
}

HRESULT TXQFPEngX::SetHostNames(LPCOLESTR, LPCOLESTR)
{
    return S_OK;
}

// The save option is ignored because there is no state to save. Closing does not stop the engine;
// that is the job of EndEngine.
HRESULT TXQFPEngX::Close(DWORD)
{
    return S_OK;
}

HRESULT TXQFPEngX::SetMoniker(DWORD, IMoniker *)
{
    return E_NOTIMPL;
}

HRESULT TXQFPEngX::GetMoniker(DWORD, DWORD, IMoniker **moniker)
{
    if (!moniker)
        return E_POINTER;
    *moniker = nullptr;
    return E_NOTIMPL;
}

HRESULT TXQFPEngX::InitFromData(IDataObject *, BOOL, DWORD)
{
    return E_NOTIMPL;
}

HRESULT TXQFPEngX::GetClipboardData(DWORD, IDataObject **data)
{
    if (!data)
        return E_POINTER;
    *data = nullptr;
    return E_NOTIMPL;
}

// The control has no window and no user interface of its own: activation
// verbs succeed and change nothing.
HRESULT TXQFPEngX::DoVerb(LONG verb, LPMSG, IOleClientSite *, LONG, HWND, LPCRECT)
{
    switch (verb) {
    case OLEIVERB_PRIMARY:
    case OLEIVERB_SHOW:
    case OLEIVERB_HIDE:
    case OLEIVERB_UIACTIVATE:
    case OLEIVERB_INPLACEACTIVATE:
        return S_OK;
    default:
        // OLEOBJ_S_INVALIDVERB is a success code: a positive, object-defined verb such as 5 is
        // reported as unknown but not as a failure. A negative one not listed above, such as
        // OLEIVERB_OPEN (-2), gets E_NOTIMPL.
        return verb > 0 ? OLEOBJ_S_INVALIDVERB : E_NOTIMPL;
    }
}

HRESULT TXQFPEngX::EnumVerbs(IEnumOLEVERB **verbs)
{
    if (!verbs)
        return E_POINTER;
    *verbs = nullptr;
    return OLEOBJ_E_NOVERBS;
}

HRESULT TXQFPEngX::Update()
{
    return S_OK;
}

// S_OK means up to date. The control has no linked or embedded parts that could lag behind, which
// is also why Update has nothing to do.
HRESULT TXQFPEngX::IsUpToDate()
{
    return S_OK;
}

HRESULT TXQFPEngX::GetUserClassID(CLSID *clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = CLSID_XQFPEngX;
    return S_OK;
}

HRESULT TXQFPEngX::GetUserType(DWORD formOfType, LPOLESTR *userType)
{
    if (!userType)
        return E_POINTER;
    // OLE looks the name up in the registry under the class id, so the answer depends on the
    // control being registered. The caller frees the string with CoTaskMemFree.
    return OleRegGetUserType(CLSID_XQFPEngX, formOfType, userType);
}

HRESULT TXQFPEngX::SetExtent(DWORD drawAspect, SIZEL *size)
{
    if (!size)
        return E_POINTER;
    // Only the content aspect has a size; icon, thumbnail and print aspects are refused. GetExtent
    // and Draw apply the same test, so keep the three in step.
    if (drawAspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    // The size is only remembered, in HIMETRIC units as OLE defines them, and handed back by
    // GetExtent. Nothing is resized, as there is no window.
    FExtent = *size;
    return S_OK;
}

HRESULT TXQFPEngX::GetExtent(DWORD drawAspect, SIZEL *size)
{
    if (!size)
        return E_POINTER;
    if (drawAspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    *size = FExtent;
    return S_OK;
}

HRESULT TXQFPEngX::Advise(IAdviseSink *sink, DWORD *connection)
{
    if (!connection)
        return E_POINTER;
    *connection = 0;
    // The holder is created on the first Advise and then serves all later ones. If creating it
    // fails, the caller gets that error and a connection of 0.
    if (!FOleAdviseHolder) {
        HRESULT hr = CreateOleAdviseHolder(FOleAdviseHolder.put());
        if (FAILED(hr))
            return hr;
    }
    return FOleAdviseHolder->Advise(sink, connection);
}

HRESULT TXQFPEngX::Unadvise(DWORD connection)
{
    // No holder means that Advise has never succeeded in creating one, so no connection number can
    // be valid.
    if (!FOleAdviseHolder)
        return OLE_E_NOCONNECTION;
    return FOleAdviseHolder->Unadvise(connection);
}

HRESULT TXQFPEngX::EnumAdvise(IEnumSTATDATA **advise)
{
    if (!advise)
        return E_POINTER;
    *advise = nullptr;
    // With no holder the caller gets S_OK and a null enumerator, so it has to test the pointer and
    // not just the result.
    if (!FOleAdviseHolder)
        return S_OK;
    return FOleAdviseHolder->EnumAdvise(advise);
}

// The aspect is ignored: the same status bits are given for all of them.
HRESULT TXQFPEngX::GetMiscStatus(DWORD, DWORD *status)
{
    if (!status)
        return E_POINTER;
    *status = xq::CONTROL_MISC_STATUS;
    return S_OK;
}

HRESULT TXQFPEngX::SetColorScheme(LOGPALETTE *)
{
    return E_NOTIMPL;
}

// ---- IOleControl ------------------------------------------------------

HRESULT TXQFPEngX::GetControlInfo(CONTROLINFO *info)
{
    if (!info)
        return E_POINTER;
    // An empty accelerator table, with no flags, tells the container that the control wants no
    // keys, in keeping with OnMnemonic below.
    info->cb = sizeof(CONTROLINFO);
    info->hAccel = nullptr;
    info->cAccel = 0;
    info->dwFlags = 0;
    return S_OK;
}

HRESULT TXQFPEngX::OnMnemonic(MSG *)
{
    return E_NOTIMPL;
}

HRESULT TXQFPEngX::OnAmbientPropertyChange(DISPID)
{
    return S_OK;
}

// Events are not held back while a container freezes them: the engine's
// results would otherwise be lost.
HRESULT TXQFPEngX::FreezeEvents(BOOL)
{
    return S_OK;
}

// ---- IOleWindow, IOleInPlaceObject, IOleInPlaceActiveObject -------------

// Windowless: the engine's message window is no part of the container's
// window tree.
HRESULT TXQFPEngX::GetWindow(HWND *window)
{
    if (!window)
        return E_POINTER;
    *window = nullptr;
    return E_FAIL;
}

HRESULT TXQFPEngX::ContextSensitiveHelp(BOOL)
{
    return E_NOTIMPL;
}

HRESULT TXQFPEngX::InPlaceDeactivate()
{
    return S_OK;
}

HRESULT TXQFPEngX::UIDeactivate()
{
    return S_OK;
}

HRESULT TXQFPEngX::SetObjectRects(LPCRECT, LPCRECT)
{
    return S_OK;
}

HRESULT TXQFPEngX::ReactivateAndUndo()
{
    return INPLACE_E_NOTUNDOABLE;
}

HRESULT TXQFPEngX::TranslateAccelerator(LPMSG)
{
    // S_FALSE means the key was not used, so the container goes on to handle the message itself.
    // S_OK here would swallow its keystrokes.
    return S_FALSE;
}

HRESULT TXQFPEngX::OnFrameWindowActivate(BOOL)
{
    return S_OK;
}

HRESULT TXQFPEngX::OnDocWindowActivate(BOOL)
{
    return S_OK;
}

HRESULT TXQFPEngX::ResizeBorder(LPCRECT, IOleInPlaceUIWindow *, BOOL)
{
    return S_OK;
}

HRESULT TXQFPEngX::EnableModeless(BOOL)
{
    return S_OK;
}

// ---- IViewObject2 -----------------------------------------------------

// The engine paints its design-time picture stretched over the bounds.
HRESULT TXQFPEngX::Draw(DWORD drawAspect, LONG, void *, DVTARGETDEVICE *, HDC, HDC hdcDraw, LPCRECTL bounds,
                        LPCRECTL, BOOL(STDMETHODCALLTYPE *)(ULONG_PTR), ULONG_PTR)
{
    if (drawAspect != DVASPECT_CONTENT)
        return DV_E_DVASPECT;
    // Only these two arguments and the aspect are used. The target device, the metafile bounds and
    // the callback for breaking off a long drawing are ignored.
    if (!hdcDraw || !bounds)
        return E_INVALIDARG;
    // Drawing does not go through engine_call, so exceptions are stopped here; one must not cross
    // into the container. The container gets a plain E_FAIL.
    try {
        // Paint is given the edges, not a width and height: bounds of (10, 20) to (110, 70) are
        // passed as 10, 20, 110, 70.
        FEngineControl->Paint(hdcDraw, bounds->left, bounds->top, bounds->right, bounds->bottom);
    } catch (...) {
        return E_FAIL;
    }
    return S_OK;
}

HRESULT TXQFPEngX::GetColorSet(DWORD, LONG, void *, DVTARGETDEVICE *, HDC, LOGPALETTE **colorSet)
{
    if (!colorSet)
        return E_POINTER;
    *colorSet = nullptr;
    // S_FALSE with a null set says that the control has no palette wishes.
    return S_FALSE;
}

HRESULT TXQFPEngX::Freeze(DWORD, LONG, void *, DWORD *freeze)
{
    if (freeze)
        *freeze = 0;
    return E_NOTIMPL;
}

HRESULT TXQFPEngX::Unfreeze(DWORD)
{
    return E_NOTIMPL;
}

HRESULT TXQFPEngX::SetAdvise(DWORD aspects, DWORD flags, IAdviseSink *sink)
{
    // There is one sink for the view: a new call replaces the former one, and a null sink ends the
    // connection. Aspects and flags are kept only so that GetAdvise can return them.
    FViewAdviseSink = xq::ComPtr<IAdviseSink>(sink);
    FViewAdviseAspects = aspects;
    FViewAdviseFlags = flags;
    return S_OK;
}

HRESULT TXQFPEngX::GetAdvise(DWORD *aspects, DWORD *flags, IAdviseSink **sink)
{
    // Each pointer may be null when the caller does not want that value, so none of them leads to
    // E_POINTER.
    if (aspects)
        *aspects = FViewAdviseAspects;
    if (flags)
        *flags = FViewAdviseFlags;
    if (sink)
        *sink = xq::ComPtr<IAdviseSink>(FViewAdviseSink).detach();
    return S_OK;
}

HRESULT TXQFPEngX::GetExtent(DWORD drawAspect, LONG, DVTARGETDEVICE *, LPSIZEL size)
{
    // The IViewObject2 form passes to the IOleObject one, so both report the same size and refuse
    // the same aspects.
    return GetExtent(drawAspect, size);
}

// ---- IPersist, IPersistStreamInit, IPersistPropertyBag ----------------------

HRESULT TXQFPEngX::GetClassID(CLSID *clsid)
{
    if (!clsid)
        return E_POINTER;
    *clsid = CLSID_XQFPEngX;
    return S_OK;
}

HRESULT TXQFPEngX::IsDirty()
{
    // S_FALSE means unchanged since the last save, so a container has no reason to ask for one.
    return S_FALSE;
}

HRESULT TXQFPEngX::Load(LPSTREAM stream)
{
    // The stream is not read and its position does not move. That matches Save, which writes
    // nothing, and GetSizeMax, which reports 0 bytes; a change to one needs the others changed
    // too.
    return stream ? S_OK : E_POINTER;
}

HRESULT TXQFPEngX::Save(LPSTREAM stream, BOOL)
{
    return stream ? S_OK : E_POINTER;
}

HRESULT TXQFPEngX::GetSizeMax(ULARGE_INTEGER *size)
{
    if (!size)
        return E_POINTER;
    size->QuadPart = 0;
    return S_OK;
}

HRESULT TXQFPEngX::InitNew()
{
    return S_OK;
}

HRESULT TXQFPEngX::Load(IPropertyBag *bag, IErrorLog *)
{
    return bag ? S_OK : E_POINTER;
}

HRESULT TXQFPEngX::Save(IPropertyBag *bag, BOOL, BOOL)
{
    return bag ? S_OK : E_POINTER;
}

// ---- ISpecifyPropertyPages ----------------------------------------------

HRESULT TXQFPEngX::GetPages(CAUUID *pages)
{
    if (!pages)
        return E_POINTER;
    pages->cElems = 0;
    pages->pElems = nullptr;
    return S_OK;
}

// ---- IProvideClassInfo2 -------------------------------------------------

HRESULT TXQFPEngX::GetClassInfo(ITypeInfo **info)
{
    if (!info)
        return E_POINTER;
    *info = nullptr;
    HRESULT hr = xq::get_typeinfo(xq::TypeInfoId::XQFPEngX, info);
    // The caller releases the pointer it receives, so a reference is added for it, and only on
    // success, when there is an object to add it to.
    if (SUCCEEDED(hr))
        (*info)->AddRef();
    return hr;
}

HRESULT TXQFPEngX::GetGUID(DWORD guidKind, GUID *guid)
{
    if (!guid)
        return E_POINTER;
    // The default event interface is the only kind known. Containers use this id to find the
    // connection point for the control's events.
    if (guidKind != GUIDKIND_DEFAULT_SOURCE_DISP_IID) {
        *guid = GUID_NULL;
        return E_INVALIDARG;
    }
    *guid = DIID_IXQFPEngXEvents;
    return S_OK;
}

// ---- ISupportErrorInfo --------------------------------------------------

HRESULT TXQFPEngX::InterfaceSupportsErrorInfo(REFIID riid)
{
    // Only IXQFPEngX members leave error information behind, through engine_call. For the OLE
    // interfaces in this class the caller should rely on the HRESULT alone.
    return IsEqualIID(riid, IID_IXQFPEngX) ? S_OK : S_FALSE;
}
