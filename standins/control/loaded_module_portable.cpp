// Whether a library is loaded, natively.
#include "standin_control.h"

#include <dlfcn.h>

namespace xq::standin
{

bool is_library_loaded(const std::string &folder, const char *fileName)
{
    std::string path = folder;
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
    // RTLD_NOLOAD yields a handle only when the library is already loaded. That handle counts as a
    // reference, so it has to be given back with dlclose.
    void *module = dlopen((path + fileName).c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (module)
        dlclose(module);
    return module != nullptr;
}

std::string variant_folder(const char *missingExport)
{
    return module_folder() + "variants/no_" + missingExport + "/";
}

} // namespace xq::standin
