// DllRegisterServer writes every key a container and CreateObject look
// for, and registers the type library from the DLL; DllUnregisterServer
// removes all of it.
#include "ax_host.h"

#include "XQFPEngX.h"

#include <optional>
#include <string>

namespace
{

// Checks the registry before and after the DLL's own registration entry points run. The expected
// contents are held as data: expected_values lists values with their text, expected_keys lists
// keys that only have to exist, and the register and unregister tests walk the same two lists. The
// fixture unregisters before and after each test, because the registry is shared by all of them
// and outlives the process.
std::wstring guid_text(REFGUID guid)
{
    // A GUID in braces takes 38 characters and a terminator, so 40 is enough.
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

const std::wstring CLASS_KEY = L"CLSID\\" + guid_text(CLSID_XQFPEngX);
const wchar_t PROG_ID[] = L"XQFPEngXControl.XQFPEngX";

bool key_exists(const std::wstring &key)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return false;
    RegCloseKey(handle);
    return true;
}

// A string value (nil name: the default value); nothing when absent.
std::optional<std::wstring> value_of(const std::wstring &key, const wchar_t *name = nullptr)
{
    wchar_t buffer[2048] = {};
    // One character is held back from the size given to the registry: stored strings need not end
    // in a null, and the zero-filled last element then ends the text. A value that does not fit
    // makes the query fail and counts as absent.
    DWORD bytes = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS)
        return std::nullopt;
    LSTATUS status = RegQueryValueExW(handle, name, nullptr, &type, reinterpret_cast<BYTE *>(buffer), &bytes);
    RegCloseKey(handle);
    // The type is part of the check: a value of another type, REG_EXPAND_SZ included, is reported
    // as absent.
    if (status != ERROR_SUCCESS || type != REG_SZ)
        return std::nullopt;
    return std::wstring(buffer);
}

std::string narrow(const std::wstring &text)
{
    return std::string(text.begin(), text.end());
}

struct ExpectedValue {
    std::wstring key;
    const wchar_t *name;
    std::wstring value;
};

// The path is a parameter because it depends on where the DLL was loaded from. The program
// identifier has no versioned form, so ProgID, VersionIndependentProgID and CurVer all hold the
// same name.
std::vector<ExpectedValue> expected_values(const std::wstring &dllPath)
{
    return {
        {CLASS_KEY, nullptr, L"XQFPEngX Control"},
        {CLASS_KEY + L"\\InprocServer32", nullptr, dllPath},
        {CLASS_KEY + L"\\InprocServer32", L"ThreadingModel", L"Apartment"},
        {CLASS_KEY + L"\\ProgID", nullptr, PROG_ID},
        {CLASS_KEY + L"\\VersionIndependentProgID", nullptr, PROG_ID},
        {CLASS_KEY + L"\\MiscStatus", nullptr, L"132497"},
        {CLASS_KEY + L"\\MiscStatus\\1", nullptr, L"132497"},
        {CLASS_KEY + L"\\ToolboxBitmap32", nullptr, dllPath + L",1"},
        {CLASS_KEY + L"\\TypeLib", nullptr, guid_text(LIBID_XQFPEngXControl)},
        {CLASS_KEY + L"\\Version", nullptr, L"4.0"},
        {PROG_ID, nullptr, L"XQFPEngX Control"},
        {std::wstring(PROG_ID) + L"\\CLSID", nullptr, guid_text(CLSID_XQFPEngX)},
        {std::wstring(PROG_ID) + L"\\CurVer", nullptr, PROG_ID},
    };
}

// Keys with no value of their own, and the type library's keys.
std::vector<std::wstring> expected_keys()
{
    const std::wstring lib = L"TypeLib\\" + guid_text(LIBID_XQFPEngXControl);
    return {
        CLASS_KEY + L"\\Control",
        CLASS_KEY + L"\\Programmable",
        lib,
        lib + L"\\4.0",
        L"Interface\\" + guid_text(IID_IXQFPEngX),
        L"Interface\\" + guid_text(DIID_IXQFPEngXEvents),
    };
}

