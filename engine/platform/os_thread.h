// Threads of the product: the capture thread runs at the highest priority
// with a stack of its own size, and the host thread waits for it while
// answering the messages it sends.
//
// Every thread started here is counted until its function has returned,
// so the DLL is never unloaded under one (the control's DllCanUnloadNow).
#ifndef XQ_PLATFORM_OS_THREAD_H
#define XQ_PLATFORM_OS_THREAD_H

#include <cstddef>
#include <functional>
#include <memory>

namespace xq
{

struct ThreadStart;

// Set once when a thread's function has returned; shared, so that a waiter
// holds its own reference and never touches the thread object itself.
// Timeouts are in milliseconds; 0 (or less) only looks.
class ThreadEnd
{
  public:
    ThreadEnd();
    ~ThreadEnd();
    ThreadEnd(const ThreadEnd &) = delete;
    ThreadEnd &operator=(const ThreadEnd &) = delete;

    bool ended() const;
    // Waits up to timeoutMs for the end, handling meanwhile every message
    // that another thread sends to the calling thread (but no posted one,
    // which could re-enter the host): the thread waited for may itself be
    // waiting in such a send. True when the thread has ended.
    bool wait_servicing_sent(int timeoutMs) const;
    // A plain wait, for threads that own no window.
    bool wait(int timeoutMs) const;

  private:
    friend struct ThreadStart; // the thread wrapper marks the end
    void mark_ended();

    struct State;
    std::unique_ptr<State> state_;
};

struct ThreadOptions {
    size_t stackSize = 0; // bytes reserved; 0 for the platform's default
    bool highestPriority = false;
};

// Starts fn on a new detached thread. Returns its end signal, or nil when
// the thread could not be created (fn is then not run). An exception
// escaping fn is dropped at the thread's boundary. The end is signalled
// after fn has returned and fn itself (with whatever it captured) has been
// destroyed.
std::shared_ptr<ThreadEnd> start_thread(std::function<void()> fn, const ThreadOptions &options = {});

// Number of threads started by start_thread whose function has not yet
// returned and been destroyed. A thread no longer counts by the time its end
// is signalled. (On Windows each thread also holds a reference to the
// module that started it until it exits, so that the module outlives the
// thread's last instructions.)
int live_thread_count();

// Sleeps the calling thread.
void sleep_ms(int ms);

} // namespace xq

#endif
