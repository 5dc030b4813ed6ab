/*
 * Sleeps until a deadline unless another thread wakes or stops it, with both flags guarded by one
 * mutex.
 */
#include "PacedWaiter.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace orv {
namespace {

class SteadyPacedWaiter final : public PacedWaiter {
public:
    PacedWaitEnd waitUntil(std::int64_t deadlineNs) override
    {
        // The deadline must be counted from the steady clock's own epoch.
        const std::chrono::steady_clock::time_point until{std::chrono::nanoseconds(deadlineNs)};
        std::unique_lock lock(m_mutex);
        m_cv.wait_until(lock, until, [this] { return m_stopped || m_woken; });
        // Consumes the wake. One sent before the wait began ends it at once, and several merge
        // into one.
        const bool woken = std::exchange(m_woken, false);
        // Stop wins over a wake and over the deadline, and lasts until restart.
        if (m_stopped)
            return PacedWaitEnd::Stopped;
        return woken ? PacedWaitEnd::Woken : PacedWaitEnd::Deadline;
    }

    void wake() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_woken = true;
        }
        m_cv.notify_all();
    }

    void stop() override
    {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_cv.notify_all();
    }

    void restart() override
    {
        std::lock_guard lock(m_mutex);
        m_stopped = false;
        m_woken = false;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_cv;
    bool m_stopped = false;
    bool m_woken = false;
};

} // namespace

std::unique_ptr<PacedWaiter> makeSteadyPacedWaiter() { return std::make_unique<SteadyPacedWaiter>(); }

} // namespace orv
