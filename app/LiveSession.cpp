/*
 * Takes a live session from start to end: it checks the settings, starts one worker per glove,
 * follows their reports and cleans up when they end. Each session has a hub token; most worker
 * reports are queued to this object and dropped once their token is no longer current, while
 * frames go straight to the hub on the worker's thread. A session ends either through stop, which
 * cleans up at once, or when the last counted worker finishes. Both paths reset the shared state
 * that the rest of the program reads.
 */
#include "LiveSession.h"

#include "FrameHub.h"
#include "HandVizSink.h"
#include "HandWorker.h"
#include "OutputCoordinator.h"
#include "SessionManager.h"
#include "VizFramePublisher.h"

#include <QTimer>

#include <algorithm>

namespace orv {

LiveSession::LiveSession(const Services& services, Hooks hooks, QObject* parent)
    : QObject(parent), m_s(services), m_hooks(std::move(hooks))
{
}

bool LiveSession::coilRootPose(int handIndex, float pos[3], float quat[4]) const
{
    // On false the caller's arrays are left untouched.
    if (handIndex < 0 || handIndex > 1 || !pos || !quat || !m_coilRoot[handIndex].valid)
        return false;
    std::copy_n(m_coilRoot[handIndex].pos, 3, pos);
    std::copy_n(m_coilRoot[handIndex].quat, 4, quat);
    return true;
}

void LiveSession::clearIdentification()
{
    m_s.state.handIdentified = false;
    m_s.state.port1IsLeft = true;
    m_s.state.port2IsLeft = false;
    // -1 means not detected yet; identifyHand waits for both entries to leave it before it
    // compares two gloves.
    m_detectedHand[0] = m_detectedHand[1] = -1;
}

void LiveSession::start()
{
    // After a failure running is already false while a worker may still be winding down, so a
    // start can get past this check; the teardown below stops such a worker.
    if (m_s.state.running)
        return;
    if (m_hooks.userName().isEmpty()) {
        log(QStringLiteral("请先登录用户"));
        return;
    }
    if (m_s.state.playbackOpen) {
        log(QStringLiteral("播放中，无法开始 live 会话"));
        return;
    }

    // The token changes before the teardown, so late frames and queued reports of the old session
    // are dropped and can't fill the slots again after their reset. This also holds when a port
    // check below refuses the new session: the old one is gone by then.
    const std::int64_t token = m_s.hub.beginSession();
    stopWorkersAndStreams();
    if (HandVizSink* sink = m_s.hub.sink())
        sink->resetHands();
    m_s.publisher.resetAnchors();

    m_s.state.framesSeen = false;
    clearIdentification();

    const bool two = m_s.state.handTopology == kTopologyTwoGloves;
    if (m_s.state.port1.isEmpty()) {
        log(two ? QStringLiteral("端口1未设置") : QStringLiteral("端口未设置"));
        return;
    }
    if (two) {
        if (m_s.state.port2.isEmpty()) {
            log(QStringLiteral("端口2未设置"));
            return;
        }
        if (m_s.state.port1 == m_s.state.port2) {
            log(QStringLiteral("端口1与端口2冲突"));
            return;
        }
    }

    m_sessionFailed = false;
    // Set before the worker starts, because the reports it queues are checked against running.
    m_s.state.running = true;
    m_s.state.statusText = QStringLiteral("下载解耦参数...");
    emitState();

    const int baud = m_s.state.baudRate;
    const auto wire = [this](HandWorker* worker, int slot) { wireWorker(worker, slot); };
    if (!m_s.sessions.startHand(0, m_s.state.port1, baud, wire)) {
        m_s.state.running = false;
        m_s.state.statusText = QStringLiteral("启动失败");
        emitState();
        return;
    }
    // Counting after the start is in time: the worker's finished report is queued and is handled
    // only once control is back in the event loop.
    m_activeWorkers += 1;
    // The timer is bound to this object and dies with it. The token it carries ties the delayed
    // start to this session.
    if (two) {
        // Counted at once: the session ends only when both have ended.
        QTimer::singleShot(kSecondHandDelayMs, this, [this, baud, token] { startSecondHand(baud, token); });
        m_activeWorkers += 1;
    }
}

void LiveSession::startSecondHand(int baud, std::int64_t token)
{
    // A stop and a new start within the delay must not start this session's
    // second glove inside the new one.
    if (!m_s.hub.isCurrentSession(token) || !m_s.state.running || m_s.state.port2.isEmpty())
        return;
    const auto wire = [this](HandWorker* worker, int slot) { wireWorker(worker, slot); };
    if (!m_s.sessions.startHand(1, m_s.state.port2, baud, wire))
        log(QStringLiteral("[err] 端口2启动失败（可能被旧会话占用）"));
}

void LiveSession::wireWorker(HandWorker* worker, int slot)
{
    // The thread has not started yet: direct calls are safe here.
    m_hooks.configureWorker(worker);
    // Each queued handler compares this token when it runs, not when the signal was sent, so a
    // report already waiting in the queue at a stop is dropped too.
    const std::int64_t token = m_s.hub.currentSession();

    connect(worker, &HandWorker::statusMessage, this, [this, token](const QString& msg) {
        if (m_s.hub.isCurrentSession(token))
            log(msg);
    }, Qt::QueuedConnection);
    connect(worker, &HandWorker::failed, this, [this, token, slot](const QString& error) {
        if (m_s.hub.isCurrentSession(token))
            onWorkerFailed(slot, error);
    }, Qt::QueuedConnection);
    connect(worker, &HandWorker::paramsReady, this, [this, token, slot](const QStringList& paths, HandId hand) {
        if (m_s.hub.isCurrentSession(token))
            onWorkerParamsReady(slot, paths, hand);
    }, Qt::QueuedConnection);
    connect(worker, &HandWorker::streamingStarted, this, [this, token] {
        if (m_s.hub.isCurrentSession(token))
            onWorkerStreamingStarted();
    }, Qt::QueuedConnection);
    // Runs on the worker's thread, inside its read loop: it reaches only the
    // hub, the controller's last service to go.
    FrameHub* hub = &m_s.hub;
    connect(worker, &HandWorker::frameReady, worker, [hub, token](const HandFrameSnapshot& snap) {
        hub->onWorkerFrame(snap, token);
    }, Qt::DirectConnection);

    connect(worker, &HandWorker::coilRootPoseReady, this,
            [this](int handIndex, float x, float y, float z, float qw, float qx, float qy, float qz) {
                onWorkerCoilRootPose(handIndex, x, y, z, qw, qx, qy, qz);
            }, Qt::QueuedConnection);
    connect(worker, &HandWorker::streamHealthChanged, this, [this, token](HandId hand, const StreamHealth& health) {
        if (m_s.hub.isCurrentSession(token))
            onWorkerStreamHealth(hand, health);
    }, Qt::QueuedConnection);
    connect(worker, &HandWorker::finished, this, [this, token, slot] {
        if (m_s.hub.isCurrentSession(token))
            onWorkerFinished(slot);
    }, Qt::QueuedConnection);
}

void LiveSession::onWorkerFailed(int slot, const QString& error)
{
    // The token stays current here, so the finished report still arrives and onWorkerEnded does
    // the cleanup; this flag makes it end as failed.
    m_sessionFailed = true;
    log(QStringLiteral("[err] %1").arg(error));
    m_s.state.running = false;
    m_s.state.statusText = QStringLiteral("失败");
    emitState();
    m_s.sessions.stopHand(slot == 0 ? Right : Left);   // the other slot; the failing worker ends by itself
    // Taken from the manager again because the other slot was just stopped. If it is already 0,
    // the next finished report skips the countdown and goes straight to the end steps.
    m_activeWorkers = m_s.sessions.activeCount();
}

void LiveSession::onWorkerParamsReady(int slot, const QStringList& paths, HandId hand)
{
    log(QStringLiteral("paramsReady left=%1 count=%2 slot=%3")
            .arg(hand == Left ? 1 : 0)
            .arg(paths.size())
            .arg(slot));
    for (const QString& path : paths)
        log(QStringLiteral("  %1").arg(path));
    // Set before identifyHand, which may end the session over a hand conflict and must have the
    // last word on the status text. In that case running is false and the state isn't sent again
    // below.
    m_s.state.statusText = QStringLiteral("初始化 Runtime/IK...");
    identifyHand(slot, hand);
    if (m_s.state.running)
        emitState();
}

void LiveSession::identifyHand(int slot, HandId hand)
{
    if (slot < 0 || slot > 1)
        return;
    // The slot is the port's position and the hand is what the glove reported; they needn't match.
    // Slot 0 reporting 1 and slot 1 reporting 0 gives port1IsLeft false and port2IsLeft true.
    m_detectedHand[slot] = int(hand);

    // With a single glove the first report settles it, and state.hand holds that hand's own number
    // instead of kStateHandBoth.
    if (m_s.state.handTopology != kTopologyTwoGloves) {
        m_s.state.hand = m_detectedHand[slot];
        m_s.state.handIdentified = true;
        m_s.state.port1IsLeft = hand == Left;
        m_s.state.port2IsLeft = false;
        log(QStringLiteral("已识别手型：%1").arg(handWord(hand)));
        emitState();
        return;
    }

    if (m_detectedHand[0] < 0 || m_detectedHand[1] < 0)
        return;   // wait for the other glove

    if (m_detectedHand[0] == m_detectedHand[1]) {
        // The session is over: signals still queued from its workers (a late
        // streamingStarted) must not revive it.
        m_s.hub.endSession();
        m_sessionFailed = true;
        log(QStringLiteral("[err] 手型冲突：两台设备为同一只手，已停止会话"));
        m_s.state.running = false;
        m_s.state.statusText = QStringLiteral("失败");
        clearIdentification();
        emitState();
        m_s.sessions.stopAll();
        // Zeroed by hand, since the finished reports of these workers now carry an old token and
        // won't count it down.
        m_activeWorkers = 0;
        // Frames of the refused gloves are not shown any more.
        m_s.hub.resetSlots();
        if (HandVizSink* sink = m_s.hub.sink())
            sink->resetHands();
        m_s.publisher.resetAnchors();
        m_s.hub.stopStatusPasses();
        return;
    }

    m_s.state.hand = kStateHandBoth;
    m_s.state.handIdentified = true;
    m_s.state.port1IsLeft = m_detectedHand[0] == 0;
    m_s.state.port2IsLeft = m_detectedHand[1] == 0;
    log(QStringLiteral("已识别手型：端口1=%1，端口2=%2")
            .arg(handWord(m_s.state.port1IsLeft ? Left : Right), handWord(m_s.state.port2IsLeft ? Left : Right)));
    emitState();
}

void LiveSession::onWorkerStreamingStarted()
{
    // After a worker failure the token is still current, so the other glove's late report gets
    // this far; it must not replace the failed status.
    if (!m_s.state.running)
        return;
    m_s.state.statusText = QStringLiteral("运行中");
    emitState();
    log(QStringLiteral("streamingStarted → 状态=运行中"));
}

void LiveSession::onWorkerCoilRootPose(int handIndex, float x, float y, float z, float qw, float qx, float qy,
                                         float qz)
{
    if (handIndex < 0 || handIndex > 1)
        return;
    CoilRootPose& pose = m_coilRoot[handIndex];
    pose.valid = true;
    pose.pos[0] = x;
    pose.pos[1] = y;
    pose.pos[2] = z;
    pose.quat[0] = qw;
    pose.quat[1] = qx;
    pose.quat[2] = qy;
    pose.quat[3] = qz;
    // The signal carries no pose; a listener reads it through coilRootPose, so the copy above has
    // to be complete first.
    emit coilRootPoseChanged();
}

void LiveSession::onWorkerStreamHealth(HandId hand, const StreamHealth& health)
{
    const int h = handFromInt(hand);
    // Only the change into a stall counts: the reports stalled, stalled, fine, stalled mark the
    // hand twice. The old value has to be compared before it is overwritten.
    const bool newStall = health.stalled && !m_health[h].stalled;
    m_health[h] = health;
    if (newStall)
        m_s.hub.markHandStale(h);
}

void LiveSession::onWorkerFinished(int slot)
{
    m_hooks.stopRawDump();
    onWorkerEnded(slot);
}

void LiveSession::onWorkerEnded(int slot)
{
    m_s.sessions.releaseSlot(slot);
    // With two gloves the first finish takes the count from 2 to 1 and returns; the second reaches
    // 0 and ends the session. The guard keeps the count from going below zero.
    if (m_activeWorkers > 0) {
        --m_activeWorkers;
        if (m_activeWorkers > 0)
            return;
    }
    m_s.state.running = false;
    // Cleared so that a stall in the next session counts as new again.
    m_health[0] = m_health[1] = StreamHealth{};
    m_s.state.statusText = m_sessionFailed ? QStringLiteral("失败") : QStringLiteral("已停止");
    // While playback is open, the frames-seen flag and the view are left to it.
    if (!m_s.state.playbackOpen)
        m_s.state.framesSeen = false;
    clearIdentification();
    m_hooks.endBodyTracking();
    if (m_sessionFailed && !m_s.state.playbackOpen) {
        // As a stop does: the view must not keep drawing (and looping on) the
        // failed session's last frame.
        m_s.hub.resetSlots();
        if (HandVizSink* sink = m_s.hub.sink())
            sink->resetHands();
        m_s.publisher.resetAnchors();
    }
    emitState();
    log(m_sessionFailed ? QStringLiteral("会话失败结束") : QStringLiteral("会话结束"));
}

// Shared by start and stop, which must both change the token first: the hub checks it again under
// the slot lock, so no late frame lands after the reset. The workers are stopped before the slots
// and streams they feed are emptied.
void LiveSession::stopWorkersAndStreams()
{
    m_health[0] = m_health[1] = StreamHealth{};
    m_s.sessions.stopAll();
    m_activeWorkers = 0;
    m_s.hub.resetSlots();
    m_s.output.resetStreams();
    m_s.hub.stopStatusPasses();
    m_s.publisher.stop();
}

void LiveSession::stop()
{
    // From here on the workers' finished reports are dropped, so onWorkerEnded doesn't run for
    // this session and its end steps are repeated below. There is no check of running: a stop also
    // clears up after a failed or idle session.
    m_s.hub.endSession();
    m_hooks.stopRawDump();
    stopWorkersAndStreams();

    m_s.state.running = false;
    m_s.state.statusText = QStringLiteral("已停止");
    if (!m_s.state.playbackOpen)
        m_s.state.framesSeen = false;
    clearIdentification();

    m_hooks.endBodyTracking();
    if (HandVizSink* sink = m_s.hub.sink())
        sink->resetHands();
    m_s.publisher.resetAnchors();

    emitState();
    log(QStringLiteral("stopSession()"));
}

} // namespace orv
