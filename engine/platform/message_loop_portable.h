// Native build: the part of the emulated message layer that the thread
// layer waits through (ThreadEnd::wait_servicing_sent). Not for use outside
// engine/platform.
#ifndef XQ_PLATFORM_MESSAGE_LOOP_PORTABLE_H
#define XQ_PLATFORM_MESSAGE_LOOP_PORTABLE_H

#include <chrono>
#include <functional>

namespace xq
{
namespace detail
{

// Handles the messages other threads send to the calling thread (never a
// posted one) until ready() answers true or the deadline has passed.
// ready() is asked under the message layer's lock, so it must only read
// state and take no lock that is held while calling into this layer.
// Returns ready()'s last answer.
bool serve_sent_until(const std::function<bool()> &ready, std::chrono::steady_clock::time_point deadline);

// Makes every thread waiting in serve_sent_until ask its ready() again.
// Called after the state that ready() reads has changed.
void wake_sent_servers();

} // namespace detail
} // namespace xq

#endif
