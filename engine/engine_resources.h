// The engine's own resources: the bytes of a named data resource of the
// module that holds the engine code. On Windows these are RCDATA resources
// of resources/engine_resources.rc, which every program or DLL linking the
// engine carries; natively the same files are compiled in.
#ifndef XQ_ENGINE_ENGINE_RESOURCES_H
#define XQ_ENGINE_ENGINE_RESOURCES_H

#include <cstddef>
#include <cstdint>

#ifdef _WIN32
#include <windows.h>
#endif

namespace xq
{

// Read-only bytes that live as long as the module.
struct ResourceBytes {
    const uint8_t *data = nullptr;
    size_t size = 0;
};

// The data resource `name` ("SH", "SH1"); nil and 0 when there is none.
ResourceBytes EngineResourceData(const char *name);

#ifdef _WIN32
// The module that holds the engine code (the control's DLL, or a test
// program that links the engine statically); its resources are the ones
// above.
HMODULE EngineModule();
#else
namespace detail
{
// One compiled-in resource; the table is generated from the resource files
// at build time.
struct EmbeddedResource {
    const char *name;
    const uint8_t *data;
    size_t size;
};
extern const EmbeddedResource kEmbeddedResources[];
extern const size_t kEmbeddedResourceCount;
} // namespace detail
#endif

} // namespace xq

#endif
