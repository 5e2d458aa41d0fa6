// The registered control as a host and a container meet it through COM:
// creation, the interfaces it answers and refuses, class and error
// information, its view, the events connection point, names through
// IDispatch, the members that do nothing, and when the DLL may unload.
#include "ax_host.h"
#include "expected_interface.h"

#include "XQFPEngX.h"

#include <set>
#include <string>

namespace
{

using xq::ComPtr;
using xqtest::RecordingSink;

// Only the program identifier test goes through this name; the fixture creates its control
// straight from the CLSID.
const wchar_t PROG_ID[] = L"XQFPEngXControl.XQFPEngX";

// Narrows by casting each wide character to char, so only ASCII text comes through unchanged. That
// is enough for member names in traces and for the word "kept".
std::string narrow(const wchar_t *text)
{
    std::string s;
    // The pointer is tested before it is read, so a null text gives an empty string.
    for (; text && *text; ++text)
        s += char(*text);
    return s;
}

// Gives each test a fresh control made by COM from the registered class. Members are destroyed in
// reverse order of declaration: the control is released first, then the sinks go, then the
// registration, and the apartment last, so no COM object is released after its apartment has
// ended.
class control_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // A failed ASSERT here leaves SetUp at once and googletest then skips the test body, so
        // the bodies can use the control without checking it.
        ASSERT_HR(S_OK, apartment.result());
        ASSERT_HR(S_OK, registered.result());
        ASSERT_HR(S_OK, CoCreateInstance(CLSID_XQFPEngX, nullptr, CLSCTX_INPROC_SERVER, IID_IXQFPEngX,
                                         control.put_void()));
    }

    // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. A
    // refused interface therefore records a failure and still returns the pointer.
    template <typename I> ComPtr<I> query(REFIID iid)
    {
        ComPtr<I> result;
        EXPECT_HR(S_OK, control->QueryInterface(iid, result.put_void()));
        return result;
    }

    // The container is a temporary, released at the end of the statement; the point returned
    // carries its own reference. Callers that go on to use it assert that it is not null first.
    ComPtr<IConnectionPoint> events_point()
    {
        ComPtr<IConnectionPoint> point;
        EXPECT_HR(S_OK, query<IConnectionPointContainer>(IID_IConnectionPointContainer)
                            ->FindConnectionPoint(DIID_IXQFPEngXEvents, point.put()));
        return point;
    }

    xqtest::ComApartment apartment;
    xqtest::RegisteredControl registered;
    // The sinks outlive the control, which releases them when it goes.
    RecordingSink sink;
    RecordingSink dispatchOnly{RecordingSink::Answers::DispatchOnly};
    RecordingSink refusing{RecordingSink::Answers::Nothing};
    ComPtr<IXQFPEngX> control;
};

TEST_F(control_test, created_by_program_identifier)
{
    ComPtr<IXQFPEngX> byProgId;
    ASSERT_HR(S_OK, xqtest::create_by_prog_id(PROG_ID, IID_IXQFPEngX, byProgId.put_void()));
    // Detaching hands over the only reference, so the count from Release can be read. Zero shows
    // that this object is separate from the fixture's control, which is still alive here.
    EXPECT_EQ(byProgId.detach()->Release(), 0u);
}

TEST_F(control_test, last_release_returns_zero)
{
    // The detached pointer is empty afterwards, so the fixture's teardown does not release the
    // control a second time.
    EXPECT_EQ(control.detach()->Release(), 0u);
}

