// Guarded calls: a raise inside the call becomes a false result, a normal
// return a true one, and the thread's exception handling stays whole.
#include "guarded_call.h"

#include <gtest/gtest.h>

#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
#endif

namespace xq
{
namespace
{

#ifdef _WIN32
constexpr DWORD LIBRARY_FAULT = 0xE0584631; // a code of our own, as a library raises
#endif

void returns(void *context)
{
    // Counts through the context pointer, so a test sees both that the function ran and that its
    // context reached it.
    ++*static_cast<int *>(context);
}

void throws(void *)
{
    throw std::runtime_error("library fault");
}

#ifdef _WIN32
void raises(void *)
{
    RaiseException(LIBRARY_FAULT, EXCEPTION_NONCONTINUABLE, 0, nullptr);
}

void faults(void *)
{
    // The lowest addresses are not mapped in a Windows process, so the write faults. Both
    // volatiles keep the compiler from reasoning about the address or dropping the store.
    volatile int *volatile address = reinterpret_cast<int *>(static_cast<uintptr_t>(0x10));
    *address = 1; // access violation
}
#endif

struct Raise {
    const char *label;
    void (*fn)(void *);
};

// The tests run through every row; outside Windows the C++ exception is the only one.
const Raise RAISES[] = {
    {"C++ exception", &throws},
#ifdef _WIN32
    {"raised exception", &raises},
    {"access violation", &faults},
#endif
};

TEST(guarded_call_test, a_call_that_returns_answers_true)
{
    int calls = 0;
    EXPECT_TRUE(guarded_call(&returns, &calls));
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(guarded([&] { ++calls; }));
    EXPECT_EQ(calls, 2);
}

TEST(guarded_call_test, a_call_that_raises_answers_false)
{
    // The second round shows that a guard which has stopped a raise can stop the same kind again
    // on this thread.
    for (int round = 0; round < 2; ++round) {
        for (const Raise &raise : RAISES) {
            SCOPED_TRACE(raise.label);
            EXPECT_FALSE(guarded_call(raise.fn, nullptr));
        }
    }
}

TEST(guarded_call_test, exceptions_still_work_after_a_raise)
{
    for (const Raise &raise : RAISES) {
        SCOPED_TRACE(raise.label);
        ASSERT_FALSE(guarded_call(raise.fn, nullptr));
        bool caught = false;
        try {
            // Thrown and caught outside any guard, to check that ordinary unwinding still works on
            // this thread after the raise.
            throw std::runtime_error("after");
        } catch (const std::runtime_error &) {
            caught = true;
        }
        EXPECT_TRUE(caught);
        int calls = 0;
        EXPECT_TRUE(guarded_call(&returns, &calls));
    }
}

TEST(guarded_call_test, an_inner_guard_stops_the_raise_for_the_outer_one)
{
    for (const Raise &raise : RAISES) {
        SCOPED_TRACE(raise.label);
        // Starts as true, so the false below can only come from the inner guard.
        bool inner = true;
        EXPECT_TRUE(guarded([&] { inner = guarded_call(raise.fn, nullptr); }));
        EXPECT_FALSE(inner);
        // The inner call returns normally here, and the raise comes after it. Leaving the inner
        // guard must put the outer one back in charge, or this raise would go past it.
        EXPECT_FALSE(guarded([&] {
            int calls = 0;
            guarded_call(&returns, &calls);
            raise.fn(nullptr);
        }));
    }
}

} // namespace
} // namespace xq
