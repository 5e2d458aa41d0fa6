// Self-registration of the control. The keys, all under HKEY_CLASSES_ROOT:
//   CLSID\{clsid}                        "XQFPEngX Control"
//     InprocServer32                     <dll path>, ThreadingModel Apartment
//     ProgID, VersionIndependentProgID   XQFPEngXControl.XQFPEngX
//     Control, Programmable              (marker keys)
//     MiscStatus, MiscStatus\1           132497
//     ToolboxBitmap32                    <dll path>,1
//     TypeLib                            {libid}
//     Version                            4.0
//   XQFPEngXControl.XQFPEngX             "XQFPEngX Control"
//     CLSID                              {clsid}
//     CurVer                             XQFPEngXControl.XQFPEngX
// and the type library's own keys, written by RegisterTypeLib from the
// module's resource. The program identifier carries no version number, so
// it is its own version-independent and current-version identifier.
#include "registration.h"

#include <olectl.h>

#include "com_ptr.h"
#include "module.h"
#include "typeinfo.h"

#include "XQFPEngX.h"

#include <string>
#include <vector>

namespace xq
{

// The extern declaration in registration.h is what gives this constant external linkage; without
// that include a namespace-scope const would be private to this file, and other users of PROG_ID
// would not link.
const wchar_t PROG_ID[] = L"XQFPEngXControl.XQFPEngX";

namespace
{

const wchar_t DESCRIPTION[] = L"XQFPEngX Control";
const wchar_t VERSION[] = L"4.0";
// The toolbox bitmap's resource number.
const wchar_t TOOLBOX_BITMAP_SUFFIX[] = L",1";

// One registry write: a key below HKEY_CLASSES_ROOT and at most one string value in it. With
// hasValue false the key is made and value is ignored. A key with two values takes two entries, as
// InprocServer32 does for the DLL path and ThreadingModel.
struct RegistryEntry {
    std::wstring key;
    const wchar_t *valueName; // nil for the key's default value
    std::wstring value;
    bool hasValue;
};

std::wstring guid_text(REFGUID guid)
{
    // The braced text of a GUID is 38 characters, 39 with its terminator, so it fits in 40 and the
    // call's result needs no test.
    wchar_t text[40] = {};
    StringFromGUID2(guid, text, 40);
    return text;
}

std::wstring class_key()
{
    return L"CLSID\\" + guid_text(CLSID_XQFPEngX);
}

std::vector<RegistryEntry> registry_entries(const std::wstring &dllPath)
{
    const std::wstring clsid = class_key();
    // Written as decimal text: 0x20591 becomes "132497".
    const std::wstring misc = std::to_wstring(CONTROL_MISC_STATUS);
    const std::wstring progId = PROG_ID;
    return {
        {clsid, nullptr, DESCRIPTION, true},
        {clsid + L"\\InprocServer32", nullptr, dllPath, true},
        {clsid + L"\\InprocServer32", L"ThreadingModel", L"Apartment", true},
        {clsid + L"\\ProgID", nullptr, progId, true},
        {clsid + L"\\VersionIndependentProgID", nullptr, progId, true},
        {clsid + L"\\Control", nullptr, L"", false},
        {clsid + L"\\Programmable", nullptr, L"", false},
        {clsid + L"\\MiscStatus", nullptr, misc, true},
        {clsid + L"\\MiscStatus\\1", nullptr, misc, true},
        {clsid + L"\\ToolboxBitmap32", nullptr, dllPath + TOOLBOX_BITMAP_SUFFIX, true},
        {clsid + L"\\TypeLib", nullptr, guid_text(LIBID_XQFPEngXControl), true},
        {clsid + L"\\Version", nullptr, VERSION, true},
        {progId, nullptr, DESCRIPTION, true},
        {progId + L"\\CLSID", nullptr, guid_text(CLSID_XQFPEngX), true},
        {progId + L"\\CurVer", nullptr, progId, true},
    };
}

// The trees register_server makes; removing them removes every key it
// wrote.
std::vector<std::wstring> registry_roots()
{
    // A new entry in registry_entries must lie below one of these two keys, or else a root must be
    // added here; otherwise neither the rollback nor unregistration would remove it.
    return {class_key(), PROG_ID};
}

class RegKey
{
  public:
    RegKey() = default;
    RegKey(const RegKey &) = delete;
    RegKey &operator=(const RegKey &) = delete;
    ~RegKey()
    {
        if (FKey)
            RegCloseKey(FKey);
    }
    // Hands the API the address to fill. A handle already held would be overwritten and leaked, so
    // open one key per RegKey.
    HKEY *put() { return &FKey; }
    HKEY get() const { return FKey; }

