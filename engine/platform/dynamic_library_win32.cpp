// Run-time libraries, Windows: loaded by full path from this module's own
// folder, with the altered search order so that their own dependencies
// are also looked for there first.
#include "dynamic_library.h"

#include <windows.h>

namespace xq
{

namespace
{

std::wstring module_folder_wide()
{
    HMODULE self = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(&module_folder_wide), &self))
        return std::wstring();
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(self, &path[0], (DWORD)path.size());
        if (n == 0)
            return std::wstring();
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash + 1);
}

// The 8-bit name in the system code page as UTF-16; empty when it does not
// convert.
std::wstring widen(const std::string &text)
{
    if (text.empty())
        return std::wstring();
    int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), (int)text.size(), nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring wide((size_t)n, L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.c_str(), (int)text.size(), &wide[0], n);
    return wide;
}

// Loads fileName from a folder given in UTF-16, so that the module's own
// folder is used as it is even when its name has no 8-bit form.
ModuleHandle load_from(std::wstring folder, const char *fileName)
{
    if (!fileName || !*fileName || folder.empty())
        return 0;
    std::wstring name = widen(fileName);
    if (name.empty() || name.find_first_of(L"\\/:") != std::wstring::npos)
        return 0;
    if (folder.back() != L'\\' && folder.back() != L'/')
        folder.push_back(L'\\');
    // No error box for a missing library: the caller reports it.
    UINT previous = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
    HMODULE module = LoadLibraryExW((folder + name).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    SetErrorMode(previous);
    return reinterpret_cast<ModuleHandle>(module);
}

} // namespace

std::string module_folder()
{
    std::wstring wide = module_folder_wide();
    if (wide.empty())
        return std::string();
    int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), (int)wide.size(), nullptr, 0, nullptr, nullptr);
    std::string folder((size_t)n, '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.c_str(), (int)wide.size(), &folder[0], n, nullptr, nullptr);
    return folder;
}

ModuleHandle load_library_beside_module(const char *fileName)
{
    return load_from(module_folder_wide(), fileName);
}

ModuleHandle load_library_in_folder(const std::string &folderName, const char *fileName)
{
    return load_from(widen(folderName), fileName);
}

void *library_symbol(ModuleHandle module, const char *name)
{
    if (!module || !name)
        return nullptr;
    return reinterpret_cast<void *>(GetProcAddress(reinterpret_cast<HMODULE>(module), name));
}

void free_library(ModuleHandle module)
{
    if (module)
        FreeLibrary(reinterpret_cast<HMODULE>(module));
}

} // namespace xq
