// Run-time libraries, native build: shared objects named like their
// Windows counterparts, loaded by full path from this module's folder.
#include "dynamic_library.h"

#include <climits>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

namespace xq
{

namespace
{

// The object (program or shared library) whose segments hold an address.
struct ObjectSearch {
    uintptr_t address = 0;
    bool found = false;
    bool isProgram = false;
    std::string path;
};

int find_object(struct dl_phdr_info *info, size_t, void *data)
{
    auto *search = static_cast<ObjectSearch *>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &segment = info->dlpi_phdr[i];
        if (segment.p_type != PT_LOAD)
            continue;
        uintptr_t start = info->dlpi_addr + segment.p_vaddr;
        if (search->address >= start && search->address - start < segment.p_memsz) {
            search->found = true;
            search->isProgram = !info->dlpi_name || !*info->dlpi_name;
            if (!search->isProgram)
                search->path = info->dlpi_name;
            return 1;
        }
    }
    return 0;
}

} // namespace

std::string module_folder()
{
    // The loader names the program only as it was started (possibly a bare
    // name found through PATH); the kernel knows its real path.
    ObjectSearch search;
    search.address = reinterpret_cast<uintptr_t>(&module_folder);
    dl_iterate_phdr(&find_object, &search);
    std::string path = search.path;
    if (!search.found || search.isProgram) {
        char buffer[PATH_MAX];
        ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
        if (n <= 0)
            return std::string();
        path.assign(buffer, (size_t)n);
    }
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
