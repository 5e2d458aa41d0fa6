// Guarded calls, native build: a stand-in library "raises" by throwing, and
// any exception that reaches the guard counts as a raise.
#include "guarded_call.h"

namespace xq
{

bool guarded_call(void (*fn)(void *context), void *context)
{
    try {
        fn(context);
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace xq
