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
        if (m_count == m_capacity) {
            m_head = (m_head + 1) % m_capacity;
            --m_count;
            m_drops.fetch_add(1, std::memory_order_relaxed);
        }
        const std::size_t at = (m_head + m_count) % m_capacity;
        if (at == m_frames.size())
            m_frames.push_back(snap);   // within the reserved room: no allocation
        else
            m_frames[at] = snap;
        ++m_count;
        backlog = m_count == std::min(kWakeBacklog, m_capacity);
    }
    if (backlog)
        m_wake.notify_one();
}

bool RecorderQueue::takeAll(std::vector<HandFrameSnapshot>& out)
{
    std::lock_guard lock(m_mutex);
    if (m_count == 0)
        return false;
    for (std::size_t i = 0; i < m_count; ++i)
        out.push_back(m_frames[(m_head + i) % m_capacity]);
    // Empty again: the next frames reuse the front of the ring, so only as
    // much of it is ever touched as the largest backlog needed.
    m_head = 0;
    m_count = 0;
    return true;
}

bool RecorderQueue::waitForFrames(std::chrono::milliseconds timeout)
{
    std::unique_lock lock(m_mutex);
    const std::size_t backlog = std::min(kWakeBacklog, m_capacity);
    m_wake.wait_for(lock, timeout, [&] { return m_count >= backlog || m_stop.load(); });
    return m_count > 0;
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
    return m_count == 0;
}

std::size_t RecorderQueue::size() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

void RecorderQueue::reset()
{
    std::lock_guard lock(m_mutex);
    m_frames.clear();
    m_frames.reserve(m_capacity);   // pages are touched only as frames come
    m_head = 0;
    m_count = 0;
    m_stop.store(false);
    m_drops.store(0);
}

} // namespace orv
