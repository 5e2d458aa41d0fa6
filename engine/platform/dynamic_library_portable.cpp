// Run-time libraries, native build: shared objects named like their
// Windows counterparts, loaded by full path from this module's folder.
#include "dynamic_library.h"

#include <dlfcn.h>

namespace xq
{

std::string module_folder()
{
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void *>(&module_folder), &info) || !info.dli_fname)
        return std::string();
    std::string path = info.dli_fname;
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

ModuleHandle load_library_beside_module(const char *fileName)
{
    return load_library_in_folder(module_folder(), fileName);
}

ModuleHandle load_library_in_folder(const std::string &folderName, const char *fileName)
{
    if (!fileName || !*fileName || std::string(fileName).find('/') != std::string::npos || folderName.empty())
        return 0;
    std::string folder = folderName;
    if (folder.back() != '/')
        folder.push_back('/');
    void *module = dlopen((folder + fileName).c_str(), RTLD_NOW | RTLD_LOCAL);
    return reinterpret_cast<ModuleHandle>(module);
}

void *library_symbol(ModuleHandle module, const char *name)
{
    if (!module || !name)
        return nullptr;
    return dlsym(reinterpret_cast<void *>(module), name);
}

void free_library(ModuleHandle module)
{
    if (module)
        dlclose(reinterpret_cast<void *>(module));
}

} // namespace xq