TEST_F(control_test, answers_the_interfaces_of_an_invisible_control)
{
    struct {
        const char *name;
        const IID *iid;
    } const cases[] = {
        {"IUnknown", &IID_IUnknown},
        {"IDispatch", &IID_IDispatch},
        {"IXQFPEngX", &IID_IXQFPEngX},
        {"IOleObject", &IID_IOleObject},
        {"IOleControl", &IID_IOleControl},
        {"IOleWindow", &IID_IOleWindow},
        {"IOleInPlaceObject", &IID_IOleInPlaceObject},
        {"IOleInPlaceActiveObject", &IID_IOleInPlaceActiveObject},
        {"IViewObject", &IID_IViewObject},
        {"IViewObject2", &IID_IViewObject2},
        {"IPersist", &IID_IPersist},
        {"IPersistStreamInit", &IID_IPersistStreamInit},
        {"IPersistPropertyBag", &IID_IPersistPropertyBag},
        {"ISpecifyPropertyPages", &IID_ISpecifyPropertyPages},
        {"IProvideClassInfo", &IID_IProvideClassInfo},
        {"IProvideClassInfo2", &IID_IProvideClassInfo2},
        {"ISupportErrorInfo", &IID_ISupportErrorInfo},
        {"IConnectionPointContainer", &IID_IConnectionPointContainer},
    };
    // COM identity rule: asking for IUnknown through any interface of an object must give the same
    // pointer. This one is the reference that each interface in the table is compared with.
    ComPtr<IUnknown> identity = query<IUnknown>(IID_IUnknown);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ComPtr<IUnknown> answered;
        ASSERT_HR(S_OK, control->QueryInterface(*c.iid, answered.put_void()));
        ASSERT_TRUE(answered);
        ComPtr<IUnknown> back;
        // Goes back from the answered interface, not from the control, so an interface served by a
        // separate object with its own IUnknown would be caught.
        ASSERT_HR(S_OK, answered->QueryInterface(IID_IUnknown, back.put_void()));
        EXPECT_EQ(back.get(), identity.get());
    }
}

TEST_F(control_test, refuses_object_safety_and_marshalling)
{
    // IObjectSafety {CB5BDC81-93C1-11CF-8F20-00805F2CD064}: the members write
    // files at host-given paths, so the control never claims to be safe
    // for scripting or initialisation.
    const IID objectSafety = {0xcb5bdc81, 0x93c1, 0x11cf, {0x8f, 0x20, 0x00, 0x80, 0x5f, 0x2c, 0xd0, 0x64}};
    struct {
        const char *name;
        const IID *iid;
    } const cases[] = {
        {"IObjectSafety", &objectSafety},
        {"IMarshal", &IID_IMarshal},
        {"IClassFactory", &IID_IClassFactory},
        {"IConnectionPoint", &IID_IConnectionPoint},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts as a non-null junk pointer, so the null check below passes only if the refusal
        // itself cleared it. A null start would prove nothing.
        void *answered = xqtest::poison<void>();
        EXPECT_HR(E_NOINTERFACE, control->QueryInterface(*c.iid, &answered));
        EXPECT_EQ(answered, nullptr);
    }
    EXPECT_HR(E_POINTER, control->QueryInterface(IID_IUnknown, nullptr));
}

TEST_F(control_test, class_information_gives_the_class_and_the_events_interface)
{
    ComPtr<IProvideClassInfo2> classInfo = query<IProvideClassInfo2>(IID_IProvideClassInfo2);
    // Preset to an unrelated identifier, so a call that returns S_OK without writing cannot pass
    // the comparison.
    GUID guid = IID_IUnknown;
    ASSERT_HR(S_OK, classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, &guid));
    EXPECT_TRUE(IsEqualGUID(guid, DIID_IXQFPEngXEvents));
    // GUIDKIND_DEFAULT_SOURCE_DISP_IID is 1, the one kind accepted here; 2 stands for an unknown
    // kind.
    EXPECT_HR(E_INVALIDARG, classInfo->GetGUID(2, &guid));
    EXPECT_HR(E_POINTER, classInfo->GetGUID(GUIDKIND_DEFAULT_SOURCE_DISP_IID, nullptr));

    ComPtr<ITypeInfo> info;
    ASSERT_HR(S_OK, classInfo->GetClassInfo(info.put()));
    TYPEATTR *attr = nullptr;
    ASSERT_HR(S_OK, info->GetTypeAttr(&attr));
    EXPECT_TRUE(IsEqualGUID(attr->guid, CLSID_XQFPEngX));
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    // The attributes belong to the type information and must be given back through the same object
    // while it is still held.
    info->ReleaseTypeAttr(attr);
}

