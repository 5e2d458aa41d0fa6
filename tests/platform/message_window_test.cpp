// The engine window's message rules: posts arrive later in order, sends
// run on the owning thread while the sender waits, sent messages go
// before posted ones, and a destroyed window drops its posts and releases
// its senders.
#include "message_window.h"
#include "os_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace xq
{
namespace
{

constexpr unsigned POSTED = 1024 + 201;
constexpr unsigned SENT = 1024 + 202;
constexpr unsigned QUIT = 1024 + 300;
constexpr unsigned HANDLE_OF = 1024 + 301;
// A bound on waits that should end long before it; never a means of
// synchronisation.
constexpr int LONG_MS = 10000;

struct Seen {
    unsigned message;
    uintptr_t wParam;
    bool inCrossThreadSend;
    std::thread::id thread;
};

// A window on the calling thread that records every message it handles
// (touched only by that thread) and answers 2 * wParam + 1.
struct RecordingWindow {
    std::vector<Seen> seen;
    MessageWindow window{[this](unsigned message, uintptr_t wParam, intptr_t) {
        seen.push_back(Seen{message, wParam, in_cross_thread_send(), std::this_thread::get_id()});
        return static_cast<intptr_t>(2 * wParam + 1);
    }};

    std::vector<unsigned> messages() const
    {
        std::vector<unsigned> result;
        for (const Seen &s : seen)
            result.push_back(s.message);
        return result;
    }
};

// A thread of its own with a window that runs `onSent` for SENT and stops
// at QUIT; it hands its window's handle to `reportTo` as a HANDLE_OF post.
class WindowThread
{
  public:
    WindowThread(WindowHandle reportTo, std::function<void()> onSent)
    {
        end_ = start_thread([reportTo, onSent] {
            bool quit = false;
            MessageWindow own([&](unsigned message, uintptr_t, intptr_t) -> intptr_t {
                if (message == SENT)
                    onSent();
                quit = quit || message == QUIT;
                return 0;
            });
            post_message(reportTo, HANDLE_OF, own.handle());
            pump_messages_until([&] { return quit; }, LONG_MS);
        });
    }
    ~WindowThread()
    {
        if (handle_)
            post_message(handle_, QUIT);
        if (end_)
            end_->wait(LONG_MS);
    }
    void set_handle(WindowHandle handle) { handle_ = handle; }
    bool started() const { return end_ != nullptr; }

  private:
    std::shared_ptr<ThreadEnd> end_;
    WindowHandle handle_ = 0;
};

TEST(message_window_test, posts_from_another_thread_arrive_in_order_on_the_owning_thread)
{
    RecordingWindow host;
    const WindowHandle target = host.window.handle();
    ASSERT_NE(target, 0u);
    constexpr uintptr_t count = 100;
    auto end = start_thread([target] {
        for (uintptr_t i = 0; i < count; ++i)
            post_message(target, POSTED, i);
    });
    ASSERT_TRUE(end);
    ASSERT_TRUE(pump_messages_until([&] { return host.seen.size() == count; }, LONG_MS));
    for (uintptr_t i = 0; i < count; ++i) {
        EXPECT_EQ(host.seen[i].wParam, i);
        EXPECT_EQ(host.seen[i].thread, std::this_thread::get_id());
    }
    EXPECT_TRUE(end->wait(LONG_MS));
}

TEST(message_window_test, a_send_from_another_thread_returns_the_handlers_value_while_the_owner_pumps)
{
    RecordingWindow host;
    const WindowHandle target = host.window.handle();
    std::atomic<intptr_t> answer{-1};
    auto end = start_thread([target, &answer] { answer = send_message(target, SENT, 20); });
    ASSERT_TRUE(end);
    ASSERT_TRUE(pump_messages_until([&] { return host.seen.size() == 1; }, LONG_MS));
    ASSERT_TRUE(end->wait(LONG_MS));
    EXPECT_EQ(answer, 41);
    EXPECT_EQ(host.seen[0].thread, std::this_thread::get_id());
}

TEST(message_window_test, a_send_from_the_owning_thread_runs_at_once)
{
    RecordingWindow host;
    EXPECT_EQ(host.window.send(SENT, 5), 11);
    ASSERT_EQ(host.seen.size(), 1u);
    EXPECT_FALSE(host.seen[0].inCrossThreadSend);
}

TEST(message_window_test, posts_from_the_owning_thread_wait_for_the_pump)
{
    RecordingWindow host;
    EXPECT_TRUE(host.window.post(POSTED, 1));
    EXPECT_TRUE(post_message(host.window.handle(), POSTED, 2));
    EXPECT_TRUE(host.seen.empty());
    pump_messages();
    ASSERT_EQ(host.seen.size(), 2u);
    EXPECT_EQ(host.seen[0].wParam, 1u);
    EXPECT_EQ(host.seen[1].wParam, 2u);
}

// While this thread is blocked in a send to another thread, a message that
// thread sends back is handled at once, although a post queued earlier is
// still waiting: sent messages go first, posted ones wait for the pump.
TEST(message_window_test, sent_messages_are_handled_before_posted_ones_when_both_wait)
{
    RecordingWindow host;
    const WindowHandle target = host.window.handle();
    WindowThread other(target, [target] { send_message(target, SENT, 7); });
    ASSERT_TRUE(other.started());
    ASSERT_TRUE(pump_messages_until([&] { return !host.seen.empty(); }, LONG_MS));
    ASSERT_EQ(host.messages(), std::vector<unsigned>{HANDLE_OF});
    const WindowHandle otherWindow = host.seen[0].wParam;
    other.set_handle(otherWindow);

    EXPECT_TRUE(host.window.post(POSTED));
    send_message(otherWindow, SENT); // blocks until the other thread's handler returns
    EXPECT_EQ(host.messages(), (std::vector<unsigned>{HANDLE_OF, SENT}));
    pump_messages();
    EXPECT_EQ(host.messages(), (std::vector<unsigned>{HANDLE_OF, SENT, POSTED}));
}

TEST(message_window_test, in_cross_thread_send_is_true_only_inside_a_send_from_another_thread)
{
    RecordingWindow host;
    const WindowHandle target = host.window.handle();
    EXPECT_FALSE(in_cross_thread_send());
    host.window.send(SENT, 1);
    host.window.post(POSTED, 2);
    pump_messages();
    auto end = start_thread([target] {
        post_message(target, POSTED, 3);
        send_message(target, SENT, 4);
    });
    ASSERT_TRUE(end);
    ASSERT_TRUE(pump_messages_until([&] { return host.seen.size() == 4; }, LONG_MS));
    ASSERT_TRUE(end->wait(LONG_MS));
    EXPECT_FALSE(in_cross_thread_send());
    for (const Seen &s : host.seen) {
        SCOPED_TRACE(s.wParam);
        EXPECT_EQ(s.inCrossThreadSend, s.wParam == 4);
    }
}

TEST(message_window_test, a_destroyed_window_drops_its_posts_and_releases_its_sender)
{
    int handled = 0;
    auto window = std::make_unique<MessageWindow>([&](unsigned, uintptr_t, intptr_t) -> intptr_t {
        ++handled;
        return 5;
    });
    const WindowHandle target = window->handle();
    EXPECT_TRUE(window->post(POSTED));
    EXPECT_TRUE(window->post(POSTED));
    std::promise<void> sending;
    std::atomic<intptr_t> answer{-1};
    auto end = start_thread([target, &answer, &sending] {
        sending.set_value();
        answer = send_message(target, SENT);
    });
    ASSERT_TRUE(end);
    sending.get_future().wait();
    // Whether the send is already waiting or comes after the window has
    // gone, it answers 0 and reaches no handler.
    window.reset();
    EXPECT_TRUE(end->wait_servicing_sent(LONG_MS));
    pump_messages();
    EXPECT_EQ(answer, 0);
    EXPECT_EQ(handled, 0);
}

TEST(message_window_test, a_handler_may_destroy_its_own_window)
{
    std::unique_ptr<MessageWindow> window;
    int handled = 0;
    window = std::make_unique<MessageWindow>([&](unsigned, uintptr_t, intptr_t) -> intptr_t {
        ++handled;
        window.reset();
        return 9;
    });
    window->post(POSTED);
    window->post(POSTED);
    pump_messages();
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(window, nullptr);
}

TEST(message_window_test, a_dead_handle_takes_no_message)
{
    WindowHandle gone;
    {
        RecordingWindow host;
        gone = host.window.handle();
    }
    EXPECT_FALSE(post_message(gone, POSTED));
    EXPECT_EQ(send_message(gone, SENT, 1), 0);
    EXPECT_FALSE(post_message(0, POSTED));
    EXPECT_EQ(send_message(0, SENT, 1), 0);
    pump_messages();
}

TEST(message_window_test, an_exception_in_the_handler_stops_at_the_window)
{
    MessageWindow window(
        [](unsigned, uintptr_t, intptr_t) -> intptr_t { throw std::runtime_error("handler"); });
    EXPECT_EQ(window.send(SENT, 1), 0);
    window.post(POSTED);
    pump_messages();
}

TEST(message_window_test, system_messages_do_not_reach_the_handler)
{
    RecordingWindow host;
    for (unsigned message : {0u, 0x0012u /* WM_QUIT */, FIRST_WINDOW_MESSAGE - 1, LAST_WINDOW_MESSAGE + 1}) {
        SCOPED_TRACE(message);
        host.window.send(message);
    }
    EXPECT_TRUE(host.seen.empty());
    EXPECT_EQ(host.window.send(FIRST_WINDOW_MESSAGE, 1), 3);
    EXPECT_EQ(host.window.send(LAST_WINDOW_MESSAGE, 2), 5);
}

// What the DLL does when it is unloaded, before it may be loaded again.
TEST(message_window_test, the_window_class_can_be_unregistered_and_made_again)
{
    {
        RecordingWindow first;
    }
    unregister_message_window_class();
    RecordingWindow again;
    ASSERT_NE(again.window.handle(), 0u);
    EXPECT_EQ(again.window.send(SENT, 1), 3);
}

#ifdef _WIN32
TEST(message_window_test, a_quit_met_by_the_pump_is_left_for_the_hosts_loop)
{
    RecordingWindow host;
    host.window.post(POSTED, 1);
    PostQuitMessage(3);
    host.window.post(POSTED, 2);
    pump_messages();
    MSG msg;
    ASSERT_TRUE(PeekMessageW(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
    EXPECT_EQ(msg.wParam, 3u);
    pump_messages();
    EXPECT_EQ(host.seen.size(), 2u);
}
#endif

TEST(message_window_test, pump_until_answers_false_when_nothing_comes)
{
    EXPECT_FALSE(pump_messages_until([] { return false; }, 10));
    EXPECT_TRUE(pump_messages_until([] { return true; }, 0));
}

} // namespace
} // namespace xq
