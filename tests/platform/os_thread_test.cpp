// Threads and their end signal: the servicing wait answers the sends of
// the thread it waits for (and nothing posted), times out for a thread
// that goes on, and threads are counted until their function is gone.
#include "os_thread.h"

#include "message_window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace xq
{
namespace
{

constexpr unsigned POSTED = 1024 + 201;
constexpr unsigned SENT = 1024 + 202;
// A bound on waits that should end long before it; never a means of
// synchronisation.
constexpr int LONG_MS = 10000;

// Something a thread's function captures: tells when it is destroyed and
// how many threads were counted then.
struct Witness {
    std::atomic<int> *countAtDestruction;
    explicit Witness(std::atomic<int> *count) : countAtDestruction(count) {}
    ~Witness() { countAtDestruction->store(live_thread_count()); }
};

// Bytes of stack the calling thread was given.
size_t stack_reserve()
{
#ifdef _WIN32
    // The regions of the reservation this frame lies in, added up.
    MEMORY_BASIC_INFORMATION region{};
    VirtualQuery(&region, &region, sizeof region);
    void *const reservation = region.AllocationBase;
    size_t size = 0;
    auto *at = static_cast<char *>(reservation);
    while (VirtualQuery(at, &region, sizeof region) && region.AllocationBase == reservation) {
        size += region.RegionSize;
        at += region.RegionSize;
    }
    return size;
#else
    pthread_attr_t attributes;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
        pthread_attr_getstacksize(&attributes, &size);
        pthread_attr_destroy(&attributes);
    }
    return size;
#endif
}

TEST(os_thread_test, the_servicing_wait_answers_the_sends_of_the_thread_it_waits_for)
{
    std::vector<unsigned> seen;
    MessageWindow host([&](unsigned message, uintptr_t wParam, intptr_t) {
        seen.push_back(message);
        return static_cast<intptr_t>(wParam + 1);
    });
    const WindowHandle target = host.handle();
    std::atomic<intptr_t> answer{-1};
    auto end = start_thread([target, &answer] {
        post_message(target, POSTED);
        answer = send_message(target, SENT, 41);
    });
    ASSERT_TRUE(end);
    ASSERT_TRUE(end->wait_servicing_sent(LONG_MS));
    EXPECT_EQ(answer, 42);
    EXPECT_EQ(seen, std::vector<unsigned>{SENT}); // the post waits for the host's own loop
    pump_messages();
    EXPECT_EQ(seen, (std::vector<unsigned>{SENT, POSTED}));
}

TEST(os_thread_test, waits_answer_false_at_their_timeout_for_a_thread_that_goes_on)
{
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto end = start_thread([released] { released.wait(); });
    ASSERT_TRUE(end);
    EXPECT_FALSE(end->wait_servicing_sent(20));
    EXPECT_FALSE(end->wait(20));
    EXPECT_FALSE(end->wait(0));
    EXPECT_FALSE(end->ended());
    release.set_value();
    EXPECT_TRUE(end->wait(LONG_MS));
    EXPECT_TRUE(end->ended());
    EXPECT_TRUE(end->wait_servicing_sent(0));
}

TEST(os_thread_test, a_thread_counts_until_its_function_has_returned_and_gone)
{
    const int before = live_thread_count();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::promise<void> running;
    std::atomic<int> countAtDestruction{-1};
    auto witness = std::make_shared<Witness>(&countAtDestruction);
    auto end = start_thread([released, &running, witness] {
        running.set_value();
        released.wait();
    });
    witness.reset(); // the thread's function holds the last reference
    ASSERT_TRUE(end);
    running.get_future().wait();
    EXPECT_EQ(live_thread_count(), before + 1);
    release.set_value();
    ASSERT_TRUE(end->wait(LONG_MS));
    EXPECT_EQ(countAtDestruction, before + 1); // what fn held went while it still counted
    EXPECT_EQ(live_thread_count(), before);
}

TEST(os_thread_test, an_exception_leaving_the_function_ends_the_thread_quietly)
{
    const int before = live_thread_count();
    auto end = start_thread([] { throw std::runtime_error("capture"); });
    ASSERT_TRUE(end);
    EXPECT_TRUE(end->wait(LONG_MS));
    EXPECT_EQ(live_thread_count(), before);
}

TEST(os_thread_test, a_thread_gets_the_stack_it_asks_for)
{
    constexpr size_t STACK_SIZE = 4u << 20;
    std::atomic<size_t> reserve{0};
    auto end = start_thread([&reserve] { reserve = stack_reserve(); }, ThreadOptions{STACK_SIZE, false});
    ASSERT_TRUE(end);
    ASSERT_TRUE(end->wait(LONG_MS));
    EXPECT_GE(reserve, STACK_SIZE);
}

#ifdef _WIN32
TEST(os_thread_test, a_thread_asked_for_the_highest_priority_runs_time_critical)
{
    std::atomic<int> priority{0};
    auto end = start_thread([&priority] { priority = GetThreadPriority(GetCurrentThread()); },
                            ThreadOptions{0, true});
    ASSERT_TRUE(end);
    ASSERT_TRUE(end->wait(LONG_MS));
    EXPECT_EQ(priority, THREAD_PRIORITY_TIME_CRITICAL);
}
#endif

} // namespace
} // namespace xq