TEST_F(control_test, error_information_is_supported_for_the_request_interface_only)
{
    ComPtr<ISupportErrorInfo> support = query<ISupportErrorInfo>(IID_ISupportErrorInfo);
    EXPECT_HR(S_OK, support->InterfaceSupportsErrorInfo(IID_IXQFPEngX));
    // S_FALSE is a success code, so the exact value has to be compared; a SUCCEEDED test would
    // read this "no" as a "yes".
    EXPECT_HR(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IDispatch));
    EXPECT_HR(S_FALSE, support->InterfaceSupportsErrorInfo(IID_IOleObject));
}

TEST_F(control_test, container_sees_an_invisible_control_of_this_class)
{
    ComPtr<IOleObject> ole = query<IOleObject>(IID_IOleObject);
    DWORD status = 0;
    ASSERT_HR(S_OK, ole->GetMiscStatus(DVASPECT_CONTENT, &status));
    // The value is the sum of OLEMISC flags: 0x20000 set client site first, 0x400 invisible at run
    // time, 0x100 activate when visible, 0x80 inside out, 0x10 cannot link inside, 0x1 recompose
    // on resize. Comparing the whole value also catches a flag that was added.
    EXPECT_EQ(status, 0x20591u);
    EXPECT_NE(status & OLEMISC_INVISIBLEATRUNTIME, 0u);
    CLSID clsid = GUID_NULL;
    ASSERT_HR(S_OK, ole->GetUserClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_XQFPEngX));
    // Cleared again so that the answer from IOleObject cannot pass for the one from
    // IPersistStreamInit.
    clsid = GUID_NULL;
    ASSERT_HR(S_OK, query<IPersistStreamInit>(IID_IPersistStreamInit)->GetClassID(&clsid));
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_XQFPEngX));

    // Begins with a count of 5 and a junk pointer, so both fields must be overwritten to describe
    // an empty page list.
    CAUUID pages = {5, xqtest::poison<GUID>()};
    ASSERT_HR(S_OK, query<ISpecifyPropertyPages>(IID_ISpecifyPropertyPages)->GetPages(&pages));
    EXPECT_EQ(pages.cElems, 0u);
    EXPECT_EQ(pages.pElems, nullptr);

    HWND window = xqtest::poison<HWND__>();
    // The control has no window, so the call must fail and still clear the handle.
    EXPECT_HR(E_FAIL, query<IOleInPlaceObject>(IID_IOleInPlaceObject)->GetWindow(&window));
    EXPECT_EQ(window, nullptr);
}

TEST_F(control_test, nothing_is_persisted)
{
    ComPtr<IPersistStreamInit> persist = query<IPersistStreamInit>(IID_IPersistStreamInit);
    EXPECT_HR(S_OK, persist->InitNew());
    EXPECT_HR(S_FALSE, persist->IsDirty());
    ULARGE_INTEGER size;
    // A non-zero start shows that the size of zero was really written.
    size.QuadPart = 12345;
    ASSERT_HR(S_OK, persist->GetSizeMax(&size));
    EXPECT_EQ(size.QuadPart, 0u);
    ComPtr<IPersistPropertyBag> bag = query<IPersistPropertyBag>(IID_IPersistPropertyBag);
    EXPECT_HR(S_OK, bag->InitNew());
    EXPECT_HR(E_POINTER, bag->Load(nullptr, nullptr));
}

