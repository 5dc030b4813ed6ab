// Wait of the paced UDP sender: blocks the send thread until an absolute
// steady-clock deadline, and can be woken early from any thread (stop at
// destruction, or a nudge so queued work runs before a long tick ends). An
// interface so tests can step the pacer by hand. waitUntil() runs on the send
// thread; wake()/stop()/restart() on any thread.
#pragma once

#include <cstdint>
#include <memory>

namespace orv {

// How a wait ended. Woken is reported whenever a wake() was taken, even one
// that came at the deadline itself: the clock cannot tell the two apart.
enum class PacedWaitEnd { Deadline, Woken, Stopped };

class PacedWaiter {
public:
    virtual ~PacedWaiter() = default;

    // Blocks until deadlineNs (on the clock the waiter was made for), a wake()
    // or stop().
    virtual PacedWaitEnd waitUntil(std::int64_t deadlineNs) = 0;
    // Ends the current wait early, or the next one if none is running.
    virtual void wake() = 0;
    // Ends the current wait and every later one at once, until restart().
    virtual void stop() = 0;
    virtual void restart() = 0;
};

// Condition-variable wait_until on std::chrono::steady_clock (absolute
// deadline, CLOCK_MONOTONIC), matching steadyNowNs().
std::unique_ptr<PacedWaiter> makeSteadyPacedWaiter();

} // namespace orv
