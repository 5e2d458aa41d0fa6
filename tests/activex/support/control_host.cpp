// What the member tests share.
#include "control_host.h"

#include "alg.h"
#include "base64.h"
#include "fingerprint_generator.h"
#include "support.h"
#include "template_fixtures.h"
#include "variant_util.h"

#include <algorithm>
#include <memory>

namespace xqtest
{

// Creates the control straight from the DLL's class object, so the member tests need no
// registration. ControlTest checks that creation and offers start(). Args and invoke_by_name make
// late-bound calls through IDispatch, with Args owning what it was given by value until it is
// destroyed. The remaining helpers turn templates, images and files into the BSTRs, VARIANTs and
// byte vectors the control takes and returns, and mostly report failure as an empty result.
ControlHost::ControlHost() : FResult(E_FAIL)
{
    // FResult keeps its E_FAIL here, so SetUp stops the test with a failed creation.
    if (!FDll.loaded())
        return;
    xq::ComPtr<IClassFactory> factory;
    FResult = FDll.get_class_object(CLSID_XQFPEngX, IID_IClassFactory, factory.put_void());
    if (SUCCEEDED(FResult))
        FResult = factory->CreateInstance(nullptr, IID_IXQFPEngX, FControl.put_void());
}

ULONG ControlHost::release()
{
    // Detaching first keeps the holder from releasing the same reference again. The returned count
    // is what others still hold: 0 means the control is gone.
    IXQFPEngX *control = FControl.detach();
    return control ? control->Release() : 0;
}

void ControlTest::SetUp()
{
    ASSERT_HR(S_OK, apartment.result());
    ASSERT_HR(S_OK, control.result());
    dp.reset();
}

void ControlTest::start()
{
    // Set to a value that is not success, so an InitEngine that returns S_OK without writing its
    // code is caught. A fatal failure here ends start() alone; the calling test goes on.
    LONG started = -1;
    ASSERT_HR(S_OK, control->InitEngine(&started));
    ASSERT_EQ(started, 0);
}

Args::~Args()
{
    // Frees strings, arrays and copied variants. For the by-reference kinds VariantClear leaves
    // the target alone, so those variables stay the caller's and must outlive the call.
    for (VARIANTARG &arg : FArgs)
        VariantClear(&arg);
}

Args &Args::i4(LONG value)
{
    VARIANTARG arg;
    V_VT(&arg) = VT_I4;
    V_I4(&arg) = value;
    FArgs.push_back(arg);
    return *this;
}

Args &Args::boolean(VARIANT_BOOL value)
{
    VARIANTARG arg;
    V_VT(&arg) = VT_BOOL;
    V_BOOL(&arg) = value;
    FArgs.push_back(arg);
    return *this;
}

Args &Args::text(const std::wstring &value)
{
    VARIANTARG arg;
    V_VT(&arg) = VT_BSTR;
    // Takes the length from the string, so embedded nulls survive.
    V_BSTR(&arg) = SysAllocStringLen(value.data(), UINT(value.size()));
    FArgs.push_back(arg);
    return *this;
}

Args &Args::owned_text(BSTR value)
{
    VARIANTARG arg;
    V_VT(&arg) = VT_BSTR;
    // No copy is made: the string now belongs to this list and the caller must not free it.
    V_BSTR(&arg) = value;
    FArgs.push_back(arg);
    return *this;
}

Args &Args::bytes(const std::vector<uint8_t> &value)
{
    FArgs.push_back(byte_array(value));
    return *this;
}

Args &Args::variant(const VARIANT &value)
{
    VARIANTARG arg;
    VariantInit(&arg);
    // A copy of its own, so the caller's variant can be cleared independently.
    VariantCopy(&arg, const_cast<VARIANT *>(&value));
    FArgs.push_back(arg);
    return *this;
}

Args &Args::ref_variant(VARIANT *value)
{
    VARIANTARG arg;
    V_VT(&arg) = VT_VARIANT | VT_BYREF;
    V_VARIANTREF(&arg) = value;
    FArgs.push_back(arg);
    return *this;
}

Args &Args::ref_bool(VARIANT_BOOL *value)
{
    VARIANTARG arg;
    V_VT(&arg) = VT_BOOL | VT_BYREF;
    V_BOOLREF(&arg) = value;
    FArgs.push_back(arg);
    return *this;
}

Args &Args::ref_text(BSTR *value)
{
    VARIANTARG arg;
    V_VT(&arg) = VT_BSTR | VT_BYREF;
    V_BSTRREF(&arg) = value;
    FArgs.push_back(arg);
    return *this;
}

Args &Args::ref_i4(LONG *value)
{
    VARIANTARG arg;
    V_VT(&arg) = VT_I4 | VT_BYREF;
    V_I4REF(&arg) = value;
    FArgs.push_back(arg);
    return *this;
}

Invoked::~Invoked()
{
    // The caller of Invoke owns the strings in EXCEPINFO. Those never filled are null, which
    // SysFreeString accepts.
    SysFreeString(exception.bstrSource);
    SysFreeString(exception.bstrDescription);
    SysFreeString(exception.bstrHelpFile);
}

void invoke_by_name(IDispatch *target, const wchar_t *name, WORD flags, Args &args, Invoked &out)
{
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    out.hr = target->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    if (FAILED(out.hr))
        return;
    // Args lists arguments in declaration order, Invoke wants them reversed: (a, b) becomes {b,
    // a}. The elements are shallow copies, so args still owns the contents and must stay alive
    // during the call.
    std::vector<VARIANTARG> reversed(args.list().rbegin(), args.list().rend());
    // A property put must name its new value with DISPID_PROPERTYPUT. Named arguments come first
    // in the array, and after the reversal the last one added to Args, the new value, stands
    // there.
    DISPID named = DISPID_PROPERTYPUT;
    bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    DISPPARAMS params = {reversed.data(), put ? &named : nullptr, UINT(reversed.size()), put ? 1u : 0u};
    UINT argError = 0;
    out.hr = target->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                            put ? nullptr : out.result.put(), &out.exception, &argError);
}

