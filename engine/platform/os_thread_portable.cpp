// Threads, native build: detached POSIX threads with the stack size asked
// for. The priority request is ignored here: raising a thread above the
// others needs privileges a native test run does not have, and nothing
// observable depends on it.
#include "os_thread.h"

#include "message_loop_portable.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits.h>
#include <mutex>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace xq
{

namespace
{

using Clock = std::chrono::steady_clock;

std::atomic<int> liveThreads{0};

Clock::time_point deadline_after(int timeoutMs)
{
    return Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
}

} // namespace

struct ThreadEnd::State {
    std::atomic<bool> ended{false};
    std::mutex lock;
    std::condition_variable signalled;
};

ThreadEnd::ThreadEnd() : state_(new State) {}

ThreadEnd::~ThreadEnd() = default;

bool ThreadEnd::ended() const
{
    return state_->ended.load(std::memory_order_acquire);
}

bool ThreadEnd::wait(int timeoutMs) const
{
    std::unique_lock<std::mutex> held(state_->lock);
    return state_->signalled.wait_until(held, deadline_after(timeoutMs), [this] { return ended(); });
}

bool ThreadEnd::wait_servicing_sent(int timeoutMs) const
{
    return detail::serve_sent_until([this] { return ended(); }, deadline_after(timeoutMs));
}

void ThreadEnd::mark_ended()
{
    {
        std::lock_guard<std::mutex> held(state_->lock);
        state_->ended.store(true, std::memory_order_release);
    }
    state_->signalled.notify_all();
    detail::wake_sent_servers();
}

// What a new thread is handed: its function and its end signal.
struct ThreadStart {
    std::function<void()> fn;
    std::shared_ptr<ThreadEnd> end;

    static void *run(void *context)
    {
        std::unique_ptr<ThreadStart> start(static_cast<ThreadStart *>(context));
        try {
            start->fn();
        } catch (...) {
            // Nothing crosses the thread's boundary.
        }
        start->fn = nullptr; // what fn captured goes before the end is told
        std::shared_ptr<ThreadEnd> end = std::move(start->end);
        start.reset();
        liveThreads.fetch_sub(1, std::memory_order_acq_rel);
        end->mark_ended();
        return nullptr;
    }
};

std::shared_ptr<ThreadEnd> start_thread(std::function<void()> fn, const ThreadOptions &options)
{
    auto end = std::make_shared<ThreadEnd>();
    std::unique_ptr<ThreadStart> start(new ThreadStart{std::move(fn), end});

    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return nullptr;
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (options.stackSize > 0) {
        size_t page = (size_t)sysconf(_SC_PAGESIZE);
        size_t size = std::max(options.stackSize, (size_t)PTHREAD_STACK_MIN);
        size = (size + page - 1) / page * page;
        pthread_attr_setstacksize(&attributes, size);
    }
    liveThreads.fetch_add(1, std::memory_order_acq_rel);
    pthread_t thread;
    int failed = pthread_create(&thread, &attributes, &ThreadStart::run, start.get());
    pthread_attr_destroy(&attributes);
    if (failed) {
        liveThreads.fetch_sub(1, std::memory_order_acq_rel);
        return nullptr;
    }
    start.release(); // the thread owns it now
    return end;
}

int live_thread_count()
{
    return liveThreads.load(std::memory_order_acquire);
}

void sleep_ms(int ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace xq