class registration_test : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // Fatal and first, since without the module there are no entry points to call.
        ASSERT_TRUE(dll.loaded());
        // Start from an unregistered control, whatever an earlier run left.
        ASSERT_HR(S_OK, dll.unregister_server());
    }
    // Runs after a failed assertion too, so a broken test does not leave the control registered.
    void TearDown() override { dll.unregister_server(); }

    // Declared before the DLL and so destroyed after it: the DLL is unloaded while the apartment
    // still exists.
    xqtest::ComApartment apartment;
    xqtest::ControlDll dll;
};

TEST_F(registration_test, register_writes_every_key)
{
    ASSERT_HR(S_OK, dll.register_server());
    for (const ExpectedValue &want : expected_values(dll.path())) {
        SCOPED_TRACE(narrow(want.key) + " " + (want.name ? narrow(want.name) : "(default)"));
        // Comparing optionals keeps a missing value apart from one that is present but empty.
        EXPECT_EQ(value_of(want.key, want.name), std::optional<std::wstring>(want.value));
    }
    for (const std::wstring &key : expected_keys()) {
        SCOPED_TRACE(narrow(key));
        EXPECT_TRUE(key_exists(key));
    }
}

TEST_F(registration_test, registered_type_library_points_at_the_dll)
{
    ASSERT_HR(S_OK, dll.register_server());
    BSTR path = nullptr;
    ASSERT_HR(S_OK, QueryPathOfRegTypeLib(LIBID_XQFPEngXControl, 4, 0, LOCALE_NEUTRAL, &path));
    EXPECT_EQ(narrow(path), narrow(dll.path()));
    SysFreeString(path);
    xq::ComPtr<ITypeLib> library;
    // Finding the path reads only the registry; this also loads the library, which fails if the
    // DLL does not contain one.
    EXPECT_HR(S_OK, LoadRegTypeLib(LIBID_XQFPEngXControl, 4, 0, LOCALE_NEUTRAL, library.put()));
}

TEST_F(registration_test, program_identifier_names_the_class)
{
    ASSERT_HR(S_OK, dll.register_server());
    CLSID clsid = GUID_NULL;
    ASSERT_HR(S_OK, CLSIDFromProgID(PROG_ID, &clsid));
    // Both directions are looked up, since the two mappings are stored under separate keys and
    // either could be wrong alone.
    EXPECT_TRUE(IsEqualCLSID(clsid, CLSID_XQFPEngX));
    LPOLESTR progId = nullptr;
    ASSERT_HR(S_OK, ProgIDFromCLSID(CLSID_XQFPEngX, &progId));
    EXPECT_EQ(narrow(progId), narrow(PROG_ID));
    CoTaskMemFree(progId);
}

TEST_F(registration_test, unregister_removes_every_key)
{
    ASSERT_HR(S_OK, dll.register_server());
    ASSERT_HR(S_OK, dll.unregister_server());
    for (const ExpectedValue &want : expected_values(dll.path())) {
        SCOPED_TRACE(narrow(want.key));
        EXPECT_FALSE(key_exists(want.key));
    }
    for (const std::wstring &key : expected_keys()) {
        SCOPED_TRACE(narrow(key));
        EXPECT_FALSE(key_exists(key));
    }
    // The list already covers this key; it is named again as the one CreateObject starts from.
    EXPECT_FALSE(key_exists(PROG_ID));
}

TEST_F(registration_test, unregistering_what_is_not_registered_succeeds)
{
    // SetUp has already unregistered the control, so this call finds nothing to remove.
    EXPECT_HR(S_OK, dll.unregister_server());
}

TEST_F(registration_test, registering_twice_keeps_one_registration)
{
    ASSERT_HR(S_OK, dll.register_server());
    ASSERT_HR(S_OK, dll.register_server());
    EXPECT_EQ(value_of(CLASS_KEY + L"\\InprocServer32"), std::optional<std::wstring>(dll.path()));
    // Registrations are not counted: a single call undoes both.
    ASSERT_HR(S_OK, dll.unregister_server());
    EXPECT_FALSE(key_exists(CLASS_KEY));
}

} // namespace
