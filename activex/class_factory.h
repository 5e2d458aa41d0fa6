// The class factory of the control class.
#ifndef XQ_ACTIVEX_CLASS_FACTORY_H
#define XQ_ACTIVEX_CLASS_FACTORY_H

#include <windows.h>

namespace xq
{

// Makes a factory for TXQFPEngX and gives its interface riid in *object
// (nil on failure).
HRESULT create_class_factory(REFIID riid, void **object);

} // namespace xq

#endif
