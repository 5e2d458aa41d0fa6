// The control's test host.
#include "ax_host.h"

#include <iomanip>

#include "XQFPEngX.h"

namespace xqtest
{

// Implements a small COM host in ordinary calls. ControlDll loads the DLL and looks up an entry
// point by name at each call, and RegisteredControl builds on it to keep the control registered
// for as long as it lives. RecordingSink stands at the other end: the control calls its Invoke,
// which copies the arguments for the test to inspect and may answer or run an action.
std::ostream &operator<<(std::ostream &out, Hr hr)
{
    // The width holds for one output only, but std::hex stays on the stream, so std::dec puts it
    // back for whatever the test prints next.
    return out << "0x" << std::hex << std::setw(8) << std::setfill('0') << unsigned(hr.value) << std::dec;
}

ComApartment::ComApartment() : FResult(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {}

ComApartment::~ComApartment()
{
    // S_FALSE, for a thread already initialised, is a success that must be balanced as well. A
    // failure, such as a thread in another apartment model, must not be.
    if (SUCCEEDED(FResult))
        CoUninitialize();
}

ControlDll::ControlDll() : FModule(LoadLibraryW(L"XQFPEngX.dll")) {}

ControlDll::~ControlDll()
{
    if (FModule)
        FreeLibrary(FModule);
}

namespace
{

template <typename F> F *entry(HMODULE module, const char *name)
{
    // Null when the export is missing; the callers turn that into E_FAIL instead of calling
    // through it.
    return reinterpret_cast<F *>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

} // namespace

HRESULT ControlDll::register_server() const
{
    auto *f = entry<HRESULT WINAPI()>(FModule, "DllRegisterServer");
    return f ? f() : E_FAIL;
}

HRESULT ControlDll::unregister_server() const
{
    auto *f = entry<HRESULT WINAPI()>(FModule, "DllUnregisterServer");
    return f ? f() : E_FAIL;
}

HRESULT ControlDll::can_unload_now() const
{
    auto *f = entry<HRESULT WINAPI()>(FModule, "DllCanUnloadNow");
    return f ? f() : E_FAIL;
}

HRESULT ControlDll::get_class_object(REFCLSID clsid, REFIID riid, void **object) const
{
    auto *f = entry<HRESULT WINAPI(REFCLSID, REFIID, void **)>(FModule, "DllGetClassObject");
    return f ? f(clsid, riid, object) : E_FAIL;
}

std::wstring ControlDll::path() const
{
    wchar_t buffer[MAX_PATH * 4] = {};
    DWORD n = GetModuleFileNameW(FModule, buffer, DWORD(std::size(buffer)));
    return std::wstring(buffer, n);
}

// FDll is declared before FResult, so the DLL is loaded by the time this runs.
RegisteredControl::RegisteredControl() : FResult(FDll.loaded() ? FDll.register_server() : E_FAIL) {}

RegisteredControl::~RegisteredControl()
{
    if (FDll.loaded())
        FDll.unregister_server();
}

HRESULT create_by_prog_id(const wchar_t *progId, REFIID riid, void **object)
{
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    if (FAILED(hr))
        return hr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, riid, object);
}

RecordingSink::RecordingSink(Answers answers) : FAnswers(answers) {}

RecordingSink::~RecordingSink()
{
    clear();
}

void RecordingSink::clear()
{
    // The copies own their strings, arrays and interface references, which a VARIANT does not free
    // by itself when the vector drops it.
    for (RecordedCall &call : FCalls)
        for (VARIANT &v : call.args)
            VariantClear(&v);
    FCalls.clear();
}

HRESULT RecordingSink::QueryInterface(REFIID riid, void **object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // IUnknown is answered in every mode; Answers decides only about the other two.
    bool answer = IsEqualIID(riid, IID_IUnknown) ||
                  (FAnswers != Answers::Nothing && IsEqualIID(riid, IID_IDispatch)) ||
                  (FAnswers == Answers::EventsAndDispatch && IsEqualIID(riid, DIID_IXQFPEngXEvents));
    if (!answer)
        return E_NOINTERFACE;
    AddRef();
    *object = static_cast<IDispatch *>(this);
    return S_OK;
}

ULONG RecordingSink::AddRef()
{
    return ULONG(++FRefCount);
}

// The test owns the sink on its stack: the count only tells whether the
// control released every reference it took.
ULONG RecordingSink::Release()
{
    return ULONG(--FRefCount);
}

HRESULT RecordingSink::GetTypeInfoCount(UINT *count)
{
    *count = 0;
    return S_OK;
}

HRESULT RecordingSink::GetTypeInfo(UINT, LCID, ITypeInfo **info)
{
    *info = nullptr;
    return E_NOTIMPL;
}

HRESULT RecordingSink::GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *)
{
    return E_NOTIMPL;
}

HRESULT RecordingSink::Invoke(DISPID dispId, REFIID, LCID, WORD flags, DISPPARAMS *params, VARIANT *result,
                              EXCEPINFO *, UINT *)
{
    RecordedCall call{dispId, flags, {}};
    if (params) {
        // DISPPARAMS holds arguments last to first. Walking down from cArgs - 1 records them in
        // declaration order: with three, indexes 2, 1, 0.
        for (UINT i = params->cArgs; i-- > 0;) {
            VARIANTARG &arg = params->rgvarg[i];
            VARIANT copy;
            VariantInit(&copy);
            if (V_VT(&arg) == (VT_BOOL | VT_BYREF)) {
                V_VT(&copy) = VT_BOOL;
                // The incoming value is recorded before the answer overwrites it.
                V_BOOL(&copy) = *V_BOOLREF(&arg);
                if (FAnswerByRef)
                    *V_BOOLREF(&arg) = FByRefAnswer;
            } else {
                VariantCopy(&copy, &arg);
            }
            call.args.push_back(copy);
        }
    }
    FCalls.push_back(std::move(call));
    // Runs after the call is stored, so the action already finds it in calls().
    if (FDuringInvoke)
        FDuringInvoke();
    if (result)
        VariantInit(result);
    return S_OK;
}

void pump_messages()
{
    MSG msg;
    // Stops as soon as the queue is empty and never waits.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
}

} // namespace xqtest
