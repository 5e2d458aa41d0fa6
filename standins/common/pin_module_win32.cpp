/*
 * Finds its own module by the address of pin_this_module, so no file name is needed.
 */
#include "pin_module.h"

#include <windows.h>

namespace xq::standin
{

void pin_this_module()
{
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&pin_this_module), &self);
}

} // namespace xq::standin
