// The control's type library, loaded once from the module's own resource
// (so it serves before the DLL is registered), and one type information
// per type, cached for the life of the module.
#ifndef XQ_ACTIVEX_TYPEINFO_H
#define XQ_ACTIVEX_TYPEINFO_H

#include <windows.h>
#include <oaidl.h>

namespace xq
{

enum class TypeInfoId { IXQFPEngX, IXQFPEngXEvents, XQFPEngX };

// The library, with a reference for the caller.
HRESULT load_type_library(ITypeLib **library);
// The type information of one type, borrowed: the cache holds the
// reference (valid until release_typeinfos). For IXQFPEngX it is the
// dispatch side of the dual interface.
HRESULT get_typeinfo(TypeInfoId id, ITypeInfo **info);
// Drops the cache; called when the DLL is unloaded.
void release_typeinfos();

} // namespace xq

#endif
