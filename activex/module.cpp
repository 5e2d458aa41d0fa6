// The DLL's entry points. The control class is not served yet: the class
// factory, registration and type library come with the control itself.
#include <windows.h>
#include <objbase.h>

namespace {
HINSTANCE module_instance = nullptr;
} // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID)
{
    if (reason == DLL_PROCESS_ATTACH) {
        module_instance = instance;
        DisableThreadLibraryCalls(instance);
    }
    return TRUE;
}

STDAPI DllGetClassObject(REFCLSID, REFIID, LPVOID *object)
{
    if (object)
        *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

STDAPI DllCanUnloadNow(void)
{
    return S_OK;
}

STDAPI DllRegisterServer(void)
{
    return E_NOTIMPL;
}

STDAPI DllUnregisterServer(void)
{
    return E_NOTIMPL;
}
