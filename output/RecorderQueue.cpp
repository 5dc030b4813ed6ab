#include "RecorderQueue.h"

#include <algorithm>

namespace orv {

RecorderQueue::RecorderQueue(std::size_t capacity)
    : m_capacity(capacity == 0 ? 1 : capacity)
{
}

void RecorderQueue::push(const HandFrameSnapshot& snap)
{
    bool backlog;
    {
        std::lock_guard lock(m_mutex);
        if (m_frames.size() >= m_capacity) {
            m_frames.pop_front();
            m_drops.fetch_add(1, std::memory_order_relaxed);
        }
        m_frames.push_back(snap);
        backlog = m_frames.size() == std::min(kWakeBacklog, m_capacity);
    }
    if (backlog)
        m_wake.notify_one();
}

bool RecorderQueue::takeAll(std::deque<HandFrameSnapshot>& out)
{
    std::lock_guard lock(m_mutex);
    if (m_frames.empty())
        return false;
    if (out.empty()) {
        out.swap(m_frames);
    } else {
        for (const auto& f : m_frames)
            out.push_back(f);
        m_frames.clear();
    }
    return true;
}

bool RecorderQueue::waitForFrames(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    const std::size_t backlog = std::min(kWakeBacklog, m_capacity);
    m_wake.wait_for(lock, timeout, [&] { return m_frames.size() >= backlog || m_stop.load(); });
    return !m_frames.empty();
}

void RecorderQueue::requestStop()
{
    {
        // Set under the lock so a consumer between its check and its wait
        // cannot miss the wake-up.
        std::lock_guard lock(m_mutex);
        m_stop.store(true);
    }
    m_wake.notify_all();
}

bool RecorderQueue::stopRequested() const
{
    return m_stop.load();
}

bool RecorderQueue::empty() const
{
    std::lock_guard lock(m_mutex);
    return m_frames.empty();
}

std::size_t RecorderQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return m_frames.size();
}

void RecorderQueue::reset()
{
    std::lock_guard lock(m_mutex);
    m_frames.clear();
    m_stop.store(false);
    m_drops.store(0);
}

} // namespace orv