// The view is the engine's painting: its design-time picture (the
// bitmap resource "TXQFPEng") stretched over the bounds.
TEST_F(control_test, view_draws_the_engine_picture)
{
    // The bitmap as the DLL holds it, at its own size.
    HBITMAP toolbox = LoadBitmapW(GetModuleHandleW(L"XQFPEngX.dll"), L"TXQFPEng");
    // GetModuleHandleW only finds a module that is already loaded, which holds here because the
    // fixture has created the control.
    ASSERT_NE(toolbox, nullptr);
    BITMAP info;
    ASSERT_NE(GetObjectW(toolbox, sizeof info, &info), 0);
    EXPECT_EQ(info.bmWidth, 16);
    EXPECT_EQ(info.bmHeight, 15);

    HDC screen = GetDC(nullptr);
    HDC expectedDc = CreateCompatibleDC(screen);
    HDC drawnDc = CreateCompatibleDC(screen);
    // Made from the screen DC on purpose: a new memory DC holds a 1 x 1 monochrome bitmap, and a
    // bitmap compatible with that would lose the colours.
    HBITMAP drawn = CreateCompatibleBitmap(screen, info.bmWidth, info.bmHeight);
    HGDIOBJ oldExpected = SelectObject(expectedDc, toolbox);
    HGDIOBJ oldDrawn = SelectObject(drawnDc, drawn);

    // The bounds equal the bitmap's own 16 x 15 size, so the stretch is one to one and the pixels
    // can be compared exactly, without scaling differences.
    RECTL bounds = {0, 0, info.bmWidth, info.bmHeight};
    ComPtr<IViewObject2> view = query<IViewObject2>(IID_IViewObject2);
    EXPECT_HR(S_OK, view->Draw(DVASPECT_CONTENT, -1, nullptr, nullptr, nullptr, drawnDc, &bounds, nullptr,
                               nullptr, 0));
    // Counts the mismatches among the 240 pixels, so a wrong picture gives one failure with a
    // number instead of one for each pixel.
    int differing = 0;
    for (int y = 0; y < info.bmHeight; ++y)
        for (int x = 0; x < info.bmWidth; ++x)
            differing += GetPixel(drawnDc, x, y) != GetPixel(expectedDc, x, y);
    EXPECT_EQ(differing, 0);
    EXPECT_HR(DV_E_DVASPECT, view->Draw(DVASPECT_ICON, -1, nullptr, nullptr, nullptr, drawnDc, &bounds,
                                        nullptr, nullptr, 0));

    // The old bitmaps go back first, because GDI does not delete a bitmap that is still selected
    // into a DC.
    SelectObject(drawnDc, oldDrawn);
    SelectObject(expectedDc, oldExpected);
    DeleteObject(drawn);
    DeleteObject(toolbox);
    DeleteDC(drawnDc);
    DeleteDC(expectedDc);
    ReleaseDC(nullptr, screen);
}

TEST_F(control_test, events_point_is_found_for_the_events_interface_only)
{
    ComPtr<IConnectionPointContainer> container =
        query<IConnectionPointContainer>(IID_IConnectionPointContainer);
    IConnectionPoint *other = xqtest::poison<IConnectionPoint>();
    EXPECT_HR(CONNECT_E_NOCONNECTION, container->FindConnectionPoint(IID_IPropertyNotifySink, &other));
    EXPECT_EQ(other, nullptr);

    ComPtr<IConnectionPoint> point = events_point();
    ASSERT_TRUE(point);
    IID iid = IID_IUnknown;
    ASSERT_HR(S_OK, point->GetConnectionInterface(&iid));
    EXPECT_TRUE(IsEqualIID(iid, DIID_IXQFPEngXEvents));
    ComPtr<IConnectionPointContainer> back;
    ASSERT_HR(S_OK, point->GetConnectionPointContainer(back.put()));
    // The way back from the point must lead to the very container it was found through.
    EXPECT_EQ(back.get(), container.get());

    ComPtr<IEnumConnectionPoints> points;
    ASSERT_HR(S_OK, container->EnumConnectionPoints(points.put()));
    IConnectionPoint *listed[2] = {};
    ULONG fetched = 7;
    // Two are asked for and one exists, so Next answers S_FALSE with a fetched count of 1. That
    // proves in one call that the events point is the only one listed.
    EXPECT_HR(S_FALSE, points->Next(2, listed, &fetched));
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(listed[0], point.get());
    // Next hands out a counted reference in a plain array, which nothing else would release.
    listed[0]->Release();
}

