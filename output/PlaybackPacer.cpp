/*
 * Turns a tick rate into millisecond timer delays by measuring each tick from one fixed start
 * time, so the rounding of a delay never carries into later ticks.
 */
#include "PlaybackPacer.h"

namespace orv {

PlaybackPacer::PlaybackPacer(int hz)
{
    setRate(hz);
}

void PlaybackPacer::setRate(int hz)
{
    m_hz = hz < 1 ? 120 : hz;
}

std::int64_t PlaybackPacer::deadline(std::int64_t n) const
{
    // n * 1e9 / hz exactly, so the schedule never drifts.
    return m_startNs + (n * 1'000'000'000) / m_hz;
}

int PlaybackPacer::delayMs(std::int64_t deadlineNs, std::int64_t nowNs)
{
    const std::int64_t d = deadlineNs - nowNs;
    if (d <= 0)
        return 0;
    // At 120 Hz tick 1 is due after 8,333,333 ns, which gives 8 ms.
    return int((d + 500'000) / 1'000'000);   // nearest millisecond
}

int PlaybackPacer::start(std::int64_t nowNs)
{
    m_startNs = nowNs;
    m_tick = 1;
    return delayMs(deadline(m_tick), nowNs);
}

int PlaybackPacer::next(std::int64_t nowNs)
{
    ++m_tick;
    // Too far behind, the schedule restarts at nowNs instead of replaying the missed ticks in a
    // burst.
    if (nowNs - deadline(m_tick) > kMaxLagNs)
        return start(nowNs);
    return delayMs(deadline(m_tick), nowNs);
}

} // namespace orv
