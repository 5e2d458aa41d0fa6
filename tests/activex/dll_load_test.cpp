// The product DLL loads under the Windows loader and serves its four
// COM entry points by their plain names.
#include <windows.h>

#include <gtest/gtest.h>

namespace
{

// Loads the library on construction and frees it on destruction, so it is also unloaded when a
// failed ASSERT leaves the test early.
struct Module {
    HMODULE handle = LoadLibraryW(L"XQFPEngX.dll");
    ~Module()
    {
        if (handle)
            FreeLibrary(handle);
    }
};

TEST(dll_load_test, exports_the_four_com_entry_points)
{
    Module dll;
    ASSERT_NE(dll.handle, nullptr) << "LoadLibrary failed: " << GetLastError();
    for (const char *name :
         {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer", "DllUnregisterServer"}) {
        SCOPED_TRACE(name);
        EXPECT_NE(GetProcAddress(dll.handle, name), nullptr);
    }
    // A 32-bit stdcall function may be exported under a decorated name; registration tools look
    // for the plain one.
    EXPECT_EQ(GetProcAddress(dll.handle, "DllRegisterServer@0"), nullptr);
}

TEST(dll_load_test, unknown_class_is_refused)
{
    Module dll;
    ASSERT_NE(dll.handle, nullptr);
    using GetClassObject = HRESULT(WINAPI *)(REFCLSID, REFIID, LPVOID *);
    auto get = reinterpret_cast<GetClassObject>(
        reinterpret_cast<void *>(GetProcAddress(dll.handle, "DllGetClassObject")));
    ASSERT_NE(get, nullptr);
    // Starts as a non-null pointer, so the null expected below must have been written by the call.
    void *object = reinterpret_cast<void *>(0xdeadbeef);
    // An interface identifier serves as a class identifier that the DLL does not know.
    EXPECT_EQ(get(IID_IUnknown, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
}

} // namespace
