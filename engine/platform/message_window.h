// A message target serviced by the thread that made it: the engine's
// window. Work on other threads reaches the host thread only through it.
//
// Posted messages are queued and handled later, in the order posted, when
// the owning thread pumps its messages. A message sent from another thread
// is handled on the owning thread while the sender waits (the owning
// thread handles it when it pumps, or inside wait_servicing_sent); one
// sent from the owning thread itself is handled at once. Pending sent
// messages are handled before posted ones.
//
// On Windows this is a message-only window (HWND_MESSAGE) and the host's
// own message loop services it. The native build emulates the same rules
// with per-thread queues, so the engine's thread logic runs and is tested
// natively too.
#ifndef XQ_PLATFORM_MESSAGE_WINDOW_H
#define XQ_PLATFORM_MESSAGE_WINDOW_H

#include <cstdint>
#include <functional>

namespace xq {

// The window's handle as a number (an HWND on Windows); 0 is no window.
using WindowHandle = uintptr_t;

class MessageWindow {
public:
    // Runs on the owning thread for every message; its result is what a
    // sender receives.
    using Handler = std::function<intptr_t(unsigned message, uintptr_t wParam, intptr_t lParam)>;

    // Made on the thread that will service it.
    explicit MessageWindow(Handler handler);
    // Destroyed on the owning thread. Posted messages still queued for the
    // window are discarded; a sender still waiting gets 0.
    ~MessageWindow();
    MessageWindow(const MessageWindow &) = delete;
    MessageWindow &operator=(const MessageWindow &) = delete;

    WindowHandle handle() const;
    bool post(unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0) const;
    intptr_t send(unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0) const;

private:
    struct State;
    State *state_;
};

// Posting by handle, from any thread (the reader's UI-link callback knows
// only the handle). False when the handle names no live window.
bool post_message(WindowHandle window, unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0);

// True while the calling thread is handling a message that another thread
// sent and is waiting for (the sender cannot go on until the handler
// returns).
bool in_cross_thread_send();

// Handles every message queued for the calling thread (sent ones first,
// then posted ones) and returns when none is left. What a host's message
// loop does; the tests and the native hosts use it.
void pump_messages();

// Pumps the calling thread's messages until `done` answers true or
// timeoutMs milliseconds have passed, sleeping while nothing arrives.
// Returns done()'s last answer.
bool pump_messages_until(const std::function<bool()> &done, int timeoutMs);

} // namespace xq

#endif