TEST_F(control_test, advise_and_unadvise_a_sink)
{
    ComPtr<IConnectionPoint> point = events_point();
    ASSERT_TRUE(point);
    DWORD cookie = 0;
    ASSERT_HR(S_OK, point->Advise(&sink, &cookie));
    EXPECT_NE(cookie, 0u);
    // The sink starts at a count of 1, as the final check shows, so anything above that means the
    // connection holds it. How many references it takes is left open.
    EXPECT_GT(sink.ref_count(), 1);

    ComPtr<IEnumConnections> connections;
    ASSERT_HR(S_OK, point->EnumConnections(connections.put()));
    CONNECTDATA data[2] = {};
    ULONG fetched = 7;
    EXPECT_HR(S_FALSE, connections->Next(2, data, &fetched));
    ASSERT_EQ(fetched, 1u);
    EXPECT_EQ(data[0].dwCookie, cookie);
    data[0].pUnk->Release();
    // The enumerator and the entry it returned must both be let go before the sink's count is
    // checked, or their references could hide a leak in Unadvise.
    connections.reset();

    // A cookie that was never given out is refused and leaves the real connection alone, as the
    // successful Unadvise after it shows. Using the same cookie twice fails as well.
    EXPECT_HR(CONNECT_E_NOCONNECTION, point->Unadvise(cookie + 1000));
    EXPECT_HR(S_OK, point->Unadvise(cookie));
    EXPECT_HR(CONNECT_E_NOCONNECTION, point->Unadvise(cookie));
    EXPECT_EQ(sink.ref_count(), 1);
}

TEST_F(control_test, a_sink_answering_only_idispatch_connects)
{
    ComPtr<IConnectionPoint> point = events_point();
    ASSERT_TRUE(point);
    DWORD cookie = 0;
    ASSERT_HR(S_OK, point->Advise(&dispatchOnly, &cookie));
    EXPECT_HR(S_OK, point->Unadvise(cookie));
    EXPECT_EQ(dispatchOnly.ref_count(), 1);
}

TEST_F(control_test, a_sink_without_idispatch_cannot_connect)
{
    ComPtr<IConnectionPoint> point = events_point();
    ASSERT_TRUE(point);
    // Non-zero at first, so the check for 0 shows that a refused Advise clears the cookie.
    DWORD cookie = 0xdeadbeef;
    EXPECT_HR(CONNECT_E_CANNOTCONNECT, point->Advise(&refusing, &cookie));
    EXPECT_EQ(cookie, 0u);
    // A count still at 1 means the failed attempt kept no reference to the sink.
    EXPECT_EQ(refusing.ref_count(), 1);
    EXPECT_HR(E_POINTER, point->Advise(nullptr, &cookie));
}

TEST_F(control_test, every_member_is_found_by_name)
{
    std::set<std::wstring> seen;
    for (const xqtest::ExpectedMember &member : xqtest::expected_interface_members()) {
        if (!seen.insert(member.name).second)
            continue; // the writer of a property shares its reader's name
        SCOPED_TRACE(narrow(member.name));
        LPOLESTR name = const_cast<LPOLESTR>(member.name);
        // An arbitrary value that also differs from DISPID_UNKNOWN, which is -1, so an identifier
        // left unwritten stands out.
        DISPID id = -12345;
        ASSERT_HR(S_OK, control->GetIDsOfNames(IID_NULL, &name, 1, LOCALE_USER_DEFAULT, &id));
        EXPECT_EQ(id, member.dispId);
    }
    LPOLESTR unknown = const_cast<LPOLESTR>(L"NoSuchMember");
    DISPID id = -12345;
    EXPECT_HR(DISP_E_UNKNOWNNAME, control->GetIDsOfNames(IID_NULL, &unknown, 1, LOCALE_USER_DEFAULT, &id));
    // The name is unknown here too, yet the interface error is returned: the reserved IID
    // argument, which must be IID_NULL, is judged before the name.
    EXPECT_HR(DISP_E_UNKNOWNINTERFACE,
              control->GetIDsOfNames(IID_IXQFPEngX, &unknown, 1, LOCALE_USER_DEFAULT, &id));
}

TEST_F(control_test, dispatch_type_information_is_the_request_interface)
{
    UINT count = 7;
    ASSERT_HR(S_OK, control->GetTypeInfoCount(&count));
    EXPECT_EQ(count, 1u);
    ComPtr<ITypeInfo> info;
    ASSERT_HR(S_OK, control->GetTypeInfo(0, LOCALE_USER_DEFAULT, info.put()));
    TYPEATTR *attr = nullptr;
    ASSERT_HR(S_OK, info->GetTypeAttr(&attr));
    EXPECT_TRUE(IsEqualGUID(attr->guid, IID_IXQFPEngX));
    info->ReleaseTypeAttr(attr);
    ITypeInfo *none = xqtest::poison<ITypeInfo>();
    // With a count of 1, index 0 is the only valid one, so 1 is the first index out of range.
    EXPECT_HR(DISP_E_BADINDEX, control->GetTypeInfo(1, LOCALE_USER_DEFAULT, &none));
    EXPECT_EQ(none, nullptr);
}

