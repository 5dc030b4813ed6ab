// The paced tick loop of OutputCoordinator; everything here runs on the send thread.
#include "OutputCoordinator.h"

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
    // Ticks follow each other in this loop while nothing else waits for the
    // send thread: a posted call per tick (its allocation, wake-up and
    // dispatch) would cost more than the tick itself.
    const std::int64_t loopStartNs = m_clock->nowNs();
    while (true) {
        if (m_stop.load() || !needsPacing()) {
            m_pacingActive.store(false);
            return;
        }
        if (UdpPacer::advanceDeadline(m_deadlineNs, m_periodNs, m_clock->nowNs()))
            sendPaced();
        if (!waitNextTick(loopStartNs))
            return;
    }
}

bool OutputCoordinator::waitNextTick(std::int64_t loopStartNs)
{
    if (m_stop.load())
        return false;
    bool woken = false;
    if (m_deadlineNs - m_clock->nowNs() > 0) {
        m_waiter->waitUntil(m_deadlineNs);
        woken = m_deadlineNs - m_clock->nowNs() > 0;   // ended early: something was posted
    }
    if (m_stop.load())
        return false;
    // Drains, mode and rate changes and resets posted meanwhile run between
    // two ticks: the next tick is then queued behind them (never a recursive
    // call). The event loop also gets a turn now and then in any case.
    if (woken || m_sendWorkPosted.exchange(false) || m_clock->nowNs() - loopStartNs >= kEventLoopTurnNs) {
        QMetaObject::invokeMethod(m_context, [this] { tick(); }, Qt::QueuedConnection);
        return false;
    }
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
