// The type library stored in the DLL: the library, the control class,
// every member of IXQFPEngX in vtable order with its dispatch identifier,
// kind and parameters, and the events with their identifiers.
#include "ax_host.h"
#include "expected_interface.h"

#include "XQFPEngX.h"

#include <string>

namespace
{

using xq::ComPtr;
using xqtest::ExpectedMember;

// The standard OLE type library, stdole2.tlb.
const GUID STDOLE_LIBID = {0x00020430, 0, 0, {0xc0, 0, 0, 0, 0, 0, 0, 0x46}};

// Cuts each character to 8 bits, which is enough for the ASCII names in the library. A null
// pointer gives an empty string, which doc_string relies on when a type has no description.
std::string narrow(const wchar_t *text)
{
    std::string s;
    for (; text && *text; ++text)
        s += char(*text);
    return s;
}

// Spells a type the way the expected table does. Pointers are handled by recursion: VT_PTR to
// VT_VARIANT first yields "VARIANT" and then gets its star, giving "VARIANT*". The owner is needed
// because a user-defined type is stored as a reference that has meaning only within its own type
// info.
std::string type_name(ITypeInfo *owner, const TYPEDESC &type)
{
    switch (type.vt) {
    case VT_I4:
        return "long";
    case VT_BOOL:
        return "VARIANT_BOOL";
    case VT_BSTR:
        return "BSTR";
    case VT_VARIANT:
        return "VARIANT";
    case VT_LPSTR:
        return "LPSTR";
    case VT_HRESULT:
        return "HRESULT";
    case VT_VOID:
        return "void";
    case VT_PTR:
        return type_name(owner, *type.lptdesc) + "*";
    case VT_USERDEFINED: {
        ComPtr<ITypeInfo> ref;
        BSTR name = nullptr;
        // The second call runs only if the first one filled ref. A failure gives "?", which
        // matches no table entry, so the test reports a mismatch at that member and goes on.
        if (FAILED(owner->GetRefTypeInfo(type.hreftype, ref.put())) ||
            FAILED(ref->GetDocumentation(MEMBERID_NIL, &name, nullptr, nullptr, nullptr)))
            return "?";
        std::string result = narrow(name);
        SysFreeString(name);
        // Types of the standard OLE library are named as that library's.
        ComPtr<ITypeLib> library;
        UINT index = 0;
        TLIBATTR *attr = nullptr;
        // If the containing library cannot be read, the name stays without a prefix, and a
        // parameter expected as "stdole.OLE_HANDLE" then fails the comparison.
        if (SUCCEEDED(ref->GetContainingTypeLib(library.put(), &index)) &&
            SUCCEEDED(library->GetLibAttr(&attr))) {
            if (IsEqualGUID(attr->guid, STDOLE_LIBID))
                result = "stdole." + result;
            // The attributes belong to the library that handed them out and must go back to that
            // same object, after the last read of attr.
            library->ReleaseTLibAttr(attr);
        }
        return result;
    }
    default:
        // An unforeseen type appears with its number, so a failed comparison tells which one it
        // was.
        return "vt" + std::to_string(type.vt);
    }
}

// Builds "<flags> <type>". The flags are always tested in the same order, so equal parameters give
// equal texts: FOUT with FRETVAL on a pointer to VT_I4 reads "out,retval long*".
std::string param_text(ITypeInfo *owner, const ELEMDESC &param)
{
    USHORT flags = param.paramdesc.wParamFlags;
    std::string text;
    auto add = [&](const char *flag) { text += (text.empty() ? "" : ",") + std::string(flag); };
    if (flags & PARAMFLAG_FIN)
        add("in");
    if (flags & PARAMFLAG_FOUT)
        add("out");
    if (flags & PARAMFLAG_FRETVAL)
        add("retval");
    // Any further flag, such as optional, must not pass unnoticed. An optional input would read
    // "in,other long" and so differ from "in long" in the table.
    if (flags & ~(PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FRETVAL))
        add("other");
    return text + " " + type_name(owner, param.tdesc);
}

// Works for a function by its identifier and, with MEMBERID_NIL, for the type itself. The string
// returned is the caller's, so it is copied before being freed.
std::string member_name(ITypeInfo *info, MEMBERID id)
{
    BSTR name = nullptr;
    if (FAILED(info->GetDocumentation(id, &name, nullptr, nullptr, nullptr)))
        return "?";
    std::string result = narrow(name);
    SysFreeString(name);
    return result;
}

std::string doc_string(ITypeInfo *info)
{
    BSTR doc = nullptr;
    // The result needs no check: doc stays null on failure, narrow turns that into an empty
    // string, and SysFreeString accepts null.
    info->GetDocumentation(MEMBERID_NIL, nullptr, &doc, nullptr, nullptr);
    std::string result = narrow(doc);
    SysFreeString(doc);
    return result;
}

// Checks functions [first, first + expected.size()) of info against the
// table; with vtable true also that each sits in its own vtable slot.
void expect_members(ITypeInfo *info, UINT first, const std::vector<ExpectedMember> &expected, bool vtable)
{
    // Walks the expected table and not the type info, so surplus functions go unseen here. Callers
    // compare cFuncs with the table's size first.
    for (size_t i = 0; i < expected.size(); ++i) {
        const ExpectedMember &want = expected[i];
        SCOPED_TRACE(narrow(want.name) + " (entry " + std::to_string(i) + ")");
        FUNCDESC *func = nullptr;
        // A failed ASSERT leaves this function only, not the calling test; it also requires the
        // function to return void. The EXPECT checks below let the loop continue, so one run shows
        // all the differing members.
        ASSERT_HR(S_OK, info->GetFuncDesc(UINT(first + i), &func));
        EXPECT_EQ(member_name(info, func->memid), narrow(want.name));
        EXPECT_EQ(func->memid, want.dispId);
        EXPECT_EQ(func->invkind, want.kind);
        // Zero means that no member is hidden, restricted or otherwise marked.
        EXPECT_EQ(func->wFuncFlags, 0);
        if (vtable) {
            // Seven slots come before the first member: three of IUnknown and four of IDispatch.
            // oVft counts bytes, so entry 2 is slot 9, at offset 72 in a 64-bit build and 36 in a
            // 32-bit one.
            EXPECT_EQ(func->oVft, SHORT((7 + i) * sizeof(void *)));
        }
        EXPECT_EQ(type_name(info, func->elemdescFunc.tdesc), want.result);
        std::vector<std::string> params;
        for (SHORT p = 0; p < func->cParams; ++p)
            params.push_back(param_text(info, func->lprgelemdescParam[p]));
        EXPECT_EQ(params, want.params);
        info->ReleaseFuncDesc(func);
    }
}

// The order of the members matters. They are destroyed in reverse, so the library is released
// before the DLL holder and the apartment go.
class typelib_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        ASSERT_TRUE(dll.loaded());
        // REGKIND_NONE reads the library out of the DLL without touching the registry, so the test
        // neither needs nor leaves a registration.
        ASSERT_HR(S_OK, LoadTypeLibEx(dll.path().c_str(), REGKIND_NONE, library.put()));
    }

    ComPtr<ITypeInfo> type(REFGUID guid)
    {
        ComPtr<ITypeInfo> info;
        // This has to be EXPECT, as ASSERT cannot be used in a function that returns a value. On
        // failure info comes back empty, which is why callers assert it before use.
        EXPECT_HR(S_OK, library->GetTypeInfoOfGuid(guid, info.put()));
        return info;
    }

    xqtest::ComApartment apartment;
    xqtest::ControlDll dll;
    ComPtr<ITypeLib> library;
};

