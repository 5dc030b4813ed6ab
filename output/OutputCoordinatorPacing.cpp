// The paced tick loop of OutputCoordinator; everything here runs on the send thread.
#include "OutputCoordinator.h"

#include "LatestFrameSlot.h"
#include "PacedClock.h"
#include "PacedWaiter.h"
#include "UdpPacer.h"
#include "UdpSender.h"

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
    // dispatch) would cost more than the tick itself. Between two ticks the
    // thread only sleeps.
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
    // Whether a wake ended the wait comes from the waiter: one that lands at
    // the deadline looks like a timeout on the clock, and the call it was for
    // would then wait behind an endless run of ticks.
    bool woken = false;
    if (m_deadlineNs - m_clock->nowNs() > 0)
        woken = m_waiter->waitUntil(m_deadlineNs) == PacedWaitEnd::Woken;
    if (m_stop.load())
        return false;
    // Drains, mode and rate changes and resets posted meanwhile run between
    // two ticks: the next tick is then queued behind them (never a recursive
    // call). Nothing posted: the loop goes straight on.
    if (woken || m_sendWorkPosted.exchange(false)) {
        QMetaObject::invokeMethod(m_context, [this] { tick(); }, Qt::QueuedConnection);
        return false;
    }
    return true;
}

void OutputCoordinator::sendPaced()
{
    if (playbackActive() || !m_enabled.load() || !m_sender->isOpen())
        return;
    int mode;
    {
        std::lock_guard lock(m_configMutex);
        mode = m_mode;
    }
    if (mode == int(UdpStreamMode::MocapN4)) {
        sendBodyFrame();
        return;
    }
    const LatestFrameSlot* frameSlots = m_slots.load();
    if (!frameSlots || m_rate.load() <= kDirectMaxRateHz)
        return;
    const std::int64_t now = m_clock->nowNs();
    for (int hand = 0; hand < 2; ++hand)
        m_pacer->intake(hand, frameSlots[hand], now);
    // Both hands' datagrams of the tick leave in one call, left first.
    std::span<const std::uint8_t> datagrams[2];
    std::array<std::uint8_t, kMaxDatagramBytes>* buffers[2] = {&m_buffer, &m_buffer2};
    int count = 0;
    for (int hand = 0; hand < 2; ++hand) {
        if (const std::optional<HandFrameSnapshot> frame = m_pacer->output(hand, now)) {
            const std::size_t bytes = encodeFrame(*frame, true, mode, *buffers[count]);
            if (bytes > 0) {
                datagrams[count] = {buffers[count]->data(), bytes};
                ++count;
            }
        }
    }
    if (count == 0)
        return;
    UdpSender::Destination to;
    {
        std::lock_guard lock(m_configMutex);
        to = *m_destination;
    }
    countSends(m_sender->sendBatch({datagrams, std::size_t(count)}, to), count);
}

} // namespace orv
