// The DLL's entry points: DllMain, the class object, whether the DLL may
// be unloaded, and self-registration.
#include <windows.h>
#include <objbase.h>

#include "class_factory.h"
#include "module.h"
#include "registration.h"
#include "typeinfo.h"

#include "XQFPEngX.h"
#include "message_window.h"
#include "os_thread.h"

namespace
{

// Set once when the DLL is loaded.
HINSTANCE dllInstance = nullptr;
// Live COM objects of the module and server locks.
LONG objectCount = 0;
LONG lockCount = 0;

LONG read(const LONG &counter)
{
    return InterlockedCompareExchange(const_cast<LONG *>(&counter), 0, 0);
}

} // namespace

namespace xq
{

HINSTANCE module_instance()
{
    if (dllInstance)
        return dllInstance;
    // Linked into a program rather than the DLL: the module of this code.
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&module_instance), &module);
    return module;
}

std::wstring module_path()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(module_instance(), &path[0], DWORD(path.size()));
        if (n == 0)
            return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            return path;
        }
        path.resize(path.size() * 2);
    }
}

void object_created()
{
    InterlockedIncrement(&objectCount);
}

void object_destroyed()
{
    InterlockedDecrement(&objectCount);
}

void lock_module(bool lock)
{
    if (lock)
        InterlockedIncrement(&lockCount);
    else
        InterlockedDecrement(&lockCount);
}

} // namespace xq

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved)
{
    if (reason == DLL_PROCESS_ATTACH) {
        dllInstance = instance;
        DisableThreadLibraryCalls(instance);
    } else if (reason == DLL_PROCESS_DETACH && !reserved) {
        // Unloaded by FreeLibrary (not at process exit, when COM may be
        // gone already): drop the cached type information, and the
        // engine's window class, so the DLL can be loaded again.
        xq::release_typeinfos();
        xq::unregister_message_window_class();
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID *object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (!IsEqualCLSID(clsid, CLSID_XQFPEngX))
        return CLASS_E_CLASSNOTAVAILABLE;
    return xq::create_class_factory(riid, object);
}

// Also waits for the engine's threads: a capture thread that outlives its
// control still runs this DLL's code.
STDAPI DllCanUnloadNow(void)
{
    bool idle = read(objectCount) == 0 && read(lockCount) == 0 && xq::live_thread_count() == 0;
    return idle ? S_OK : S_FALSE;
}

STDAPI DllRegisterServer(void)
{
    return xq::register_server();
}

STDAPI DllUnregisterServer(void)
{
    return xq::unregister_server();
}