// GenRegTemplateAsStringFromFile and GenVerTemplateAsStringFromFile do
// nothing: S_OK, the result false, the host's ADest kept.
TEST_F(control_test, template_generation_from_files_does_nothing_through_the_vtable)
{
    using Member = HRESULT (STDMETHODCALLTYPE IXQFPEngX::*)(BSTR, LONG, BSTR *, VARIANT_BOOL *);
    struct {
        const char *name;
        Member member;
    } const cases[] = {{"GenRegTemplateAsStringFromFile", &IXQFPEngX::GenRegTemplateAsStringFromFile},
                       {"GenVerTemplateAsStringFromFile", &IXQFPEngX::GenVerTemplateAsStringFromFile}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        xq::Bstr file(L"C:\\images\\finger.bmp");
        BSTR dest = SysAllocString(L"kept");
        BSTR passed = dest;
        // Neither VARIANT_FALSE (0) nor VARIANT_TRUE (-1), so the false result must have been
        // written by the call.
        VARIANT_BOOL result = 0x1234;
        EXPECT_HR(S_OK, (control.get()->*c.member)(file.get(), 500, &dest, &result));
        EXPECT_EQ(result, VARIANT_FALSE);
        // Comparing the pointer as well as the text catches a string that was freed and replaced
        // by an equal copy.
        EXPECT_EQ(dest, passed);
        EXPECT_EQ(narrow(dest), "kept");
        SysFreeString(dest);
        EXPECT_HR(E_POINTER, (control.get()->*c.member)(file.get(), 500, &dest, nullptr));
    }
}

TEST_F(control_test, template_generation_from_files_does_nothing_through_idispatch)
{
    for (DISPID id : {205, 206}) {
        SCOPED_TRACE(id);
        xq::Bstr file(L"C:\\images\\finger.bmp");
        BSTR dest = SysAllocString(L"kept");
        BSTR passed = dest;
        // IDispatch takes arguments in reverse order: args[0] is the last parameter, ADest by
        // reference, then the 500, and args[2] is the file name. The Boolean result is not among
        // them; it comes back through the separate result variant.
        VARIANTARG args[3];
        V_VT(&args[0]) = VT_BSTR | VT_BYREF;
        V_BSTRREF(&args[0]) = &dest;
        V_VT(&args[1]) = VT_I4;
        V_I4(&args[1]) = 500;
        V_VT(&args[2]) = VT_BSTR;
        V_BSTR(&args[2]) = file.get();
        DISPPARAMS params = {args, nullptr, 3, 0};
        VARIANT result;
        // Preset as an integer, so both the type and the value must change. The VT_BOOL that
        // replaces it owns no memory and needs no clearing.
        V_VT(&result) = VT_I4;
        V_I4(&result) = 0x1234;
        EXCEPINFO exception = {};
        UINT argError = 0;
        ASSERT_HR(S_OK, control->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, &result,
                                        &exception, &argError));
        EXPECT_EQ(V_VT(&result), VT_BOOL);
        EXPECT_EQ(V_BOOL(&result), VARIANT_FALSE);
        EXPECT_EQ(dest, passed);
        EXPECT_EQ(narrow(dest), "kept");
        SysFreeString(dest);
    }
}

