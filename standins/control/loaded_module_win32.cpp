// Whether a library is loaded, on Windows.
#include "standin_control.h"

#include <windows.h>

namespace xq::standin
{

bool is_library_loaded(const std::string &folder, const char *fileName)
{
    std::string path = folder;
    if (!path.empty() && path.back() != '\\' && path.back() != '/')
        path.push_back('\\');
    // GetModuleHandleA neither loads the module nor adds a reference, so there is nothing to
    // release. The folder in the path tells apart libraries of equal name.
    return GetModuleHandleA((path + fileName).c_str()) != nullptr;
}

std::string variant_folder(const char *missingExport)
{
    return module_folder() + "variants\\no_" + missingExport + "\\";
}

} // namespace xq::standin
