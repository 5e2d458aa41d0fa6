// Calls into the reader run times under a guard. Those libraries report a
// fault by raising a structured exception (on Windows; the native stand-ins
// throw instead). The guard catches it and reports it as a false result. A
// C++ exception that reaches the guard counts as a raise too, on both
// builds, so none crosses a library boundary.
#ifndef XQ_PLATFORM_GUARDED_CALL_H
#define XQ_PLATFORM_GUARDED_CALL_H

#include <type_traits>
#include <utility>

namespace xq
{

// Runs fn(context). True when it returned normally, false when it raised.
// Nothing that fn's frames own is destroyed when it raises, so fn must be a
// thin call into a library, holding nothing that needs unwinding.
bool guarded_call(void (*fn)(void *context), void *context);

// The same for a callable. f must hold no resources of its own.
template <class F> bool guarded(F &&f)
{
    using Fn = std::remove_reference_t<F>;
    return guarded_call([](void *p) { (*static_cast<Fn *>(p))(); }, &f);
}

} // namespace xq

#endif
