// The control's registration: the class, program identifier and type
// library keys that containers and CreateObject look for.
#ifndef XQ_ACTIVEX_REGISTRATION_H
#define XQ_ACTIVEX_REGISTRATION_H

#include <windows.h>
#include <oleidl.h>

namespace xq
{

// The control's program identifier.
extern const wchar_t PROG_ID[];
// OLEMISC flags of the control: invisible at run time, plus recompose on
// resize, cannot link inside, inside-out, activate when visible and set
// client site first (0x20591).
constexpr DWORD CONTROL_MISC_STATUS = OLEMISC_INVISIBLEATRUNTIME | OLEMISC_RECOMPOSEONRESIZE |
                                      OLEMISC_CANTLINKINSIDE | OLEMISC_INSIDEOUT |
                                      OLEMISC_ACTIVATEWHENVISIBLE | OLEMISC_SETCLIENTSITEFIRST;
static_assert(CONTROL_MISC_STATUS == 0x20591, "the registered status of the control");

// Writes every key of the control and registers its type library from the
// module's own resource. On failure removes what it wrote and returns
// SELFREG_E_CLASS or SELFREG_E_TYPELIB.
HRESULT register_server();
// Removes every key register_server writes and the type library's
// registration. S_OK also when nothing was registered.
HRESULT unregister_server();

} // namespace xq

#endif
