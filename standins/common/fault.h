// Raising a fault the way a reader run time does: a structured exception
// on Windows (XQ_STANDIN_FAULT_CODE), a thrown StandinFault natively.
//
// On Windows nothing of the raising function's frames is unwound (the
// caller's guard resumes above them), so a stand-in raises first thing in
// an export, before it takes a lock or owns anything.
#ifndef XQ_STANDIN_FAULT_H
#define XQ_STANDIN_FAULT_H

namespace xq::standin
{

struct StandinFault {
    unsigned code;
};

[[noreturn]] void raise_fault();

} // namespace xq::standin

#endif
