// The automation interface as hosts rely on it: every member of
// IXQFPEngX in vtable order with its dispatch identifier, kind and
// parameters, and the events of IXQFPEngXEvents. Parameters read
// "<flags> <type>", for example "in,out VARIANT*" or "out,retval long*";
// types of the standard OLE library read "stdole.OLE_HANDLE".
#ifndef XQ_TESTS_EXPECTED_INTERFACE_H
#define XQ_TESTS_EXPECTED_INTERFACE_H

#include <windows.h>
#include <oaidl.h>

#include <string>
#include <vector>

namespace xqtest
{

struct ExpectedMember {
    const wchar_t *name;
    DISPID dispId;
    INVOKEKIND kind;
    std::vector<std::string> params;
    std::string result; // the declared result type
};

const std::vector<ExpectedMember> &expected_interface_members();
const std::vector<ExpectedMember> &expected_event_members();

} // namespace xqtest

#endif