TEST_F(typelib_test, library_is_a_version_4_0_control_library)
{
    TLIBATTR *attr = nullptr;
    ASSERT_HR(S_OK, library->GetLibAttr(&attr));
    EXPECT_TRUE(IsEqualGUID(attr->guid, LIBID_XQFPEngXControl));
    EXPECT_EQ(attr->wMajorVerNum, 4);
    EXPECT_EQ(attr->wMinorVerNum, 0);
    // The loader adds LIBFLAG_FHASDISKIMAGE.
    EXPECT_EQ(attr->wLibFlags & ~LIBFLAG_FHASDISKIMAGE, LIBFLAG_FCONTROL);
    library->ReleaseTLibAttr(attr);
    BSTR name = nullptr;
    // The index -1 asks for the name of the library itself instead of one of its types.
    ASSERT_HR(S_OK, library->GetDocumentation(-1, &name, nullptr, nullptr, nullptr));
    EXPECT_EQ(narrow(name), "XQFPEngXControl");
    SysFreeString(name);
    // The control class, the request interface and the events. A dual interface counts once,
    // although it has both a dispatch and a vtable side.
    EXPECT_EQ(library->GetTypeInfoCount(), 3u);
}

TEST_F(typelib_test, control_class_is_creatable_with_default_interface_and_source)
{
    ComPtr<ITypeInfo> info = type(CLSID_XQFPEngX);
    ASSERT_TRUE(info);
    EXPECT_EQ(doc_string(info.get()), "XQFPEngX Control");
    EXPECT_EQ(member_name(info.get(), MEMBERID_NIL), "XQFPEngX");
    TYPEATTR *attr = nullptr;
    ASSERT_HR(S_OK, info->GetTypeAttr(&attr));
    EXPECT_EQ(attr->typekind, TKIND_COCLASS);
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FCANCREATE | TYPEFLAG_FCONTROL);
    // Fatal on purpose, since the loop below reads exactly two implemented types.
    ASSERT_EQ(attr->cImplTypes, 2);
    info->ReleaseTypeAttr(attr);

    struct {
        const GUID *iid;
        INT flags;
    } const expected[] = {{&IID_IXQFPEngX, IMPLTYPEFLAG_FDEFAULT},
                          {&DIID_IXQFPEngXEvents, IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE}};
    // The position is checked too: the default request interface comes first, then the default
    // event source, which hosts look up to connect their sinks.
    for (UINT i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        INT flags = -1;
        ASSERT_HR(S_OK, info->GetImplTypeFlags(i, &flags));
        EXPECT_EQ(flags, expected[i].flags);
        HREFTYPE ref = 0;
        ComPtr<ITypeInfo> implemented;
        // The reference is valid only for the type info that gave it, so the same info must
        // resolve it in the next call.
        ASSERT_HR(S_OK, info->GetRefTypeOfImplType(i, &ref));
        ASSERT_HR(S_OK, info->GetRefTypeInfo(ref, implemented.put()));
        TYPEATTR *implAttr = nullptr;
        ASSERT_HR(S_OK, implemented->GetTypeAttr(&implAttr));
        EXPECT_TRUE(IsEqualGUID(implAttr->guid, *expected[i].iid));
        implemented->ReleaseTypeAttr(implAttr);
    }
}