bool pump_until(const std::function<bool()> &done, int timeoutMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        pump_messages();
        if (done())
            return true;
        // Unsigned subtraction stays right when the tick counter wraps: from 0xFFFFFFF0 to 0x10
        // gives 32 ms.
        if (GetTickCount() - start >= DWORD(timeoutMs))
            return done();
        // Wakes for a message, or after 10 ms at the latest, so a condition that changes without a
        // message is noticed too.
        MsgWaitForMultipleObjectsEx(0, nullptr, 10, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
}

ErrorInfo last_error_info()
{
    ErrorInfo result;
    xq::ComPtr<IErrorInfo> info;
    // GetErrorInfo also clears the thread's error object, so a second call for the same error
    // reports none present.
    if (GetErrorInfo(0, info.put()) != S_OK || !info)
        return result;
    result.present = true;
    info->GetGUID(&result.guid);
    xq::Bstr source, description;
    info->GetSource(source.put());
    info->GetDescription(description.put());
    result.source = narrow(source.get());
    result.description = narrow(description.get());
    return result;
}

VARIANT byte_array(const std::vector<uint8_t> &bytes)
{
    VARIANT value;
    VariantInit(&value);
    xq::bytes_to_variant(bytes.data(), bytes.size(), &value);
    return value;
}

std::vector<uint8_t> bytes_of(const VARIANT &value)
{
    // A variant that can't be converted and one holding no bytes both come back empty.
    return xq::variant_to_bytes(value).value_or(std::vector<uint8_t>());
}

std::vector<int32_t> int32s_of(const VARIANT &value)
{
    std::vector<int32_t> values;
    if (V_VT(&value) != (VT_ARRAY | VT_I4) || SafeArrayGetDim(V_ARRAY(&value)) != 1)
        return values;
    // These starting bounds describe an empty range, so the loop does nothing if a bound can't be
    // read. The upper bound is inclusive.
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(V_ARRAY(&value), 1, &lower);
    SafeArrayGetUBound(V_ARRAY(&value), 1, &upper);
    for (LONG i = lower; i <= upper; ++i) {
        LONG element = 0;
        SafeArrayGetElement(V_ARRAY(&value), &i, &element);
        values.push_back(element);
    }
    return values;
}

std::string narrow(BSTR text)
{
    std::string s;
    // Keeps the low byte of each character, which is exact for ASCII text only.
    for (UINT i = 0; i < SysStringLen(text); ++i)
        s += char(text[i]);
    return s;
}

std::wstring widen(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

std::vector<uint8_t> packed_template(uint64_t seed, int version, int kind)
{
    xq::test::Rng rng(seed);
    auto features = std::make_unique<AlgTemplate>();
    xq::test::random_template(rng, *features, xq::test::RandomTemplateShape{40, 2, 8, 16});
    std::vector<uint8_t> bytes(1024);
    // The buffer starts at 1024 bytes and is cut to the length PackTemplate returns. The same seed
    // and arguments repeat the same random features.
    bytes.resize(size_t(PackTemplate(kind, 1, features.get(), bytes.data(), version)));
    return bytes;
}

xq::Bstr template_text(const std::vector<uint8_t> &bytes)
{
    xq::Bstr text;
    *text.put() = SysAllocString(widen(xq::base64_encode(bytes.data(), bytes.size())).c_str());
    return text;
}

std::vector<uint8_t> template_bytes(BSTR text)
{
    std::vector<uint8_t> bytes;
    xq::base64_decode(narrow(text), bytes);
    return bytes;
}

int template_version(const std::vector<uint8_t> &bytes)
{
    // The version sits in the low six bits of the first byte, so 0xCA gives 10. No bytes at all
    // give -1, which no real byte can produce.
    return bytes.empty() ? -1 : bytes[0] & 0x3f;
}

std::vector<uint8_t> sized_image(int finger, int impression)
{
    const xq::test::Impression &image = xq::test::cached_impression(1, finger, impression);
    std::vector<uint8_t> bytes(4 + image.pixels.size());
    // Width and height go in front of the pixels as 16-bit numbers, low byte first: a width of 328
    // (0x0148) is stored as 0x48, 0x01.
    bytes[0] = uint8_t(image.width);
    bytes[1] = uint8_t(image.width >> 8);
    bytes[2] = uint8_t(image.height);
    bytes[3] = uint8_t(image.height >> 8);
    std::copy(image.pixels.begin(), image.pixels.end(), bytes.begin() + 4);
    return bytes;
}

BSTR packed_bstr(const std::vector<uint8_t> &bytes)
{
    // A BSTR's length in characters is half its bytes, rounded down, so an odd last byte would be
    // missed by SysStringLen. Five bytes are padded to six and count as three characters. The true
    // size has to be passed separately, as extract does.
    std::vector<uint8_t> padded = bytes;
    if (padded.size() % 2)
        padded.push_back(0);
    return SysAllocStringByteLen(reinterpret_cast<const char *>(padded.data()), UINT(padded.size()));
}

namespace
{

// ExtractImageFromURU of one impression: the code, and the result value.
LONG extract(IXQFPEngX *control, int finger, int impression, xq::Variant &result)
{
    xq::Bstr frame;
    std::vector<uint8_t> image = sized_image(finger, impression);
    *frame.put() = packed_bstr(image);
    // A failed call and a code left unwritten both end as -1, which the callers take as failure.
    LONG code = -1;
    if (FAILED(control->ExtractImageFromURU(frame.get(), LONG(image.size()), VARIANT_FALSE, result.ptr(),
                                            &code)))
        return -1;
    return code;
}

} // namespace

std::vector<uint8_t> enroll_from_images(IXQFPEngX *control, int finger)
{
    if (FAILED(control->BeginEnroll()))
        return {};
    xq::Variant result;
    // Relies on an EnrollCount of 3, a new engine's value: the first two images must return 2 and
    // the third 0. Any other sequence gives an empty vector.
    for (int i = 0; i < 3; ++i)
        if (extract(control, finger, i, result) != (i < 2 ? 2 : 0))
            return {};
    xq::Variant templ;
    if (FAILED(control->GetTemplate(templ.put())))
        return {};
    return bytes_of(templ.get());
}

std::vector<uint8_t> capture_from_image(IXQFPEngX *control, int finger, int impression)
{
    xq::Variant result;
    // Any code from 0 up is accepted, unlike in the enrollment, where each step has its exact
    // code.
    if (extract(control, finger, impression, result) < 0)
        return {};
    return bytes_of(result.get());
}

TempFile::TempFile(const std::wstring &name)
{
    wchar_t folder[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH, folder);
    // The process identifier keeps test programs running at the same time off each other's files.
    // A leftover of the same name is deleted, so the file does not exist at the start.
    FPath = std::wstring(folder) + L"xqfpengx_test_" + std::to_wstring(GetCurrentProcessId()) + L"_" + name;
    DeleteFileW(FPath.c_str());
}

TempFile::~TempFile()
{
    // DeleteFileW refuses a read-only file, so the attribute is dropped first.
    SetFileAttributesW(FPath.c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(FPath.c_str());
}

bool TempFile::exists() const
{
    return GetFileAttributesW(FPath.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::vector<uint8_t> TempFile::read() const
{
    HANDLE file =
        CreateFileW(FPath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<uint8_t> bytes;
    if (file == INVALID_HANDLE_VALUE)
        return bytes;
    uint8_t buffer[4096];
    DWORD n = 0;
    // At the end of the file ReadFile succeeds with 0 bytes, which ends the loop. A missing file
    // and an empty one both give an empty vector; exists() tells them apart.
    while (ReadFile(file, buffer, sizeof buffer, &n, nullptr) && n > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    CloseHandle(file);
    return bytes;
}

void TempFile::write(const std::vector<uint8_t> &bytes) const
{
    // CREATE_ALWAYS replaces earlier contents, so writing no bytes leaves an empty file, not the
    // old one.
    HANDLE file = CreateFileW(FPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD n = 0;
    if (!bytes.empty())
        WriteFile(file, bytes.data(), DWORD(bytes.size()), &n, nullptr);
    CloseHandle(file);
}

} // namespace xqtest
