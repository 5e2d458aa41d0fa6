// Libraries loaded at run time, always from the folder of the module that
// holds this code (the engine DLL, or a test program that links the engine
// statically), never through the current directory or the search path: a
// library planted there must not run inside the host.
#ifndef XQ_PLATFORM_DYNAMIC_LIBRARY_H
#define XQ_PLATFORM_DYNAMIC_LIBRARY_H

#include <cstdint>
#include <string>

namespace xq
{

// The module handle as a number (an HMODULE on Windows); 0 is none.
using ModuleHandle = uintptr_t;

// Loads fileName (a bare file name such as "dpFpFns.dll") from the folder
// of this module. 0 when it cannot be loaded.
ModuleHandle load_library_beside_module(const char *fileName);
// The same from a given folder (with its trailing separator); the reader
// manager's tests point it at folders of other library builds.
ModuleHandle load_library_in_folder(const std::string &folder, const char *fileName);
// The export of that name, or nil.
void *library_symbol(ModuleHandle module, const char *name);
// Drops one reference to a loaded library; 0 does nothing.
void free_library(ModuleHandle module);

// The folder of this module, with a trailing separator.
std::string module_folder();

} // namespace xq

#endif
