#include "StatusPump.h"

#include <chrono>

namespace orv {

std::int64_t StatusPump::steadyNowMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

StatusPump::StatusPump(const LatestFrameSlot* leftRightPair, Clock clock)
    : m_slots(leftRightPair), m_clock(std::move(clock))
{
}

bool StatusPump::arm()
{
    std::lock_guard lock(m_mutex);
    if (m_pending)
        return false;
    m_pending = true;
    return true;
}

void StatusPump::reset()
{
    std::lock_guard lock(m_mutex);
    m_pending = false;
    m_lastSeq[0] = m_lastSeq[1] = 0;
}

void StatusPump::resetSequences()
{
    std::lock_guard lock(m_mutex);
    m_lastSeq[0] = m_lastSeq[1] = 0;
}

void StatusPump::clearPending()
{
    std::lock_guard lock(m_mutex);
    m_pending = false;
}

bool StatusPump::isPending() const
{
    std::lock_guard lock(m_mutex);
    return m_pending;
}

bool StatusPump::unseenLocked() const
{
    for (int h = 0; h < 2; ++h) {
        const std::int64_t seq = m_slots[h].seq();
        // A reset slot (0) has nothing to show, whatever was published before.
        if (seq != 0 && seq != m_lastSeq[h])
            return true;
    }
    return false;
}

int StatusPump::pass(bool throttle, const std::function<void(const HandFrameSnapshot&)>& publish)
{
    const std::int64_t now = m_clock();
    bool deferred = false;
    for (int h = 0; h < 2; ++h) {
        const std::int64_t seq = m_slots[h].seq();
        if (seq == 0 || seq == m_lastSeq[h])
            continue;
        if (throttle && now - m_lastEmitMs[h] < kEmitIntervalMs) {
            deferred = true;
            continue;
        }
        HandFrameSnapshot snap;
        std::int64_t got = 0;
        if (m_slots[h].read(snap, &got, m_lastSeq[h])) {
            m_lastSeq[h] = got;
            publish(snap);
        }
    }

    // Decide under the mutex: a writer that bumps a sequence after this check
    // finds the flag cleared and arms a new pass, one that bumped it before is
    // seen here. Deciding outside would lose that frame.
    std::lock_guard lock(m_mutex);
    if (deferred || unseenLocked()) {
        m_pending = true;
        return deferred ? static_cast<int>(kEmitIntervalMs) : 0;
    }
    m_pending = false;
    return kNoRearm;
}

bool StatusPump::takeEmitTurn(int hand)
{
    const int h = handFromInt(hand);
    const std::int64_t now = m_clock();
    if (now - m_lastEmitMs[h] < kEmitIntervalMs)
        return false;
    m_lastEmitMs[h] = now;
    return true;
}

bool StatusPump::takeRecordSyncTurn()
{
    const std::int64_t now = m_clock();
    if (now - m_lastRecordSyncMs < kRecordSyncIntervalMs)
        return false;
    m_lastRecordSyncMs = now;
    return true;
}

} // namespace orv