  private:
    HKEY FKey = nullptr;
};

// Creates the entry's key, or opens it if it exists, so two entries may share a key and repeated
// registration overwrites the old values. Missing parent keys are created on the way.
bool write_entry(const RegistryEntry &entry)
{
    RegKey key;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, entry.key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE,
                        nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    if (!entry.hasValue)
        return true;
    // REG_SZ data is sized in bytes and includes the terminator: "Apartment" has 9 characters, so
    // (9 + 1) * 2 = 20 bytes.
    DWORD bytes = DWORD((entry.value.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key.get(), entry.valueName, 0, REG_SZ,
                          reinterpret_cast<const BYTE *>(entry.value.c_str()), bytes) == ERROR_SUCCESS;
}

bool key_exists(const std::wstring &path)
{
    RegKey key;
    return RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// The library's own registration key, TypeLib\{libid}\<major>.<minor>.
std::wstring type_library_key(const TLIBATTR &attr)
{
    return L"TypeLib\\" + guid_text(attr.guid) + L"\\" + std::to_wstring(attr.wMajorVerNum) + L"." +
           std::to_wstring(attr.wMinorVerNum);
}

// Reads the identifier, version, locale and platform from the library itself, since
// UnRegisterTypeLib needs them all. Success is judged by whether the version key is gone
// afterwards, not by that call's result.
bool unregister_type_library()
{
    ComPtr<ITypeLib> library;
    if (FAILED(load_type_library(library.put())))
        return false;
    TLIBATTR *attr = nullptr;
    if (FAILED(library->GetLibAttr(&attr)))
        return false;
    // The attributes belong to the library and must be handed back with ReleaseTLibAttr, so the
    // fields needed later are copied first.
    TLIBATTR copy = *attr;
    library->ReleaseTLibAttr(attr);
    UnRegisterTypeLib(copy.guid, copy.wMajorVerNum, copy.wMinorVerNum, copy.lcid, copy.syskind);
    // Not registered at all counts as done.
    return !key_exists(type_library_key(copy));
}

bool remove_keys()
{
    bool removed = true;
    for (const std::wstring &root : registry_roots()) {
        LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, root.c_str());
        // If the tree call has already removed the root itself, this second delete reports
        // ERROR_FILE_NOT_FOUND. The test below accepts that code, just as it does for a root that
        // was not registered.
        if (status == ERROR_SUCCESS)
            status = RegDeleteKeyW(HKEY_CLASSES_ROOT, root.c_str());
        // A failure is remembered but does not stop the loop, so the other root is still tried.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            removed = false;
    }
    return removed;
}

} // namespace

HRESULT register_server()
{
    std::wstring path;
    std::vector<RegistryEntry> entries;
    // Everything that can be prepared is built before the first write, so running out of memory
    // here leaves the registry as it was.
    try {
        path = module_path();
        entries = registry_entries(path);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    // The entries built from an empty path are discarded here, before InprocServer32 could be
    // written without a DLL name.
    if (path.empty())
        return SELFREG_E_CLASS;
    for (const RegistryEntry &entry : entries) {
        if (!write_entry(entry)) {
            // The rollback works by root, not by entries written, so it also removes keys left by
            // an earlier registration.
            remove_keys();
            return SELFREG_E_CLASS;
        }
    }
    ComPtr<ITypeLib> library;
    HRESULT hr = load_type_library(library.put());
    // RegisterTypeLib takes a non-const string, hence the cast. The path is the same one written
    // to InprocServer32.
    if (SUCCEEDED(hr))
        hr = RegisterTypeLib(library.get(), const_cast<LPOLESTR>(path.c_str()), nullptr);
    if (FAILED(hr)) {
        remove_keys();
        return SELFREG_E_TYPELIB;
    }
    return S_OK;
}

HRESULT unregister_server()
{
    bool done = true;
    try {
        done = unregister_type_library();
        // remove_keys stands left of && so that it runs even when the type library could not be
        // unregistered; the other order would skip it.
        done = remove_keys() && done;
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    return done ? S_OK : SELFREG_E_CLASS;
}

} // namespace xq
