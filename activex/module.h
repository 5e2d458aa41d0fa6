// The DLL as an in-process COM server: the module that holds this code,
// and the counts of live objects and server locks that decide whether the
// DLL may be unloaded.
#ifndef XQ_ACTIVEX_MODULE_H
#define XQ_ACTIVEX_MODULE_H

#include <windows.h>

#include <string>

namespace xq
{

// The module that holds this code: the control DLL, or a test program
// that links the control's library.
HINSTANCE module_instance();
// Its full file name (empty when it cannot be had).
std::wstring module_path();

// Every COM object the module hands out (control, class factory,
// enumerators) counts itself from construction to destruction.
void object_created();
void object_destroyed();
// IClassFactory::LockServer.
void lock_module(bool lock);

} // namespace xq

#endif