TEST_F(control_test, writers_of_read_only_properties_succeed_and_change_nothing)
{
    EXPECT_HR(S_OK, control->put_ImageWidth(123));
    EXPECT_HR(S_OK, control->put_ImageHeight(-1));
    EXPECT_HR(S_OK, control->put_EnrollIndex(7));
    EXPECT_HR(S_OK, control->put_SensorCount(0));
    EXPECT_HR(S_OK, control->put_TemplateLen(5));
    EXPECT_HR(S_OK, control->put_Active(VARIANT_TRUE));
    EXPECT_HR(S_OK, control->put_IsRegister(VARIANT_TRUE));
    EXPECT_HR(S_OK, control->put_EngineValid(VARIANT_FALSE));
    xq::Bstr text(L"text");
    EXPECT_HR(S_OK, control->put_SensorSN(text.get()));
    // A null BSTR counts as an empty string in COM, so it is accepted and not treated as a missing
    // pointer.
    EXPECT_HR(S_OK, control->put_FPEngineVersion(nullptr));

    // The same through IDispatch, as a script writes `o.ImageWidth = 123`.
    VARIANTARG value;
    V_VT(&value) = VT_I4;
    V_I4(&value) = 123;
    // A property put must pass its new value as a named argument with this identifier, hence one
    // argument in total and one named.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&value, &named, 1, 1};
    EXPECT_HR(S_OK, control->Invoke(52, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &params, nullptr,
                                    nullptr, nullptr));
}

TEST_F(control_test, members_refuse_a_missing_result_pointer)
{
    EXPECT_HR(E_POINTER, control->get_EnrollCount(nullptr));
    EXPECT_HR(E_POINTER, control->get_SensorSN(nullptr));
    EXPECT_HR(E_POINTER, control->GetTemplate(nullptr));
    EXPECT_HR(E_POINTER, control->InitEngine(nullptr));
    VARIANT_BOOL changed = VARIANT_FALSE;
    // Only the first pointer is missing; both later ones are valid, so the refusal can only be
    // about the first.
    EXPECT_HR(E_POINTER, control->VerFinger(nullptr, VARIANT(), VARIANT_TRUE, &changed, &changed));
    xq::Bstr text(L"x");
    EXPECT_HR(E_POINTER, control->ModifyTemplateStr(nullptr, VARIANT_TRUE));
    EXPECT_HR(E_POINTER, control->IsOneToOneTemplateStr(text.get(), nullptr));
}

TEST_F(control_test, dll_can_unload_only_without_objects_and_locks)
{
    const xqtest::ControlDll &dll = registered.dll();
    // The fixture's control is still alive and alone keeps the DLL in use until it is reset.
    EXPECT_HR(S_FALSE, dll.can_unload_now());
    control.reset();
    EXPECT_HR(S_OK, dll.can_unload_now());

    ComPtr<IClassFactory> factory;
    ASSERT_HR(S_OK, CoGetClassObject(CLSID_XQFPEngX, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                     factory.put_void()));
    EXPECT_HR(S_FALSE, dll.can_unload_now());
    ASSERT_HR(S_OK, factory->LockServer(TRUE));
    // The factory is gone after this, yet the DLL must stay loaded: the lock is counted for the
    // module, not for the factory object that took it.
    EXPECT_EQ(factory.detach()->Release(), 0u);
    EXPECT_HR(S_FALSE, dll.can_unload_now());
    ASSERT_HR(S_OK, CoGetClassObject(CLSID_XQFPEngX, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                                     factory.put_void()));
    // A second factory undoes the lock taken through the first. The DLL may unload only once this
    // factory is released as well.
    ASSERT_HR(S_OK, factory->LockServer(FALSE));
    factory.reset();
    EXPECT_HR(S_OK, dll.can_unload_now());
}

TEST_F(control_test, factory_refuses_aggregation)
{
    ComPtr<IClassFactory> factory;
    ASSERT_HR(S_OK, registered.dll().get_class_object(CLSID_XQFPEngX, IID_IClassFactory, factory.put_void()));
    ComPtr<IUnknown> outer = query<IUnknown>(IID_IUnknown);
    void *object = xqtest::poison<void>();
    // IUnknown is the interface an aggregating caller has to ask for, so the outer object is the
    // only reason left for the refusal.
    EXPECT_HR(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer.get(), IID_IUnknown, &object));
    EXPECT_EQ(object, nullptr);
    // The refusal above left this null, so it is set to junk again for the next check.
    object = xqtest::poison<void>();
    EXPECT_HR(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IMarshal, &object));
    EXPECT_EQ(object, nullptr);
    // Zero shows that neither failed creation left a reference on the factory.
    EXPECT_EQ(factory.detach()->Release(), 0u);
}

} // namespace
