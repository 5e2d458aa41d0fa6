// The control's events connection point: the sinks a host connects for
// IXQFPEngXEvents, and the dispatch identifiers of the eight events.
#ifndef XQ_ACTIVEX_EVENTS_H
#define XQ_ACTIVEX_EVENTS_H

#include <windows.h>
#include <ocidl.h>

#include "com_ptr.h"

#include <vector>

namespace xq
{

// Dispatch identifiers of IXQFPEngXEvents.
enum EventDispId : DISPID {
    DISPID_ON_FINGER_TOUCHING = 1,
    DISPID_ON_CAPTURE_TO_FILE = 2,
    DISPID_ON_FINGER_LEAVING = 3,
    DISPID_ON_FEATURE_INFO = 5,
    DISPID_ON_IMAGE_RECEIVED = 8,
    DISPID_ON_ENROLL = 9,
    DISPID_ON_CAPTURE = 10,
    DISPID_ON_ENROLL_TO_FILE = 11,
};

// The one connection point of the control, part of the control object:
// its references are the control's (AddRef and Release forward to the
// container), its QueryInterface is its own. Advise accepts a sink that
// answers IXQFPEngXEvents or else IDispatch; cookies are never reused.
class EventConnectionPoint final : public IConnectionPoint
{
  public:
    explicit EventConnectionPoint(IConnectionPointContainer *container) : FContainer(container) {}
    EventConnectionPoint(const EventConnectionPoint &) = delete;
    EventConnectionPoint &operator=(const EventConnectionPoint &) = delete;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    HRESULT STDMETHODCALLTYPE GetConnectionInterface(IID *iid) override;
    HRESULT STDMETHODCALLTYPE GetConnectionPointContainer(IConnectionPointContainer **container) override;
    HRESULT STDMETHODCALLTYPE Advise(IUnknown *sink, DWORD *cookie) override;
    HRESULT STDMETHODCALLTYPE Unadvise(DWORD cookie) override;
    HRESULT STDMETHODCALLTYPE EnumConnections(IEnumConnections **connections) override;

    // The connected sinks, each with a reference of the caller's, so that
    // firing is safe against a sink that disconnects (or connects another)
    // from inside its handler. Throws std::bad_alloc.
    std::vector<ComPtr<IDispatch>> sinks() const;

    // Raises one event on every connected sink: DISPATCH_METHOD, the
    // arguments in reverse order as IDispatch::Invoke takes them. The
    // sinks' results are not looked at.
    void fire(DISPID event, VARIANTARG *reversedArgs, UINT count) const noexcept;

  private:
    struct Connection {
        DWORD cookie;
        ComPtr<IDispatch> sink;
    };

    IConnectionPointContainer *FContainer;
    std::vector<Connection> FConnections;
    DWORD FNextCookie = 1;
};

// An IEnumConnectionPoints over the container's one point.
HRESULT create_connection_point_enumerator(IConnectionPoint *point, IEnumConnectionPoints **enumerator);

} // namespace xq

#endif
