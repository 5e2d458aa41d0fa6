// Threads, Windows: _beginthreadex with an explicit stack reserve; the end
// signal is a manual-reset event; the servicing wait lets only sent
// messages through.
#include "os_thread.h"

#include <atomic>
#include <climits>
#include <process.h>
#include <windows.h>

namespace xq
{

namespace
{

std::atomic<int> liveThreads{0};

// Milliseconds left of a wait begun at `start`; 0 once it is over.
DWORD remaining(DWORD start, DWORD limit)
{
    DWORD elapsed = GetTickCount() - start;
    return elapsed >= limit ? 0 : limit - elapsed;
}

} // namespace

struct ThreadEnd::State {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr); // manual reset, not yet set
    State() = default;
    State(const State &) = delete;
    State &operator=(const State &) = delete;
    ~State()
    {
        if (event)
            CloseHandle(event);
    }
};

ThreadEnd::ThreadEnd() : state_(new State) {}

ThreadEnd::~ThreadEnd() = default;

bool ThreadEnd::ended() const
{
    return WaitForSingleObject(state_->event, 0) == WAIT_OBJECT_0;
}

bool ThreadEnd::wait(int timeoutMs) const
{
    return WaitForSingleObject(state_->event, timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0) ==
           WAIT_OBJECT_0;
}

bool ThreadEnd::wait_servicing_sent(int timeoutMs) const
{
    const DWORD limit = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0;
    const DWORD start = GetTickCount();
    for (;;) {
        DWORD woken = MsgWaitForMultipleObjectsEx(1, &state_->event, remaining(start, limit), QS_SENDMESSAGE,
                                                  MWMO_INPUTAVAILABLE);
        if (woken == WAIT_OBJECT_0)
            return true;
        if (woken != WAIT_OBJECT_0 + 1)
            break; // timed out, or the wait failed
        // Dispatches the sent messages only; posted ones stay queued for the
        // host's own loop (dispatching them here would re-enter the host).
        MSG msg;
        PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
        if (remaining(start, limit) == 0)
            break;
    }
    return ended();
}

void ThreadEnd::mark_ended()
{
    SetEvent(state_->event);
}

// What a new thread is handed: its function, its end signal and its
// reference to the module that holds this code.
struct ThreadStart {
    std::function<void()> fn;
    std::shared_ptr<ThreadEnd> end;
    HMODULE module = nullptr;

    static unsigned __stdcall run(void *context)
    {
        HMODULE module;
        {
            std::unique_ptr<ThreadStart> start(static_cast<ThreadStart *>(context));
            try {
                start->fn();
            } catch (...) {
                // Nothing crosses the thread's boundary.
            }
            start->fn = nullptr; // what fn captured goes before the end is told
            std::shared_ptr<ThreadEnd> end = std::move(start->end);
            module = start->module;
            start.reset();
            liveThreads.fetch_sub(1, std::memory_order_acq_rel);
            end->mark_ended();
        }
        // The module may be unloaded as soon as the count has dropped; the
        // thread's own reference keeps it until the thread is out of it.
        if (module)
            FreeLibraryAndExitThread(module, 0);
        return 0;
    }

    static std::shared_ptr<ThreadEnd> launch(std::function<void()> fn, const ThreadOptions &options)
    {
        auto end = std::make_shared<ThreadEnd>();
        if (!end->state_->event)
            return nullptr;
        std::unique_ptr<ThreadStart> start(new ThreadStart{std::move(fn), end});
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(&ThreadStart::run), &start->module);
        const unsigned stack =
            options.stackSize > UINT_MAX ? UINT_MAX : static_cast<unsigned>(options.stackSize);
        unsigned flags = CREATE_SUSPENDED;
        if (stack)
            flags |= STACK_SIZE_PARAM_IS_A_RESERVATION;
        liveThreads.fetch_add(1, std::memory_order_acq_rel);
        unsigned id = 0;
        HANDLE thread = reinterpret_cast<HANDLE>(
            _beginthreadex(nullptr, stack, &ThreadStart::run, start.get(), flags, &id));
        if (!thread) {
            liveThreads.fetch_sub(1, std::memory_order_acq_rel);
            if (start->module)
                FreeLibrary(start->module);
            return nullptr;
        }
        start.release(); // the thread owns it now
        if (options.highestPriority)
            SetThreadPriority(thread, THREAD_PRIORITY_TIME_CRITICAL);
        ResumeThread(thread);
        CloseHandle(thread);
        return end;
    }
};

std::shared_ptr<ThreadEnd> start_thread(std::function<void()> fn, const ThreadOptions &options)
{
    return ThreadStart::launch(std::move(fn), options);
}

int live_thread_count()
{
    return liveThreads.load(std::memory_order_acquire);
}

void sleep_ms(int ms)
{
    Sleep(ms > 0 ? static_cast<DWORD>(ms) : 0);
}

} // namespace xq
