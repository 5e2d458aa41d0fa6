// The control's test host: what a host application does with the control
// (an STA apartment, creation by program identifier or class identifier,
// an event sink, message pumping), plus access to the built DLL's entry
// points and the assertions the control's tests share.
#ifndef XQ_TESTS_AX_HOST_H
#define XQ_TESTS_AX_HOST_H

#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <gtest/gtest.h>

#include "com_ptr.h"

#include <functional>
#include <ostream>
#include <vector>

namespace xqtest
{

// An HRESULT that prints in hex, so failures read 0x80004001 rather than
// -2147467263.
struct Hr {
    HRESULT value;
};
inline bool operator==(Hr a, Hr b)
{
    return a.value == b.value;
}
std::ostream &operator<<(std::ostream &out, Hr hr);

#define EXPECT_HR(expected, call) EXPECT_EQ(::xqtest::Hr{expected}, ::xqtest::Hr{call})
#define ASSERT_HR(expected, call) ASSERT_EQ(::xqtest::Hr{expected}, ::xqtest::Hr{call})

// A junk pointer value for out-parameters, set before a call so that a
// callee that leaves one unset is caught.
template <typename T> T *poison()
{
    return reinterpret_cast<T *>(uintptr_t(0xdeadbeef));
}

// The calling thread in a single-threaded apartment for the holder's life.
class ComApartment
{
  public:
    ComApartment();
    ~ComApartment();
    ComApartment(const ComApartment &) = delete;
    ComApartment &operator=(const ComApartment &) = delete;
    HRESULT result() const { return FResult; }

  private:
    HRESULT FResult;
};

// The built control DLL, loaded from the test program's folder, and its
// four entry points.
class ControlDll
{
  public:
    ControlDll();
    ~ControlDll();
    ControlDll(const ControlDll &) = delete;
    ControlDll &operator=(const ControlDll &) = delete;

    bool loaded() const { return FModule != nullptr; }
    HRESULT register_server() const;
    HRESULT unregister_server() const;
    HRESULT can_unload_now() const;
    HRESULT get_class_object(REFCLSID clsid, REFIID riid, void **object) const;
    // The DLL's full path, as the registration records it.
    std::wstring path() const;

  private:
    HMODULE FModule;
};

// The control registered for the holder's life (by the DLL's own
// DllRegisterServer) and unregistered afterwards.
class RegisteredControl
{
  public:
    RegisteredControl();
    ~RegisteredControl();
    RegisteredControl(const RegisteredControl &) = delete;
    RegisteredControl &operator=(const RegisteredControl &) = delete;
    HRESULT result() const { return FResult; }
    const ControlDll &dll() const { return FDll; }

  private:
    ControlDll FDll;
    HRESULT FResult;
};

// CoCreateInstance by program identifier.
HRESULT create_by_prog_id(const wchar_t *progId, REFIID riid, void **object);

// One call a sink received: the event's dispatch identifier, the flags,
// and the arguments in declaration order (copies; a by-reference boolean
// is recorded by the value it pointed at).
struct RecordedCall {
    DISPID dispId;
    WORD flags;
    std::vector<VARIANT> args; // owned; cleared by the sink
};

// An event sink as a host writes one: an IDispatch that records every
// Invoke. It answers the events interface (or only IDispatch, or
// neither) as told, can answer a by-reference boolean, and can run a
// host action inside its handler. Its reference count is real.
class RecordingSink final : public IDispatch
{
  public:
    enum class Answers { EventsAndDispatch, DispatchOnly, Nothing };
    explicit RecordingSink(Answers answers = Answers::EventsAndDispatch);
    ~RecordingSink();
    RecordingSink(const RecordingSink &) = delete;
    RecordingSink &operator=(const RecordingSink &) = delete;

    // What the sink stores through a VT_BOOL|VT_BYREF argument.
    void answer_by_reference(VARIANT_BOOL value)
    {
        FByRefAnswer = value;
        FAnswerByRef = true;
    }
    // Runs inside the next handler calls.
    void during_invoke(std::function<void()> action) { FDuringInvoke = std::move(action); }

    const std::vector<RecordedCall> &calls() const { return FCalls; }
    // Forgets the calls (and releases the argument copies).
    void clear();
    LONG ref_count() const { return FRefCount; }

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void **object) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;
    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT *count) override;
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo **info) override;
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR *, UINT, LCID, DISPID *) override;
    HRESULT STDMETHODCALLTYPE Invoke(DISPID dispId, REFIID riid, LCID, WORD flags, DISPPARAMS *params,
                                     VARIANT *result, EXCEPINFO *, UINT *) override;

  private:
    LONG FRefCount = 1;
    Answers FAnswers;
    bool FAnswerByRef = false;
    VARIANT_BOOL FByRefAnswer = VARIANT_FALSE;
    std::function<void()> FDuringInvoke;
    std::vector<RecordedCall> FCalls;
};

// Handles every message queued for the calling thread, as a host's
// message loop does.
void pump_messages();

} // namespace xqtest

#endif
