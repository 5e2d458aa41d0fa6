// A message target serviced by the thread that made it: the engine's
// window. Work on other threads reaches the host thread only through it.
//
// Posted messages are queued and handled later, in the order posted, when
// the owning thread pumps its messages. A message sent from another thread
// is handled on the owning thread while the sender waits (the owning
// thread handles it when it pumps, inside wait_servicing_sent, or while it
// is itself blocked in a send to another thread); one sent from the owning
// thread itself is handled at once. Pending sent messages are handled
// before posted ones. A thread blocked in a send handles, meanwhile, the
// messages other threads send to it, so two threads sending to each other
// do not deadlock.
//
// On Windows this is a message-only window (HWND_MESSAGE) and the host's
// own message loop services it. The native build emulates the same rules
// with per-thread queues, so the engine's thread logic runs and is tested
// natively too.
#ifndef XQ_PLATFORM_MESSAGE_WINDOW_H
#define XQ_PLATFORM_MESSAGE_WINDOW_H

#include <cstdint>
#include <functional>
#include <memory>

namespace xq
{

// The window's handle as a number (an HWND on Windows); 0 is no window.
using WindowHandle = uintptr_t;

// The messages a window's handler receives: WM_USER (1024) up to 0xBFFF,
// the ranges private to a window. Others are the system's and get its
// default handling (on Windows DefWindowProc; natively they are ignored
// and answer 0).
constexpr unsigned FIRST_WINDOW_MESSAGE = 0x0400;
constexpr unsigned LAST_WINDOW_MESSAGE = 0xBFFF;

class MessageWindow
{
  public:
    // Runs on the owning thread for every message of the window's own range;
    // its result is what a sender receives. It must not throw: an exception
    // is dropped at the window's boundary and the sender receives 0.
    using Handler = std::function<intptr_t(unsigned message, uintptr_t wParam, intptr_t lParam)>;

    // Made on the thread that will service it. handle() is 0 when the
    // window could not be made; posting to it then fails and sending
    // answers 0.
    explicit MessageWindow(Handler handler);
    // Destroyed on the owning thread, possibly from inside its own handler.
    // Posted messages still queued for the window are discarded; a sender
    // still waiting gets 0 (at the latest when the owning thread next looks
    // at its messages).
    ~MessageWindow();
    MessageWindow(const MessageWindow &) = delete;
    MessageWindow &operator=(const MessageWindow &) = delete;

    WindowHandle handle() const;
    bool post(unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0) const;
    intptr_t send(unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0) const;

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// Posting by handle, from any thread (the reader's UI-link callback knows
// only the handle). False when the handle names no live window.
bool post_message(WindowHandle window, unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0);

// Sending by handle, from any thread: a thread that may outlive the window
// holds its handle, never the object. 0 when the handle names no live
// window, or when the window is destroyed before it handles the message.
intptr_t send_message(WindowHandle window, unsigned message, uintptr_t wParam = 0, intptr_t lParam = 0);

// True while the calling thread is handling a message that another thread
// sent and is waiting for (the sender cannot go on until the handler
// returns), also in whatever that handler calls.
bool in_cross_thread_send();

// Handles every message queued for the calling thread (sent ones first,
// then posted ones) and returns when none is left. What a host's message
// loop does; the tests and the native hosts use it. On Windows a WM_QUIT
// met on the way is put back for the host's own loop and ends the pump.
void pump_messages();

// Pumps the calling thread's messages until `done` answers true or
// timeoutMs milliseconds have passed, sleeping while nothing arrives.
// `done` is asked after every round of messages handled, so it should turn
// true through a message (a handler's doing). Returns done()'s last answer.
bool pump_messages_until(const std::function<bool()> &done, int timeoutMs);

// Unregisters the window class of this module (Windows; natively nothing
// to do). Called when the engine's DLL is unloaded, after its last window
// is gone, so that the module can be loaded again into the same process.
void unregister_message_window_class();

} // namespace xq

#endif
