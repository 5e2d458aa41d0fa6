// An algorithm context owned the C++ way, for the tests, benchmarks and
// tools: released by alg_context_free however the owner ends.
#ifndef XQ_CONTEXT_HOLDER_H
#define XQ_CONTEXT_HOLDER_H

#include "alg.h"

#include <memory>

namespace xq::test
{

struct ContextDeleter {
    void operator()(AlgContext *ctx) const noexcept { alg_context_free(ctx); }
};
using Context = std::unique_ptr<AlgContext, ContextDeleter>;

// A new context with the profile-0 settings; nil when memory runs out.
inline Context make_context()
{
    return Context(alg_context_create());
}

} // namespace xq::test

#endif
