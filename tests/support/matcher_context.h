// A context with its matcher work area made, for the matcher's own tests
// and benchmarks, which reach into the work area. Needs the library's
// internal headers: only targets linking xqalg_internal include it.
#ifndef XQ_MATCHER_CONTEXT_H
#define XQ_MATCHER_CONTEXT_H

#include "context_holder.h"
#include "matching/match_internal.h"

namespace xq::test
{

// Nil when memory runs out.
inline Context matcher_context()
{
    Context ctx = make_context();
    if (ctx && ensure_match_workspace(ctx.get()) != ALG_OK)
        ctx.reset();
    return ctx;
}

} // namespace xq::test

#endif
