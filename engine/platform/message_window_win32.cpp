// Message windows, Windows: a message-only window (HWND_MESSAGE) of a class
// this module registers under its own instance, so that the DLL and a test
// program linking the engine statically each get their own class and
// window procedure. The system's queues give the ordering rules.
#include "message_window.h"

#include <windows.h>

namespace xq
{

namespace
{

const wchar_t CLASS_NAME[] = L"XQFPEngMessageWindow";

// The module that holds this code: the engine DLL, or the program that
// links the engine statically.
HINSTANCE this_module()
{
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&this_module), &module);
    return module;
}

// What the window procedure reaches through the window's user data.
struct Target {
    // Shared with a running window procedure, so that a handler may destroy
    // its own window.
    std::shared_ptr<const MessageWindow::Handler> handler;
};

LRESULT CALLBACK window_procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message >= FIRST_WINDOW_MESSAGE && message <= LAST_WINDOW_MESSAGE) {
        auto *target = reinterpret_cast<const Target *>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (target) {
            std::shared_ptr<const MessageWindow::Handler> handler = target->handler;
            try {
                return *handler ? (*handler)(message, wParam, lParam) : 0;
            } catch (...) {
                return 0; // nothing is thrown out of a window procedure
            }
        }
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

// Registers the class once per module; a second registration (another
// thread's, or a window made after the first) finds it there.
bool ensure_class(HINSTANCE module)
{
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof existing;
    if (GetClassInfoExW(module, CLASS_NAME, &existing))
        return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &window_procedure;
    wc.hInstance = module;
    wc.lpszClassName = CLASS_NAME;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

} // namespace

struct MessageWindow::State {
    HWND window = nullptr;
    Target target;
};

MessageWindow::MessageWindow(Handler handler) : state_(new State)
{
    state_->target.handler = std::make_shared<const Handler>(std::move(handler));
    HINSTANCE module = this_module();
    if (!module || !ensure_class(module))
        return;
    state_->window =
        CreateWindowExW(0, CLASS_NAME, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, module, nullptr);
    if (state_->window)
        SetWindowLongPtrW(state_->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&state_->target));
}

MessageWindow::~MessageWindow()
{
    if (!state_->window)
        return;
    // The procedure no longer reaches the state; the system discards the
    // window's posted messages and answers 0 to a sender still waiting (at
    // once under Wine, at the latest when this thread next looks at its
    // messages).
    SetWindowLongPtrW(state_->window, GWLP_USERDATA, 0);
    DestroyWindow(state_->window);
}

WindowHandle MessageWindow::handle() const
{
    return reinterpret_cast<WindowHandle>(state_->window);
}

bool MessageWindow::post(unsigned message, uintptr_t wParam, intptr_t lParam) const
{
    return post_message(handle(), message, wParam, lParam);
}

intptr_t MessageWindow::send(unsigned message, uintptr_t wParam, intptr_t lParam) const
{
    return send_message(handle(), message, wParam, lParam);
}

bool post_message(WindowHandle window, unsigned message, uintptr_t wParam, intptr_t lParam)
{
    // A null window would post to the calling thread itself.
    return window && PostMessageW(reinterpret_cast<HWND>(window), message, wParam, lParam);
}

intptr_t send_message(WindowHandle window, unsigned message, uintptr_t wParam, intptr_t lParam)
{
    if (!window)
        return 0;
    return SendMessageW(reinterpret_cast<HWND>(window), message, wParam, lParam);
}

bool in_cross_thread_send()
{
    return InSendMessage() != FALSE;
}

namespace
{

// Handles everything queued; false when WM_QUIT was met (it is put back).
bool pump_queued()
{
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(msg.wParam));
            return false;
        }
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
    }
    return true;
}

} // namespace

void pump_messages()
{
    pump_queued();
}

bool pump_messages_until(const std::function<bool()> &done, int timeoutMs)
{
    const DWORD limit = timeoutMs > 0 ? static_cast<DWORD>(timeoutMs) : 0;
    const DWORD start = GetTickCount();
    for (;;) {
        if (!pump_queued())
            break;
        if (done())
            return true;
        const DWORD elapsed = GetTickCount() - start;
        if (elapsed >= limit)
            break;
        // MWMO_INPUTAVAILABLE: wake also for input already in the queue
        // that an earlier look left there.
        MsgWaitForMultipleObjectsEx(0, nullptr, limit - elapsed, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    }
    return done();
}

void unregister_message_window_class()
{
    HINSTANCE module = this_module();
    if (module)
        UnregisterClassW(CLASS_NAME, module);
}

} // namespace xq
