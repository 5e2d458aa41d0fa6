// Faults on Windows: a non-continuable structured exception of our own code.
#include "fault.h"

#include "standin_export.h"

#include <cstdlib>
#include <windows.h>

namespace xq::standin
{

void raise_fault()
{
    RaiseException(XQ_STANDIN_FAULT_CODE, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    std::abort(); // not reached: nobody continues a non-continuable exception
}

} // namespace xq::standin
