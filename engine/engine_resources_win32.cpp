// The engine's resources, Windows: RCDATA resources of the module that
// holds this code, found by name.
#include "engine_resources.h"

namespace xq
{

HMODULE EngineModule()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCSTR>(&EngineModule), &self))
        return nullptr;
    return self;
}

ResourceBytes EngineResourceData(const char *name)
{
    ResourceBytes bytes;
    HMODULE module = EngineModule();
    if (!module || !name)
        return bytes;
    HRSRC info = FindResourceA(module, name, MAKEINTRESOURCEA(10)); // RT_RCDATA
    if (!info)
        return bytes;
    // A loaded resource belongs to the module's image: nothing to release.
    HGLOBAL loaded = LoadResource(module, info);
    const void *data = loaded ? LockResource(loaded) : nullptr;
    if (!data)
        return bytes;
    bytes.data = static_cast<const uint8_t *>(data);
    bytes.size = SizeofResource(module, info);
    return bytes;
}

} // namespace xq
