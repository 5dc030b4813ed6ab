#include "UdpSnapshotRing.h"

namespace orv {

UdpSnapshotRing::PushResult UdpSnapshotRing::push(const HandFrameSnapshot& snap)
{
    PushResult r;
    {
        std::lock_guard lock(m_mutex);
        if (m_count == kCapacity) {
            m_count = kCapacity - 1;
            r.droppedOldest = true;
        }
        m_ring[std::size_t(m_writeIndex)] = snap;
        ++m_count;
        m_writeIndex = (m_writeIndex + 1) % kCapacity;
        r.drainWasPosted = m_drainPosted;
        m_drainPosted = true;
    }
    // No system call unless a drain is waiting.
    if (r.drainWasPosted)
        m_wake.notify_one();
    return r;
}

bool UdpSnapshotRing::takeOldest(HandFrameSnapshot& out, bool stop)
{
    std::lock_guard lock(m_mutex);
    if (m_count == 0 || stop)
        return false;
    const int idx = (m_writeIndex - m_count + kCapacity) % kCapacity;
    out = m_ring[std::size_t(idx)];
    --m_count;
    return true;
}

bool UdpSnapshotRing::waitForEntry(std::chrono::nanoseconds timeout)
{
    std::unique_lock lock(m_mutex);
    m_wake.wait_for(lock, timeout, [this] { return m_count > 0 || m_wakeRequested; });
    m_wakeRequested = false;
    return m_count > 0;
}

void UdpSnapshotRing::wakeConsumer()
{
    {
        std::lock_guard lock(m_mutex);
        m_wakeRequested = true;
    }
    m_wake.notify_all();
}

bool UdpSnapshotRing::popOldest(HandFrameSnapshot& out, bool stop)
{
    std::lock_guard lock(m_mutex);
    if (m_count == 0 || stop) {
        m_drainPosted = false;
        return false;
    }
    const int idx = (m_writeIndex - m_count + kCapacity) % kCapacity;
    out = m_ring[std::size_t(idx)];
    --m_count;
    return true;
}

void UdpSnapshotRing::clear()
{
    std::lock_guard lock(m_mutex);
    m_count = 0;
    m_writeIndex = 0;
}

int UdpSnapshotRing::size() const
{
    std::lock_guard lock(m_mutex);
    return m_count;
}

} // namespace orv
