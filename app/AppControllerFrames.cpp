// Frame hand-over: the per-frame handler on the hand worker threads, the
// status pump on the GUI thread and the forearm reader.
#include "AppController.h"

#include "FrameTimingStats.h"
#include "HandVizSink.h"

#include <QMetaObject>
#include <QTimer>

#include <chrono>

namespace orv {

void AppController::onWorkerFrame(const HandFrameSnapshot& snap, std::int64_t token)
{
    if (token != m_sessionToken.load())
        return;
    if (m_playbackActive.load()) {
        m_output.forwardToRecorders(snap);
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
            m_output.forwardToRecorders(snap);
            return;
        }
        m_frameSlots[hand].write(snap);
    }

    if (timingDisplayFlags.load() & kTimingPerModule) {
        const auto t0 = std::chrono::steady_clock::now();
        m_output.submitSnapshot(snap);
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0)
                            .count();
        if (timingDisplayFlags.load() & kTimingPerModule)
            frameTimingStats(snap.hand).pendingUdpUs.fetch_add(
                static_cast<std::uint32_t>(ns > 0 ? ns / 1000 : 0));
    } else {
        m_output.submitSnapshot(snap);
    }
    m_output.forwardToRecorders(snap);
    m_publisher.requestDrain();

    if (m_statusPump.arm()) {
        if (QTimer* timer = m_statusTimer)
            QMetaObject::invokeMethod(timer, [timer] { timer->start(0); }, Qt::QueuedConnection);
    }
    requestRepaint();
}

void AppController::requestRepaint()
{
    // Shared: worker threads do not wait for each other, only a detach waits.
    std::shared_lock lock(m_sinkMutex);
    if (HandVizSink* sink = m_sink.load())
        sink->requestRepaint();
}

void AppController::requestStatusPass(int intervalMs)
{
    if (intervalMs >= 0)
        m_statusTimer->start(intervalMs);
}

void AppController::onStatusTimer()
{
    if (m_playbackActive.load()) {
        m_statusPump.clearPending();
        return;
    }
    pumpStatus();
}

void AppController::pumpStatus()
{
    const bool throttle = m_state.framesSeen && m_state.statusText == QStringLiteral("运行中");
    const int rearm = m_statusPump.pass(throttle, [this](const HandFrameSnapshot& snap) { publishStatus(snap); });
    requestStatusPass(rearm);
}

void AppController::publishStatus(const HandFrameSnapshot& snap)
{
    const bool first = !m_state.framesSeen;
    m_state.framesSeen = true;
    // Only a running session shows "运行中"; a frame that slipped in from a
    // failed or stopped one must not revive it.
    if (m_state.running && m_state.statusText != QStringLiteral("运行中")) {
        m_state.statusText = QStringLiteral("运行中");
        emitState();
    } else if (first) {
        emitState();
    }

    const bool left = snap.hand == 0;
    const bool missing = snap.ikValid && !snap.forearmValid;
    const bool before = m_bodyIk.forearmMissing(left);
    m_bodyIk.setForearmMissing(left, missing);
    if (before != missing)
        emit bodyIkForearmHintChanged();

    if (m_statusPump.takeEmitTurn(snap.hand))
        emit statusFrame(snap);

    if (m_output.isRecording() && m_statusPump.takeRecordSyncTurn())
        syncRecordState();
}

bool AppController::isForearmMissing(int hand) const
{
    if (!m_sessions.hasWorker(handFromInt(hand)))
        return false;
    HandFrameSnapshot snap;
    if (!LatestFrameSlot::ofHand(m_frameSlots, hand).read(snap))
        return false;
    return snap.ikValid && !snap.forearmValid;
}

} // namespace orv
