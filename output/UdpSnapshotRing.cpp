/*
 * Guards a ring of snapshots and the sender role with one mutex; m_directSending and m_drainPosted
 * say who holds the role. finishDirect and popOldest give it up in the same locked step that finds
 * the ring empty, so no push can slip in between.
 */
#include "UdpSnapshotRing.h"

namespace orv {

bool UdpSnapshotRing::tryClaimDirect()
{
    std::lock_guard lock(m_mutex);
    if (m_count > 0 || m_drainPosted || m_directSending)
        return false;
    m_directSending = true;
    return true;
}

bool UdpSnapshotRing::finishDirect(HandFrameSnapshot& out, bool stop)
{
    std::lock_guard lock(m_mutex);
    if (!stop && takeOldestLocked(out))
        return true;
    m_directSending = false;
    return false;
}

UdpSnapshotRing::PushResult UdpSnapshotRing::push(const HandFrameSnapshot& snap)
{
    PushResult r;
    std::lock_guard lock(m_mutex);
    if (m_count == kCapacity) {
        // The oldest slot is derived from m_writeIndex and m_count, so lowering the count drops
        // it: with m_writeIndex 3, a count of 16 starts at slot 3, and 15 at slot 4. Slot 3 is
        // then overwritten.
        m_count = kCapacity - 1;
        r.droppedOldest = true;
    }
    m_ring[std::size_t(m_writeIndex)] = snap;
    ++m_count;
    m_writeIndex = (m_writeIndex + 1) % kCapacity;
    r.drainWasPosted = m_drainPosted || m_directSending;
    if (!m_directSending)
        m_drainPosted = true;
    return r;
}

bool UdpSnapshotRing::takeOldestLocked(HandFrameSnapshot& out)
{
    if (m_count == 0)
        return false;
    const int idx = (m_writeIndex - m_count + kCapacity) % kCapacity;
    out = m_ring[std::size_t(idx)];
    --m_count;
    return true;
}

bool UdpSnapshotRing::popOldest(HandFrameSnapshot& out, bool stop)
{
    std::lock_guard lock(m_mutex);
    if (stop || !takeOldestLocked(out)) {
        m_drainPosted = false;
        return false;
    }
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
