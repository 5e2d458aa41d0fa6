// The events connection point with its enumerators, the control's event
// helpers, and the engine's events hooked to them.
#include "events.h"

#include "control.h"
#include "engine_value_variant.h"
#include "module.h"
#include "module_object.h"
#include "variant_util.h"
#include "xqfpeng.h"

#include <new>

namespace xq
{
namespace
{

// IEnumConnections over a snapshot of the connections taken when it was
// made: each entry holds a reference to its sink.
class ConnectionEnumerator final : public ModuleObject<IEnumConnections, IID_IEnumConnections>
{
  public:
    // The pointers in the incoming vector are borrowed; the references are taken here, one for
    // each entry. Clone relies on this: it passes a plain copy of the list, and if that copy
    // throws, no reference has been taken yet. The position must not exceed the number of entries,
    // or Skip would compute a wrong remainder.
    explicit ConnectionEnumerator(std::vector<CONNECTDATA> connections, size_t position = 0)
        : FConnections(std::move(connections)), FPosition(position)
    {
        for (CONNECTDATA &c : FConnections)
            c.pUnk->AddRef();
    }
    ~ConnectionEnumerator() override
    {
        for (CONNECTDATA &c : FConnections)
            c.pUnk->Release();
    }

    HRESULT STDMETHODCALLTYPE Next(ULONG count, CONNECTDATA *out, ULONG *fetched) override
    {
        // A caller asking for more than one entry must be able to learn how many arrived, so
        // fetched may be null only for a count of 0 or 1.
        if (!out || (count > 1 && !fetched))
            return E_POINTER;
        ULONG n = 0;
        while (n < count && FPosition < FConnections.size()) {
            out[n] = FConnections[FPosition++];
            // The caller gets its own reference with each entry and has to release it; the
            // enumerator keeps the one from its constructor.
            out[n].pUnk->AddRef();
            ++n;
        }
        if (fetched)
            *fetched = n;
        // With 3 entries and the position at 2, a request for 2 delivers 1, sets fetched to 1 and
        // returns S_FALSE.
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override
    {
        size_t left = FConnections.size() - FPosition;
        // Clamping keeps the position at or below the size, so the unsigned subtraction above
        // cannot wrap. With 1 entry left, Skip(2) moves to the end and returns S_FALSE.
        FPosition += std::min<size_t>(count, left);
        return count <= left ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        FPosition = 0;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumConnections **clone) override
    {
        if (!clone)
            return E_POINTER;
        *clone = nullptr;
        try {
            *clone = new ConnectionEnumerator(FConnections, FPosition);
        } catch (...) {
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

  private:
    std::vector<CONNECTDATA> FConnections;
    size_t FPosition;
};

// IEnumConnectionPoints over the one point of the control; the point
// keeps the control alive for as long as the enumerator lives.
class ConnectionPointEnumerator final : public ModuleObject<IEnumConnectionPoints, IID_IEnumConnectionPoints>
{
  public:
    // FDone is the whole position: false before the point has been handed out or skipped, true
    // after. Clone passes it on, so a copy continues from the same place.
    ConnectionPointEnumerator(IConnectionPoint *point, bool done) : FPoint(point), FDone(done) {}

    HRESULT STDMETHODCALLTYPE Next(ULONG count, IConnectionPoint **out, ULONG *fetched) override
    {
        if (!out || (count > 1 && !fetched))
            return E_POINTER;
        ULONG n = 0;
        // At most one pointer is written, whatever the count. A fresh enumerator asked for 2
        // delivers 1 and returns S_FALSE; asked again, it delivers 0.
        if (count > 0 && !FDone) {
            out[0] = FPoint.get();
            out[0]->AddRef();
            FDone = true;
            n = 1;
        }
        if (fetched)
            *fetched = n;
        return n == count ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG count) override
    {
        if (count == 0)
            return S_OK;
        // The old state decides the result, the new one is done in either case. From the start
        // Skip(1) gives S_OK and Skip(2) gives S_FALSE, and both leave nothing to fetch.
        bool wasDone = FDone;
        FDone = true;
        return (!wasDone && count == 1) ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Reset() override
    {
        FDone = false;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE Clone(IEnumConnectionPoints **clone) override
    {
        if (!clone)
            return E_POINTER;
        *clone = new (std::nothrow) ConnectionPointEnumerator(FPoint.get(), FDone);
        return *clone ? S_OK : E_OUTOFMEMORY;
    }

  private:
    ComPtr<IConnectionPoint> FPoint;
    bool FDone;
};

// The strings an event sink may have left in the exception record.
void clear_exception(EXCEPINFO &exception)
{
    // SysFreeString accepts null, so strings the sink did not set need no test. This depends on
    // the record having been zeroed before the call.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
}

} // namespace

HRESULT create_connection_point_enumerator(IConnectionPoint *point, IEnumConnectionPoints **enumerator)
{
    if (!enumerator)
        return E_POINTER;
    *enumerator = new (std::nothrow) ConnectionPointEnumerator(point, false);
    return *enumerator ? S_OK : E_OUTOFMEMORY;
}

HRESULT EventConnectionPoint::QueryInterface(REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    // Only these two interfaces are answered. The control's other interfaces are reached through
    // GetConnectionPointContainer, not by querying the point.
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IConnectionPoint)) {
        AddRef();
        *object = static_cast<IConnectionPoint *>(this);
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG EventConnectionPoint::AddRef()
{
    return FContainer->AddRef();
}

ULONG EventConnectionPoint::Release()
{
    return FContainer->Release();
}

HRESULT EventConnectionPoint::GetConnectionInterface(IID *iid)
{
    if (!iid)
        return E_POINTER;
    *iid = DIID_IXQFPEngXEvents;
    return S_OK;
}

HRESULT EventConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer **container)
{
    if (!container)
        return E_POINTER;
    FContainer->AddRef();
    *container = FContainer;
    return S_OK;
}

HRESULT EventConnectionPoint::Advise(IUnknown *sink, DWORD *cookie)
{
    if (!cookie)
        return E_POINTER;
    *cookie = 0;
    if (!sink)
        return E_POINTER;
    ComPtr<IDispatch> dispatch;
    // The second query runs only if the first one fails. Either way the pointer is used as an
    // IDispatch, which is what fire calls.
    if (FAILED(sink->QueryInterface(DIID_IXQFPEngXEvents, dispatch.put_void())) &&
        FAILED(sink->QueryInterface(IID_IDispatch, dispatch.put_void())))
        return CONNECT_E_CANNOTCONNECT;
    // A sink may report success and still hand back null. Such a sink is refused here because fire
    // calls Invoke on each stored pointer without testing it.
    if (!dispatch)
        return CONNECT_E_CANNOTCONNECT;
    try {
        // The counter advances only after the entry is in the list, so a failed allocation uses up
        // no cookie. Cookies start at 1, which leaves the 0 written to the output above to mean
        // that there is no connection.
        FConnections.push_back({FNextCookie, std::move(dispatch)});
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    *cookie = FNextCookie++;
    return S_OK;
}

HRESULT EventConnectionPoint::Unadvise(DWORD cookie)
{
    for (auto it = FConnections.begin(); it != FConnections.end(); ++it) {
        if (it->cookie == cookie) {
            // Released after the entry has left the list: a sink's last
            // Release may call back into this point.
            ComPtr<IDispatch> sink = std::move(it->sink);
            FConnections.erase(it);
            // Returning at once matters: the erase has invalidated the iterator, so the loop must
            // not go on. The local sink gives up its reference on the way out.
            return S_OK;
        }
    }
    return CONNECT_E_NOCONNECTION;
}

HRESULT EventConnectionPoint::EnumConnections(IEnumConnections **connections)
{
    if (!connections)
        return E_POINTER;
    *connections = nullptr;
    try {
        // The entries borrow their pointers from FConnections, which still holds the references.
        // The enumerator's constructor adds its own, so nothing has to be released here if an
        // allocation throws. Later Advise or Unadvise calls do not change what the enumerator
        // returns.
        std::vector<CONNECTDATA> snapshot;
        snapshot.reserve(FConnections.size());
        for (const Connection &c : FConnections)
            snapshot.push_back({c.sink.get(), c.cookie});
        *connections = new ConnectionEnumerator(std::move(snapshot));
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

std::vector<ComPtr<IDispatch>> EventConnectionPoint::sinks() const
{
    std::vector<ComPtr<IDispatch>> result;
    result.reserve(FConnections.size());
    for (const Connection &c : FConnections)
        result.push_back(c.sink);
    return result;
}

void EventConnectionPoint::fire(DISPID event, VARIANTARG *reversedArgs, UINT count) const noexcept
{
    // The round is fixed before the first call. A sink that an earlier handler disconnects still
    // receives this event, and one connected by a handler first hears the next event.
    std::vector<ComPtr<IDispatch>> targets;
    try {
        targets = sinks();
    } catch (...) {
        return; // out of memory: the event is dropped
    }
    for (const ComPtr<IDispatch> &sink : targets) {
        // The parameter block is rebuilt for each sink, but the argument array is shared. What one
        // sink writes through a by-reference argument is therefore seen by the sinks after it. The
        // caller keeps ownership of the arguments and frees them after fire returns.
        DISPPARAMS params = {reversedArgs, nullptr, count, 0};
        // Zeroed for each sink, so that clear_exception frees only what this sink left and never a
        // string already freed for the previous one.
        EXCEPINFO exception = {};
        UINT argError = 0;
        sink->Invoke(event, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, &exception,
                     &argError);
        clear_exception(exception);
    }
}

} // namespace xq

namespace
{

VARIANTARG bool_arg(bool value)
{
    VARIANTARG arg;
    VariantInit(&arg);
    V_VT(&arg) = VT_BOOL;
    // Automation's true is -1, not 1, so the C++ bool is mapped explicitly instead of being cast.
    V_BOOL(&arg) = value ? VARIANT_TRUE : VARIANT_FALSE;
    return arg;
}

} // namespace

void TXQFPEngX::fire_finger_touching() noexcept
{
    FEventPoint.fire(xq::DISPID_ON_FINGER_TOUCHING, nullptr, 0);
}

void TXQFPEngX::fire_finger_leaving() noexcept
{
    FEventPoint.fire(xq::DISPID_ON_FINGER_LEAVING, nullptr, 0);
}

void TXQFPEngX::fire_feature_info(long AQuality) noexcept
{
    VARIANTARG arg;
    VariantInit(&arg);
    V_VT(&arg) = VT_I4;
    V_I4(&arg) = AQuality;
    FEventPoint.fire(xq::DISPID_ON_FEATURE_INFO, &arg, 1);
}

// AImageValid must stay valid until this returns, since the sinks get its address. With several
// sinks the last one to write decides the value. The argument owns nothing, so it is not cleared.
void TXQFPEngX::fire_image_received(VARIANT_BOOL *AImageValid) noexcept
{
    VARIANTARG arg;
    VariantInit(&arg);
    V_VT(&arg) = VT_BOOL | VT_BYREF;
    V_BOOLREF(&arg) = AImageValid;
    FEventPoint.fire(xq::DISPID_ON_IMAGE_RECEIVED, &arg, 1);
}

// Takes over ATemplate: the array inside it is freed here after the last sink has returned, so the
// caller must not clear its own copy of the VARIANT.
void TXQFPEngX::fire_enroll(bool ActionResult, VARIANT ATemplate) noexcept
{
    // Arguments run last to first, so the template is at index 0 and ActionResult at index 1.
    // Swapping them would hand each sink the template as its first parameter.
    VARIANTARG args[2] = {ATemplate, bool_arg(ActionResult)};
    FEventPoint.fire(xq::DISPID_ON_ENROLL, args, 2);
    VariantClear(&args[0]);
}

// Follows the same rules as fire_enroll: reversed arguments, and ownership of ATemplate passes to
// this method.
void TXQFPEngX::fire_capture(bool ActionResult, VARIANT ATemplate) noexcept
{
    VARIANTARG args[2] = {ATemplate, bool_arg(ActionResult)};
    FEventPoint.fire(xq::DISPID_ON_CAPTURE, args, 2);
    // Only the template can own memory; the Boolean at index 1 needs no clearing.
    VariantClear(&args[0]);
}

void TXQFPEngX::fire_capture_to_file(bool ActionResult) noexcept
{
    VARIANTARG arg = bool_arg(ActionResult);
    FEventPoint.fire(xq::DISPID_ON_CAPTURE_TO_FILE, &arg, 1);
}

void TXQFPEngX::fire_enroll_to_file(bool ActionResult) noexcept
{
    VARIANTARG arg = bool_arg(ActionResult);
    FEventPoint.fire(xq::DISPID_ON_ENROLL_TO_FILE, &arg, 1);
}

namespace
{

// The engine's template as the VARIANT an event passes by value. Out of
// memory, the event still goes out, with an empty template.
VARIANT template_arg(const xq::EngineValue &aTemplate) noexcept
{
    VARIANT value;
    try {
        xq::engine_value_to_variant(aTemplate, &value);
    } catch (...) {
        // Whatever the failed conversion left behind, the caller gets an initialized VARIANT that
        // can be passed to sinks and cleared afterwards.
        VariantInit(&value);
    }
    return value;
}

} // namespace

// The engine raises its events on the host thread, from its message
// handlers; the sender argument is not passed on. The handlers capture
// only the control, which unhooks them before it goes.
void TXQFPEngX::hook_engine_events()
{
    TXQFPEng &e = engine();
    e.FOnFingerTouching = [this](TXQFPEng *) { fire_finger_touching(); };
    e.FOnFingerLeaving = [this](TXQFPEng *) { fire_finger_leaving(); };
    e.FOnFeatureInfo = [this](TXQFPEng *, int32_t aQuality) { fire_feature_info(aQuality); };
    // The sinks write through a reference to this flag, which then becomes
    // the engine's own variable: what the host stores is what the engine
    // reads.
    e.FOnImageReceived = [this](TXQFPEng *, bool &aImageValid) {
        // The engine's bool and the automation Boolean differ in size and in their value for true,
        // so sinks cannot be given the address of aImageValid itself. If the engine passes true
        // and a sink stores VARIANT_FALSE, the engine finds false after the handler returns. With
        // no sink connected nothing writes to the local flag.
        VARIANT_BOOL imageValid = xq::to_variant_bool(aImageValid);
        fire_image_received(&imageValid);
        aImageValid = xq::from_variant_bool(imageValid);
    };
    e.FOnEnroll = [this](TXQFPEng *, bool actionResult, const xq::EngineValue &aTemplate) {
        // template_arg makes a separate copy for the event and fire_enroll frees it, so the
        // engine's own value is left untouched by the sinks.
        fire_enroll(actionResult, template_arg(aTemplate));
    };
    e.FOnCapture = [this](TXQFPEng *, bool actionResult, const xq::EngineValue &aTemplate) {
        fire_capture(actionResult, template_arg(aTemplate));
    };
    e.FOnEnrollToFile = [this](TXQFPEng *, bool actionResult) { fire_enroll_to_file(actionResult); };
    e.FOnCaptureToFile = [this](TXQFPEng *, bool actionResult) { fire_capture_to_file(actionResult); };
}

// Must clear every handler that hook_engine_events sets, because each one holds a bare pointer to
// this control. A handler added there needs its line here too.
void TXQFPEngX::unhook_engine_events() noexcept
{
    TXQFPEng &e = engine();
    e.FOnFingerTouching = nullptr;
    e.FOnFingerLeaving = nullptr;
    e.FOnFeatureInfo = nullptr;
    e.FOnImageReceived = nullptr;
    e.FOnEnroll = nullptr;
    e.FOnCapture = nullptr;
    e.FOnEnrollToFile = nullptr;
    e.FOnCaptureToFile = nullptr;
}

HRESULT TXQFPEngX::EnumConnectionPoints(IEnumConnectionPoints **points)
{
    return xq::create_connection_point_enumerator(&FEventPoint, points);
}

HRESULT TXQFPEngX::FindConnectionPoint(REFIID riid, IConnectionPoint **point)
{
    if (!point)
        return E_POINTER;
    // Only the events interface itself is matched. A host asking for IID_IDispatch gets
    // CONNECT_E_NOCONNECTION, although Advise accepts sinks that answer only IDispatch.
    if (!IsEqualIID(riid, DIID_IXQFPEngXEvents)) {
        *point = nullptr;
        return CONNECT_E_NOCONNECTION;
    }
    // The reference is counted on the control, so a host that holds just this point keeps the
    // whole control alive until it releases it.
    FEventPoint.AddRef();
    *point = &FEventPoint;
    return S_OK;
}
