// Guarded calls, 32-bit Windows: a structured exception frame of our own on
// the thread's handler chain. GCC's i686 code has no SEH frames of its own,
// so the frame is linked into fs:0 by hand; its handler unwinds the frames
// above it and jumps back into guarded_call, which then answers false.
#include "guarded_call.h"

#include <windows.h>

namespace xq
{

namespace
{

struct GuardFrame {
    GuardFrame *previous; // the handler chain: these two fields first, as
    void *handler;        // the system expects of every registration
    void *resume[5];      // __builtin_setjmp buffer
};

GuardFrame *chain_head()
{
    GuardFrame *head;
    __asm__ __volatile__("movl %%fs:0, %0" : "=r"(head));
    return head;
}

void set_chain_head(GuardFrame *head)
{
    __asm__ __volatile__("movl %0, %%fs:0" : : "r"(head) : "memory");
}

extern "C" EXCEPTION_DISPOSITION __cdecl guard_handler(EXCEPTION_RECORD *record, void *frame, CONTEXT *,
                                                       void *)
{
    if (record->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    GuardFrame *guard = static_cast<GuardFrame *>(frame);
    // Let the frames registered above ours (if any) unwind, which leaves
    // ours at the head of the chain, then resume in guarded_call.
    RtlUnwind(frame, nullptr, record, nullptr);
    set_chain_head(guard);
    __builtin_longjmp(guard->resume, 1);
}

// A C++ exception does not travel through the structured exception chain:
// it would unwind past guarded_call and leave the chain pointing at its dead
// frame. It is stopped here, in a frame of its own (guarded_call's is
// resumed by a long jump, which must skip no handler of its own).
__attribute__((noinline)) bool call_catching(void (*fn)(void *context), void *context)
{
    try {
        fn(context);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

bool guarded_call(void (*fn)(void *context), void *context)
{
    volatile GuardFrame guard;
    GuardFrame *frame = const_cast<GuardFrame *>(&guard);
    frame->previous = chain_head();
    frame->handler = reinterpret_cast<void *>(&guard_handler);
    set_chain_head(frame);
    if (__builtin_setjmp(frame->resume) == 0) {
        bool returned = call_catching(fn, context);
        set_chain_head(frame->previous);
        return returned;
    }
    set_chain_head(frame->previous);
    return false;
}

} // namespace xq
