// Faults natively: a C++ exception, which the caller's guard catches.
#include "fault.h"

#include "standin_export.h"

namespace xq::standin
{

void raise_fault()
{
    throw StandinFault{XQ_STANDIN_FAULT_CODE};
}

} // namespace xq::standin
