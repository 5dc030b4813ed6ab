/*
 * Turns the caller's clock readings and running totals into a stall state and per-second error
 * rates. arm() sets the baselines, and until then update() returns an empty result. Each update()
 * checks for silence first, then closes the rate window once it is long enough; stalled and
 * resumed are raised only on the call where the state flips.
 */
#include "StreamHealthMonitor.h"

#include <algorithm>
#include <cmath>

namespace orv {
namespace {

// Events per second over a window; at least 1 when any happened, so a line
// never says 0 while errors came.
std::int32_t perSecond(std::uint64_t count, std::int64_t windowNs)
{
    if (count == 0 || windowNs <= 0)
        return 0;
    const double rate = static_cast<double>(count) * 1e9 / static_cast<double>(windowNs);
    // Three errors in 1.2 s give 2.5, rounded to 3; one error in 3 s gives 0.33, which rounds to 0
    // and is lifted to 1.
    return static_cast<std::int32_t>(std::clamp(std::llround(rate), 1LL, 1000000000LL));
}

} // namespace

void StreamHealthMonitor::arm(std::int64_t nowNs, std::uint64_t crcErrors, std::uint64_t resyncs)
{
    m_armed = true;
    m_lastSampleNs = nowNs;
    m_windowStartNs = nowNs;
    m_windowCrc = crcErrors;
    m_windowResyncs = resyncs;
}

StreamHealthMonitor::Update StreamHealthMonitor::update(std::int64_t nowNs, bool gotSamples, std::uint64_t crcErrors,
                                                       std::uint64_t resyncs)
{
    Update u;
    if (!m_armed)
        return u;
    const StreamHealth before = m_health;
    if (gotSamples) {
        m_lastSampleNs = nowNs;
        if (m_health.stalled) {
            m_health.stalled = false;
            u.resumed = true;
        }
    } else if (!m_health.stalled && nowNs - m_lastSampleNs >= kStallNs) {
        m_health.stalled = true;
        u.stalled = true;
    }

    const std::int64_t windowNs = nowNs - m_windowStartNs;
    if (windowNs >= kRateWindowNs) {
        // A runtime created anew restarts its counts: take them from zero.
        const std::uint64_t crc = crcErrors >= m_windowCrc ? crcErrors - m_windowCrc : crcErrors;
        const std::uint64_t sync = resyncs >= m_windowResyncs ? resyncs - m_windowResyncs : resyncs;
        m_health.crcErrorsPerSec = perSecond(crc, windowNs);
        m_health.resyncsPerSec = perSecond(sync, windowNs);
        u.crcLine = m_health.crcErrorsPerSec;
        // The next window starts at this reading, not at a fixed one-second step, and perSecond()
        // divides by the real length, so late calls do not inflate the rate.
        m_windowStartNs = nowNs;
        m_windowCrc = crcErrors;
        m_windowResyncs = resyncs;
    }
    u.healthChanged = !(m_health == before);
    return u;
}

void registerStreamHealthMetaType()
{
    // The static initializer runs once, so repeated calls register nothing again.
    static const bool done = [] {
        qRegisterMetaType<StreamHealth>("orv::StreamHealth");
        return true;
    }();
    (void)done;
}

} // namespace orv
