// What the member tests share: a control made by the built DLL's own class
// factory (so no registration is needed), calls by name through IDispatch
// as an automation client makes them, the automation forms of templates and
// images, and generated impressions as the host hands them in.
#ifndef XQ_TESTS_CONTROL_HOST_H
#define XQ_TESTS_CONTROL_HOST_H

#include "ax_host.h"

#include "XQFPEngX.h"
#include "com_ptr.h"
#include "standin_control.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace xqtest
{

// One control of the built DLL, created through its class factory, in the
// calling thread's apartment (which the caller sets up first).
class ControlHost
{
  public:
    ControlHost();
    HRESULT result() const { return FResult; }
    IXQFPEngX *get() const { return FControl.get(); }
    IXQFPEngX *operator->() const { return FControl.get(); }
    const ControlDll &dll() const { return FDll; }
    // Gives up the host's reference; the count it leaves is returned.
    ULONG release();

  private:
    ControlDll FDll;
    xq::ComPtr<IXQFPEngX> FControl;
    HRESULT FResult;
};

// The fixture of the member tests: the test thread in an apartment, the
// simulated reader back at its defaults, one control of the built DLL.
// Members a test adds go before the control when the control must not
// outlive them (sinks), or the test releases the control in TearDown.
class ControlTest : public ::testing::Test
{
  protected:
    void SetUp() override;
    // InitEngine, which must open the simulated reader (0).
    void start();

    ComApartment apartment;
    xq::standin::DpReaderControl dp;
    ControlHost control;
};

// The arguments of one call by name, in declaration order. Each holder owns
// what it made (strings and arrays) and frees it when it goes; by-reference
// arguments point at the caller's variables.
class Args
{
  public:
    Args() = default;
    Args(const Args &) = delete;
    Args &operator=(const Args &) = delete;
    ~Args();

    Args &i4(LONG value);
    Args &boolean(VARIANT_BOOL value);
    Args &text(const std::wstring &value);
    Args &owned_text(BSTR value); // taken over
    Args &bytes(const std::vector<uint8_t> &value);
    Args &variant(const VARIANT &value); // copied
    Args &ref_variant(VARIANT *value);
    Args &ref_bool(VARIANT_BOOL *value);
    Args &ref_text(BSTR *value);
    Args &ref_i4(LONG *value);

    std::vector<VARIANTARG> &list() { return FArgs; }

  private:
    std::vector<VARIANTARG> FArgs;
};

// Invoke by name as an automation client does: the name looked up with
// GetIDsOfNames, the arguments reversed, a property writer's value named
// DISPID_PROPERTYPUT. *result is emptied first (and may be nil); the
// exception record, when there is one, is cleared by the Invoked struct.
struct Invoked {
    HRESULT hr = E_FAIL;
    xq::Variant result;
    EXCEPINFO exception = {};
    ~Invoked();
};
void invoke_by_name(IDispatch *target, const wchar_t *name, WORD flags, Args &args, Invoked &out);

// The error information the last failed call left for this thread (taken:
// a second call finds none).
struct ErrorInfo {
    bool present = false;
    GUID guid = GUID_NULL;
    std::string source, description;
};
ErrorInfo last_error_info();

// Pumps the calling thread's messages, as a host's loop does, until `done`
// answers true (asked every few milliseconds, also when no message came) or
// timeoutMs has passed; done()'s last answer.
bool pump_until(const std::function<bool()> &done, int timeoutMs);

// A one-dimensional byte array VARIANT, and the bytes of one (nothing when
// it holds none).
VARIANT byte_array(const std::vector<uint8_t> &bytes);
std::vector<uint8_t> bytes_of(const VARIANT &value);
// The integers of a VT_ARRAY|VT_I4.
std::vector<int32_t> int32s_of(const VARIANT &value);
// A BSTR's text as 8-bit ASCII (tests use ASCII only).
std::string narrow(BSTR text);
std::wstring widen(const std::string &text);

// A compact template the library packs from random features (seed), with
// the given version and kind, with block rows.
std::vector<uint8_t> packed_template(uint64_t seed, int version, int kind = 1);
// The template text of bytes, as a new BSTR.
xq::Bstr template_text(const std::vector<uint8_t> &bytes);
// The bytes of a template text (nothing when it is uneven).
std::vector<uint8_t> template_bytes(BSTR text);
// The version in a template's first word.
int template_version(const std::vector<uint8_t> &bytes);

// Impression `impression` of finger `finger` of the test database as a
// sized grey image (u16 width, u16 height, then the rows).
std::vector<uint8_t> sized_image(int finger, int impression);
// Bytes packed two a character into a BSTR, as a host packs a frame for
// ExtractImageFromURU (an odd count gets one padding byte).
BSTR packed_bstr(const std::vector<uint8_t> &bytes);

// Through a started control: the registration template of finger
// `finger` enrolled from impressions 0..2 handed in as images, and the
// verification template of one impression. Empty when the engine gave none.
std::vector<uint8_t> enroll_from_images(IXQFPEngX *control, int finger);
std::vector<uint8_t> capture_from_image(IXQFPEngX *control, int finger, int impression);

// A file of the test's own in the temporary folder, removed when the holder
// goes.
class TempFile
{
  public:
    explicit TempFile(const std::wstring &name);
    ~TempFile();
    TempFile(const TempFile &) = delete;
    TempFile &operator=(const TempFile &) = delete;
    const std::wstring &path() const { return FPath; }
    bool exists() const;
    std::vector<uint8_t> read() const;
    void write(const std::vector<uint8_t> &bytes) const;

  private:
    std::wstring FPath;
};

} // namespace xqtest

#endif