TEST_F(typelib_test, request_interface_is_dual_ole_automation_and_dispatchable)
{
    ComPtr<ITypeInfo> dispatch = type(IID_IXQFPEngX);
    ASSERT_TRUE(dispatch);
    EXPECT_EQ(doc_string(dispatch.get()), "Dispatch interface for XQFPEngX Control");
    TYPEATTR *attr = nullptr;
    ASSERT_HR(S_OK, dispatch->GetTypeAttr(&attr));
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    // Only these two flags are compared and others may be present, while the vtable side below has
    // to match its flags exactly.
    EXPECT_EQ(attr->wTypeFlags & (TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE),
              TYPEFLAG_FDUAL | TYPEFLAG_FDISPATCHABLE);
    dispatch->ReleaseTypeAttr(attr);

    // The interface itself, behind its dispatch side.
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> vtable;
    // For a dual interface the index -1 leads from the dispatch side to the vtable side of the
    // same interface.
    ASSERT_HR(S_OK, dispatch->GetRefTypeOfImplType(-1, &ref));
    ASSERT_HR(S_OK, dispatch->GetRefTypeInfo(ref, vtable.put()));
    ASSERT_HR(S_OK, vtable->GetTypeAttr(&attr));
    EXPECT_EQ(attr->typekind, TKIND_INTERFACE);
    EXPECT_EQ(attr->wTypeFlags, TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE);
    vtable->ReleaseTypeAttr(attr);
}

TEST_F(typelib_test, request_interface_has_every_member_in_vtable_order)
{
    ComPtr<ITypeInfo> dispatch = type(IID_IXQFPEngX);
    ASSERT_TRUE(dispatch);
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> vtable;
    // The members are read from the vtable side because the HRESULT results and the [out, retval]
    // parameters are visible there. The dispatch side shows the return value as the result and
    // would not match the table.
    ASSERT_HR(S_OK, dispatch->GetRefTypeOfImplType(-1, &ref));
    ASSERT_HR(S_OK, dispatch->GetRefTypeInfo(ref, vtable.put()));
    TYPEATTR *attr = nullptr;
    ASSERT_HR(S_OK, vtable->GetTypeAttr(&attr));
    const auto &expected = xqtest::expected_interface_members();
    // Catches members missing from the table, which expect_members alone would not notice. The
    // count covers the interface's own functions without the seven inherited ones, hence first is
    // 0 below.
    EXPECT_EQ(size_t(attr->cFuncs), expected.size());
    vtable->ReleaseTypeAttr(attr);
    expect_members(vtable.get(), 0, expected, true);
}

TEST_F(typelib_test, events_interface_has_the_eight_events)
{
    ComPtr<ITypeInfo> events = type(DIID_IXQFPEngXEvents);
    ASSERT_TRUE(events);
    EXPECT_EQ(doc_string(events.get()), "Events interface for XQFPEngX Control");
    TYPEATTR *attr = nullptr;
    ASSERT_HR(S_OK, events->GetTypeAttr(&attr));
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    const auto &expected = xqtest::expected_event_members();
    EXPECT_EQ(size_t(attr->cFuncs), expected.size());
    events->ReleaseTypeAttr(attr);
    // No slots are compared, as a pure dispatch interface is called through Invoke and its
    // functions have no vtable position of their own.
    expect_members(events.get(), 0, expected, false);
}

} // namespace
