// The library's one allocation pair: zero-filled blocks, with counting and
// failure injection for tests.
#include "core/alg_internal.h"

#include <atomic>
#include <stdlib.h>

namespace {
std::atomic<long> allocations{0};
std::atomic<long> fail_countdown{-1};
} // namespace

void *alg_alloc(size_t size)
{
    long left = fail_countdown.load(std::memory_order_relaxed);
    // A negative countdown never refuses. Otherwise each call uses up one permitted success: after
    // alg_alloc_fail_after(2) two calls go through, and later ones return null until the hook is
    // set again.
    if (left >= 0) {
        if (left == 0)
            return nullptr;
        fail_countdown.store(left - 1, std::memory_order_relaxed);
    }
    // A zero-size request takes one byte, so a null result can only mean failure.
    void *block = calloc(1, size ? size : 1);
    if (block)
        allocations.fetch_add(1, std::memory_order_relaxed);
    return block;
}

void alg_free(void *block)
{
    free(block);
}

long alg_alloc_count(void)
{
    return allocations.load(std::memory_order_relaxed);
}

void alg_alloc_fail_after(long successes)
{
    fail_countdown.store(successes, std::memory_order_relaxed);
}
