// The paced tick loop of OutputCoordinator; everything here runs on the send thread.
#include "OutputCoordinator.h"

#include <QCoreApplication>

namespace orv {

void OutputCoordinator::startPacing()
{
    if (m_pacingActive.load() || m_stop.load() || !needsPacing())
        return;
    m_pacingActive.store(true);
    m_deadlineNs = m_clock->nowNs();
    m_periodNs = periodNs();
    tick();
}

void OutputCoordinator::tick()
{
    // One posted call runs the whole loop: a tick per period without a trip
    // through the event loop (a posted call, its wake-up and dispatch cost
    // more than the tick itself).
    while (true) {
        if (m_stop.load() || !needsPacing()) {
            m_pacingActive.store(false);
            return;
        }
        if (UdpPacer::advanceDeadline(m_deadlineNs, m_periodNs, m_clock->nowNs()))
            sendPaced();
        if (!waitNextTick())
            return;
    }
}

bool OutputCoordinator::waitNextTick()
{
    if (m_stop.load())
        return false;
    if (m_deadlineNs - m_clock->nowNs() > 0)
        m_waiter->waitUntil(m_deadlineNs);
    if (m_stop.load())
        return false;
    // Drains, mode and rate changes and resets posted meanwhile run between
    // two ticks, never inside one.
    QCoreApplication::sendPostedEvents(m_context);
    return true;
}

void OutputCoordinator::sendPaced()
{
    if (playbackActive() || !m_enabled.load() || !m_socket)
        return;
    {
        std::unique_lock lock(m_configMutex);
        if (m_mode == int(UdpStreamMode::MocapN4)) {
            lock.unlock();
            sendBodyFrame();
            return;
        }
    }
    const LatestFrameSlot* frameSlots = m_slots.load();
    if (!frameSlots || m_rate.load() <= kDirectMaxRateHz)
        return;
    const std::int64_t now = m_clock->nowNs();
    for (int hand = 0; hand < 2; ++hand)
        m_pacer.intake(hand, frameSlots[hand], now);
    for (int hand = 0; hand < 2; ++hand) {
        if (const std::optional<HandFrameSnapshot> frame = m_pacer.output(hand, now))
            sendFrame(*frame, true);
    }
}

} // namespace orv
