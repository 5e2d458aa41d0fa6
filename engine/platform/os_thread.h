// Threads of the product: the capture thread runs at the highest priority
// with a stack of its own size, and the host thread waits for it while
// answering the messages it sends.
//
// Every thread started here is counted until its function has returned,
// so the DLL is never unloaded under one (the control's DllCanUnloadNow).
#ifndef XQ_PLATFORM_OS_THREAD_H
#define XQ_PLATFORM_OS_THREAD_H

#include <functional>
#include <memory>

namespace xq {

// Set once when a thread's function has returned; shared, so that a waiter
// holds its own reference and never touches the thread object itself.
class ThreadEnd {
public:
    ThreadEnd();
    ~ThreadEnd();
    ThreadEnd(const ThreadEnd &) = delete;
    ThreadEnd &operator=(const ThreadEnd &) = delete;

    bool ended() const;
    // Waits up to timeoutMs for the end, handling meanwhile every message
    // that another thread sends to the calling thread (but no posted one):
    // the thread waited for may itself be waiting in such a send. True when
    // the thread has ended.
    bool wait_servicing_sent(int timeoutMs) const;
    // A plain wait, for threads that own no window.
    bool wait(int timeoutMs) const;

    void mark_ended(); // called by the thread wrapper only

private:
    struct State;
    State *state_;
};

struct ThreadOptions {
    size_t stackSize = 0;        // bytes; 0 for the platform's default
    bool highestPriority = false;
};

// Starts fn on a new detached thread. Returns its end signal, or nil when
// the thread could not be created (fn is then not run).
std::shared_ptr<ThreadEnd> start_thread(std::function<void()> fn, const ThreadOptions &options = {});

// Number of threads started by start_thread whose function has not yet
// returned.
int live_thread_count();

// Sleeps the calling thread.
void sleep_ms(int ms);

} // namespace xq

#endif
