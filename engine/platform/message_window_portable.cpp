// Message windows, native build: the rules of Windows' window messages
// emulated with one queue per thread.
//
// One lock guards the registry of live windows and every thread's queues.
// A posted message joins the owning thread's posted queue; a message sent
// from another thread joins its sent queue and the sender waits on its own
// thread's condition until the call is answered, serving meanwhile what
// others send to it. No handler ever runs with the lock held.
#include "message_window.h"

#include "message_loop_portable.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace xq
{

namespace
{

using Handler = MessageWindow::Handler;
using Clock = std::chrono::steady_clock;

struct ThreadQueue;

// A cross-thread send waiting for its answer. It lives on the sender's
// stack; the sender does not return before `done` is set under the lock.
struct SentCall {
    WindowHandle window;
    unsigned message;
    uintptr_t wParam;
    intptr_t lParam;
    ThreadQueue *sender;
    intptr_t result = 0;
    bool done = false;
};

struct PostedMessage {
    WindowHandle window;
    unsigned message;
    uintptr_t wParam;
    intptr_t lParam;
};

// One thread's messages. `wake` is signalled whenever something is queued
// for the thread or one of its own sends is answered.
struct ThreadQueue {
    std::condition_variable wake;
    std::deque<SentCall *> sent;
    std::deque<PostedMessage> posted;
};

struct WindowRecord {
    std::shared_ptr<ThreadQueue> owner;
    std::shared_ptr<const Handler> handler;
};

struct Registry {
    std::mutex lock;
    std::unordered_map<WindowHandle, WindowRecord> windows;
    WindowHandle lastHandle = 0;            // handles are never reused
    std::vector<ThreadQueue *> sentServers; // threads in serve_sent_until
};

// Process-wide, like the system's own window table. Never destroyed, so
// that a detached thread still running at exit finds it intact.
Registry &registry()
{
    static Registry *const instance = new Registry;
    return *instance;
}

const std::shared_ptr<ThreadQueue> &this_thread_queue()
{
    thread_local const std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
    return queue;
}

// Depth of cross-thread sent messages the calling thread is handling.
thread_local int crossThreadSendDepth = 0;

intptr_t call_handler(const Handler &handler, unsigned message, uintptr_t wParam, intptr_t lParam)
{
    if (message < FIRST_WINDOW_MESSAGE || message > LAST_WINDOW_MESSAGE || !handler)
        return 0;
    try {
        return handler(message, wParam, lParam);
    } catch (...) {
        return 0;
    }
}

std::shared_ptr<const Handler> handler_of(Registry &r, WindowHandle window)
{
    auto it = r.windows.find(window);
    return it == r.windows.end() ? nullptr : it->second.handler;
}

// Takes the oldest message sent to `queue` (not empty), answers it with
// the lock released, and returns with the lock held again.
void serve_one_sent(std::unique_lock<std::mutex> &held, ThreadQueue &queue)
{
    Registry &r = registry();
    SentCall *call = queue.sent.front();
    queue.sent.pop_front();
    std::shared_ptr<const Handler> handler = handler_of(r, call->window);
    held.unlock();
    intptr_t result = 0;
    if (handler) {
        ++crossThreadSendDepth;
        result = call_handler(*handler, call->message, call->wParam, call->lParam);
        --crossThreadSendDepth;
    }
    held.lock();
    call->result = result;
    call->done = true;
    call->sender->wake.notify_all();
}

// Handles one message of the calling thread, sent ones first. False when
// none was queued. Called and returns with the lock held.
bool handle_one(std::unique_lock<std::mutex> &held, ThreadQueue &queue)
{
    if (!queue.sent.empty()) {
        serve_one_sent(held, queue);
        return true;
    }
    if (queue.posted.empty())
        return false;
    PostedMessage posted = queue.posted.front();
    queue.posted.pop_front();
    std::shared_ptr<const Handler> handler = handler_of(registry(), posted.window);
    if (handler) {
        held.unlock();
        call_handler(*handler, posted.message, posted.wParam, posted.lParam);
        held.lock();
    }
    return true;
}

} // namespace

struct MessageWindow::State {
    WindowHandle handle = 0;
};

MessageWindow::MessageWindow(Handler handler) : state_(new State)
{
    Registry &r = registry();
    WindowRecord record{this_thread_queue(), std::make_shared<const Handler>(std::move(handler))};
    std::lock_guard<std::mutex> held(r.lock);
    state_->handle = ++r.lastHandle;
    r.windows.emplace(state_->handle, std::move(record));
}

MessageWindow::~MessageWindow()
{
    Registry &r = registry();
    std::shared_ptr<const Handler> handler; // released after the lock
    {
        std::lock_guard<std::mutex> held(r.lock);
        auto it = r.windows.find(state_->handle);
        if (it == r.windows.end())
            return;
        handler = std::move(it->second.handler);
        ThreadQueue &owner = *it->second.owner;
        r.windows.erase(it);
        const WindowHandle self = state_->handle;
        owner.posted.erase(std::remove_if(owner.posted.begin(), owner.posted.end(),
                                          [self](const PostedMessage &m) { return m.window == self; }),
                           owner.posted.end());
        for (auto call = owner.sent.begin(); call != owner.sent.end();) {
            if ((*call)->window != self) {
                ++call;
                continue;
            }
            (*call)->result = 0;
            (*call)->done = true;
            (*call)->sender->wake.notify_all();
            call = owner.sent.erase(call);
        }
    }
}

WindowHandle MessageWindow::handle() const
{
    return state_->handle;
}

bool MessageWindow::post(unsigned message, uintptr_t wParam, intptr_t lParam) const
{
    return post_message(state_->handle, message, wParam, lParam);
}

intptr_t MessageWindow::send(unsigned message, uintptr_t wParam, intptr_t lParam) const
{
    return send_message(state_->handle, message, wParam, lParam);
}

bool post_message(WindowHandle window, unsigned message, uintptr_t wParam, intptr_t lParam)
{
    Registry &r = registry();
    std::lock_guard<std::mutex> held(r.lock);
    auto it = r.windows.find(window);
    if (it == r.windows.end())
        return false;
    ThreadQueue &owner = *it->second.owner;
    owner.posted.push_back(PostedMessage{window, message, wParam, lParam});
    owner.wake.notify_all();
    return true;
}

intptr_t send_message(WindowHandle window, unsigned message, uintptr_t wParam, intptr_t lParam)
{
    Registry &r = registry();
    ThreadQueue &self = *this_thread_queue();
    std::unique_lock<std::mutex> held(r.lock);
    auto it = r.windows.find(window);
    if (it == r.windows.end())
        return 0;
    if (it->second.owner.get() == &self) {
        // The owning thread's own send runs at once, like a call.
        std::shared_ptr<const Handler> handler = it->second.handler;
        held.unlock();
        return call_handler(*handler, message, wParam, lParam);
    }
    SentCall call{window, message, wParam, lParam, &self};
    ThreadQueue &owner = *it->second.owner;
    owner.sent.push_back(&call);
    owner.wake.notify_all();
    // While waiting, answer what other threads send to this one: the
    // owner may itself be sending here.
    while (!call.done) {
        if (!self.sent.empty())
            serve_one_sent(held, self);
        else
            self.wake.wait(held);
    }
    return call.result;
}

bool in_cross_thread_send()
{
    return crossThreadSendDepth > 0;
}

void pump_messages()
{
    ThreadQueue &self = *this_thread_queue();
    std::unique_lock<std::mutex> held(registry().lock);
    while (handle_one(held, self)) {
    }
}

bool pump_messages_until(const std::function<bool()> &done, int timeoutMs)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
    ThreadQueue &self = *this_thread_queue();
    for (;;) {
        pump_messages();
        if (done())
            return true;
        std::unique_lock<std::mutex> held(registry().lock);
        if (!self.sent.empty() || !self.posted.empty())
            continue;
        if (Clock::now() >= deadline)
            break;
        self.wake.wait_until(held, deadline);
    }
    return done();
}

void unregister_message_window_class() {}

namespace detail
{

bool serve_sent_until(const std::function<bool()> &ready, Clock::time_point deadline)
{
    Registry &r = registry();
    ThreadQueue &self = *this_thread_queue();
    std::unique_lock<std::mutex> held(r.lock);
    r.sentServers.push_back(&self);
    bool result;
    for (;;) {
        if ((result = ready()))
            break;
        if (!self.sent.empty()) {
            serve_one_sent(held, self);
            continue;
        }
        if (Clock::now() >= deadline) {
            result = ready();
            break;
        }
        self.wake.wait_until(held, deadline);
    }
    r.sentServers.erase(std::find(r.sentServers.begin(), r.sentServers.end(), &self));
    return result;
}

void wake_sent_servers()
{
    Registry &r = registry();
    std::lock_guard<std::mutex> held(r.lock);
    for (ThreadQueue *server : r.sentServers)
        server->wake.notify_all();
}

} // namespace detail

} // namespace xq
