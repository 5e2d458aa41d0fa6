// The engine's resources, native build: the resource files compiled in.
#include "engine_resources.h"

#include <cstring>

namespace xq
{

ResourceBytes EngineResourceData(const char *name)
{
    ResourceBytes bytes;
    if (!name)
        return bytes;
    for (size_t i = 0; i < detail::kEmbeddedResourceCount; ++i) {
        const detail::EmbeddedResource &r = detail::kEmbeddedResources[i];
        if (std::strcmp(r.name, name) == 0) {
            bytes.data = r.data;
            bytes.size = r.size;
            break;
        }
    }
    return bytes;
}

} // namespace xq
