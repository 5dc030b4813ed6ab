// Live sessions: start and stop, the wiring of each hand worker, its signal
// handlers and the identification of the hand(s). GUI thread.
#include "AppController.h"

#include "HandVizSink.h"
#include "HandWorker.h"

#include <QTimer>

namespace orv {

namespace {

constexpr int kSecondHandDelayMs = 800;

} // namespace

HandWorker* AppController::workerFor(HandId hand) const
{
    return m_sessions.worker(hand);
}

bool AppController::isHandRunning(int hand) const
{
    return m_sessions.hasWorker(handFromInt(hand));
}

void AppController::clearIdentification()
{
    m_state.handIdentified = false;
    m_state.port1IsLeft = true;
    m_state.port2IsLeft = false;
    m_detectedHand[0] = m_detectedHand[1] = -1;
}

void AppController::startSession()
{
    if (m_state.running)
        return;
    if (m_currentUser.isEmpty()) {
        log(QStringLiteral("请先登录用户"));
        return;
    }
    if (m_state.playbackOpen) {
        log(QStringLiteral("播放中，无法开始 live 会话"));
        return;
    }

    const std::int64_t token = m_sessionToken.fetch_add(1) + 1;
    stopWorkersAndStreams();
    if (HandVizSink* sink = m_sink.load())
        sink->resetHands();
    m_publisher.resetAnchors();

    m_state.framesSeen = false;
    clearIdentification();

    const bool two = m_state.handTopology == kTopologyTwoGloves;
    if (m_state.port1.isEmpty()) {
        log(two ? QStringLiteral("端口1未设置") : QStringLiteral("端口未设置"));
        return;
    }
    if (two) {
        if (m_state.port2.isEmpty()) {
            log(QStringLiteral("端口2未设置"));
            return;
        }
        if (m_state.port1 == m_state.port2) {
            log(QStringLiteral("端口1与端口2冲突"));
            return;
        }
    }

    m_sessionFailed = false;
    m_state.running = true;
    m_state.statusText = QStringLiteral("下载解耦参数...");
    emitState();

    const int baud = m_state.baudRate;
    const auto wire = [this](HandWorker* worker, int slot) { wireWorker(worker, slot); };
    if (!m_sessions.startHand(0, m_state.port1, baud, wire)) {
        m_state.running = false;
        m_state.statusText = QStringLiteral("启动失败");
        emitState();
        return;
    }
    m_activeWorkers += 1;
    if (two) {
        // Counted at once: the session ends only when both have ended.
        QTimer::singleShot(kSecondHandDelayMs, this, [this, baud, token] { startSecondHand(baud, token); });
        m_activeWorkers += 1;
    }
}

void AppController::startSecondHand(int baud, std::int64_t token)
{
    // A stop and a new start within the delay must not start this session's
    // second glove inside the new one.
    if (!isCurrentSession(token) || !m_state.running || m_state.port2.isEmpty())
        return;
    const auto wire = [this](HandWorker* worker, int slot) { wireWorker(worker, slot); };
    if (!m_sessions.startHand(1, m_state.port2, baud, wire))
        log(QStringLiteral("[err] 端口2启动失败（可能被旧会话占用）"));
}

void AppController::wireWorker(HandWorker* worker, int slot)
{
    worker->setUserName(m_currentUser);
    const std::int64_t token = m_sessionToken.load();

    connect(worker, &HandWorker::statusMessage, this, [this, token](const QString& msg) {
        if (isCurrentSession(token))
            log(msg);
    }, Qt::QueuedConnection);
    connect(worker, &HandWorker::failed, this, [this, token, slot](const QString& error) {
        if (isCurrentSession(token))
            onWorkerFailed(slot, error);
    }, Qt::QueuedConnection);
    connect(worker, &HandWorker::paramsReady, this, [this, token, slot](const QStringList& paths, HandId hand) {
        if (isCurrentSession(token))
            onWorkerParamsReady(slot, paths, hand);
    }, Qt::QueuedConnection);
    connect(worker, &HandWorker::streamingStarted, this, [this, token] {
        if (isCurrentSession(token))
            onWorkerStreamingStarted();
    }, Qt::QueuedConnection);
    // Runs on the worker's thread, inside its read loop.
    connect(worker, &HandWorker::frameReady, worker, [this, token](const HandFrameSnapshot& snap) {
        onWorkerFrame(snap, token);
    }, Qt::DirectConnection);

    // The thread has not started yet: direct calls are safe here.
    worker->setEnableZupt(m_state.enableZupt);
    worker->setEnablePureMag(m_state.enablePureMag);
    worker->setMagInterfOptions(m_magInterfOptions);
    worker->setPinchEnabled(m_state.pinchEnabled);
    worker->setMagDisturbEnabled(m_state.magDisturbEnabled);
    worker->setShowRealCoilPosition(m_state.showRealCoilPosition);
    worker->setShowMagSourceAxes(m_state.showMagSourceAxes);

    connect(worker, &HandWorker::coilRootPoseReady, this,
            [this](int handIndex, float x, float y, float z, float qw, float qx, float qy, float qz) {
                onWorkerCoilRootPose(handIndex, x, y, z, qw, qx, qy, qz);
            }, Qt::QueuedConnection);
    HandWorker::setTimeSyncEnabled(m_state.timeSyncEnabled);
    connect(worker, &HandWorker::finished, this, [this, token, slot] {
        if (isCurrentSession(token))
            onWorkerFinished(slot);
    }, Qt::QueuedConnection);
}

void AppController::onWorkerFailed(int slot, const QString& error)
{
    m_sessionFailed = true;
    log(QStringLiteral("[err] %1").arg(error));
    m_state.running = false;
    m_state.statusText = QStringLiteral("失败");
    emitState();
    m_sessions.stopHand(slot == 0 ? Right : Left);   // the other slot; the failing worker ends by itself
    m_activeWorkers = m_sessions.activeCount();
}

void AppController::onWorkerParamsReady(int slot, const QStringList& paths, HandId hand)
{
    log(QStringLiteral("paramsReady left=%1 count=%2 slot=%3")
            .arg(hand == Left ? 1 : 0)
            .arg(paths.size())
            .arg(slot));
    for (const QString& path : paths)
        log(QStringLiteral("  %1").arg(path));
    m_state.statusText = QStringLiteral("初始化 Runtime/IK...");
    identifyHand(slot, hand);
    if (m_state.running)
        emitState();
}

void AppController::identifyHand(int slot, HandId hand)
{
    if (slot < 0 || slot > 1)
        return;
    m_detectedHand[slot] = int(hand);

    if (m_state.handTopology != kTopologyTwoGloves) {
        m_state.hand = m_detectedHand[slot];
        m_state.handIdentified = true;
        m_state.port1IsLeft = hand == Left;
        m_state.port2IsLeft = false;
        log(QStringLiteral("已识别手型：%1").arg(handWord(hand)));
        emitState();
        return;
    }

    if (m_detectedHand[0] < 0 || m_detectedHand[1] < 0)
        return;   // wait for the other glove

    if (m_detectedHand[0] == m_detectedHand[1]) {
        // The session is over: signals still queued from its workers (a late
        // streamingStarted) must not revive it.
        m_sessionToken.fetch_add(1);
        m_sessionFailed = true;
        log(QStringLiteral("[err] 手型冲突：两台设备为同一只手，已停止会话"));
        m_state.running = false;
        m_state.statusText = QStringLiteral("失败");
        clearIdentification();
        emitState();
        m_sessions.stopAll();
        m_activeWorkers = 0;
        // Frames of the refused gloves are not shown any more.
        resetFrameSlots();
        if (HandVizSink* sink = m_sink.load())
            sink->resetHands();
        m_publisher.resetAnchors();
        m_statusPump.reset();
        m_statusTimer->stop();
        return;
    }

    m_state.hand = kStateHandBoth;
    m_state.handIdentified = true;
    m_state.port1IsLeft = m_detectedHand[0] == 0;
    m_state.port2IsLeft = m_detectedHand[1] == 0;
    log(QStringLiteral("已识别手型：端口1=%1，端口2=%2")
            .arg(handWord(m_state.port1IsLeft ? Left : Right), handWord(m_state.port2IsLeft ? Left : Right)));
    emitState();
}

void AppController::onWorkerStreamingStarted()
{
    if (!m_state.running)
        return;
    m_state.statusText = QStringLiteral("运行中");
    emitState();
    log(QStringLiteral("streamingStarted → 状态=运行中"));
}

void AppController::onWorkerCoilRootPose(int handIndex, float x, float y, float z, float qw, float qx, float qy,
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
    emit coilRootPoseChanged();
}

void AppController::onWorkerFinished(int slot)
{
    if (!m_rawDumpDir.isEmpty())
        stopRawDump();
    onWorkerEnded(slot);
}

void AppController::onWorkerEnded(int slot)
{
    m_sessions.releaseSlot(slot);
    if (m_activeWorkers > 0) {
        --m_activeWorkers;
        if (m_activeWorkers > 0)
            return;
    }
    m_state.running = false;
    m_state.statusText = m_sessionFailed ? QStringLiteral("失败") : QStringLiteral("已停止");
    if (!m_state.playbackOpen)
        m_state.framesSeen = false;
    clearIdentification();
    m_trackers.stopPico();
    m_bodyIk.reset();
    if (m_sessionFailed && !m_state.playbackOpen) {
        // As a stop does: the view must not keep drawing (and looping on) the
        // failed session's last frame.
        resetFrameSlots();
        if (HandVizSink* sink = m_sink.load())
            sink->resetHands();
        m_publisher.resetAnchors();
    }
    emitState();
    log(m_sessionFailed ? QStringLiteral("会话失败结束") : QStringLiteral("会话结束"));
}

// Ends the workers and everything their frames feed; the caller has already
// moved the session token on so late worker reports are dropped.
void AppController::stopWorkersAndStreams()
{
    m_sessions.stopAll();
    m_activeWorkers = 0;
    resetFrameSlots();
    m_output.resetStreams();
    m_statusPump.reset();
    m_statusTimer->stop();
    m_publisher.stop();
}

void AppController::stopSession()
{
    m_sessionToken.fetch_add(1);
    stopRawDump();
    stopWorkersAndStreams();

    m_state.running = false;
    m_state.statusText = QStringLiteral("已停止");
    if (!m_state.playbackOpen)
        m_state.framesSeen = false;
    clearIdentification();

    m_trackers.stopPico();
    m_bodyIk.reset();
    if (HandVizSink* sink = m_sink.load())
        sink->resetHands();
    m_publisher.resetAnchors();

    emitState();
    log(QStringLiteral("stopSession()"));
}

} // namespace orv
