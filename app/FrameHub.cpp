#include "FrameHub.h"

#include "FrameTimingStats.h"
#include "HandId.h"
#include "HandVizSink.h"
#include "OutputCoordinator.h"
#include "SteadyClock.h"
#include "StreamHealth.h"
#include "VizFramePublisher.h"

#include <QMetaObject>
#include <QTimer>

#include <chrono>

namespace orv {

FrameHub::FrameHub(QObject* parent) : QObject(parent), m_statusPump(m_slots)
{
    m_statusTimer = new QTimer(this);
    m_statusTimer->setSingleShot(true);
    m_statusTimer->setTimerType(Qt::PreciseTimer);
    connect(m_statusTimer, &QTimer::timeout, this, [this] { onStatusTimer(); });
}

FrameHub::~FrameHub()
{
    m_statusTimer->stop();
}

void FrameHub::attachReaders(OutputCoordinator* output, VizFramePublisher* publisher)
{
    m_output.store(output);
    m_publisher.store(publisher);
    if (output) {
        output->setFrameSlots(m_slots);
        output->setPlaybackFlag(&m_playbackActive);
    }
    if (publisher)
        publisher->setPlaybackFlag(&m_playbackActive);
}

void FrameHub::setStatusPublisher(ThrottleQuery throttle, StatusPublisher publish)
{
    m_throttle = std::move(throttle);
    m_publish = std::move(publish);
}

void FrameHub::setSink(HandVizSink* sink)
{
    // Waits for a worker thread that is inside requestRepaint of the old sink.
    std::unique_lock lock(m_sinkMutex);
    m_sink.store(sink);
}

void FrameHub::onWorkerFrame(const HandFrameSnapshot& snap, std::int64_t token)
{
    if (token != m_sessionToken.load())
        return;
    OutputCoordinator* output = m_output.load();
    if (m_playbackActive.load()) {
        if (output)
            output->forwardToRecorders(snap);
        return;
    }
    {
        const int hand = handFromInt(snap.hand);
        std::lock_guard lock(m_slotWriterMutex[hand]);
        // A stop (token bump, then slot reset under this lock) may have come
        // since the check above; so may playback.
        if (token != m_sessionToken.load())
            return;
        if (m_playbackActive.load()) {
            if (output)
                output->forwardToRecorders(snap);
            return;
        }
        m_slots[hand].write(snap);
    }

    if (output) {
        if (timingDisplayFlags.load() & kTimingPerModule) {
            const auto t0 = std::chrono::steady_clock::now();
            output->submitSnapshot(snap);
            const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now() - t0)
                                .count();
            if (timingDisplayFlags.load() & kTimingPerModule)
                frameTimingStats(snap.hand).pendingUdpUs.fetch_add(
                    static_cast<std::uint32_t>(ns > 0 ? ns / 1000 : 0));
        } else {
            output->submitSnapshot(snap);
        }
        output->forwardToRecorders(snap);
    }
    if (VizFramePublisher* publisher = m_publisher.load())
        publisher->requestDrain();

    if (m_statusPump.arm()) {
        if (QTimer* timer = m_statusTimer)
            QMetaObject::invokeMethod(timer, [timer] { timer->start(0); }, Qt::QueuedConnection);
    }
    requestRepaint();
}

void FrameHub::requestRepaint()
{
    // Shared: worker threads do not wait for each other, only a detach waits.
    std::shared_lock lock(m_sinkMutex);
    if (HandVizSink* sink = m_sink.load())
        sink->requestRepaint();
}

void FrameHub::writePlayedFrame(const HandFrameSnapshot& snap)
{
    const int hand = handFromInt(snap.hand);
    {
        // The gate is set, so a live writer that still holds the lock is
        // finishing its last write; wait for it rather than write alongside.
        std::lock_guard lock(m_slotWriterMutex[hand]);
        m_slots[hand].write(snap);
    }
    if (HandVizSink* sink = m_sink.load())
        sink->onHandFrame(snap);
}

void FrameHub::markHandStale(int hand)
{
    const int h = handFromInt(hand);
    {
        std::lock_guard lock(m_slotWriterMutex[h]);
        HandFrameSnapshot last;
        if (m_playbackActive.load() || !m_slots[h].read(last))
            return;
        const std::int64_t now = steadyNowNs();
        // Queued behind the worker's report: the stream may be back already.
        if (now - last.timestampNs < kStreamStallNs)
            return;
        m_slots[h].write(staleSnapshot(last, now));
    }
    if (m_statusPump.arm())
        m_statusTimer->start(0);
    requestRepaint();
}

void FrameHub::resetSlots()
{
    // Under the writer locks, so a reset never lands in the middle of a write.
    for (int hand = 0; hand < 2; ++hand) {
        std::lock_guard lock(m_slotWriterMutex[hand]);
        m_slots[hand].reset();
    }
    // Sequences restart at 1: what the pump published before is not "seen".
    m_statusPump.resetSequences();
}

void FrameHub::stopStatusPasses()
{
    m_statusPump.reset();
    m_statusTimer->stop();
}

void FrameHub::onStatusTimer()
{
    if (m_playbackActive.load()) {
        m_statusPump.clearPending();
        return;
    }
    const bool throttle = m_throttle && m_throttle();
    const int rearm = m_statusPump.pass(throttle, [this](const HandFrameSnapshot& snap) {
        if (m_publish)
            m_publish(snap);
    });
    if (rearm >= 0)
        m_statusTimer->start(rearm);
}

} // namespace orv
