/*
 * Applies the user's view, solver and attitude choices. A typical setter normalises its argument,
 * compares it with m_state, stores it, writes persistent choices to the settings, passes it to the
 * sink, publisher or workers, and then calls emitState. View options reach the sink together
 * through pushViewConfig, which reads m_state, so the state must be updated before the push. The
 * sink may be absent and is checked at each use. Wrist rotation from the forearm and AHRS follow
 * exclude each other, and each setter switches the other off.
 */
#include "ViewSolverControls.h"

#include "DataPaths.h"
#include "FrameHub.h"
#include "FrameTimingStats.h"
#include "HandVizSink.h"
#include "HandWorker.h"
#include "SessionManager.h"
#include "StateSettings.h"
#include "VizFramePublisher.h"
#include "WorkerCommands.h"

#include <QMetaObject>
#include <QSettings>

namespace orv {

namespace {

// The QSettings object lives for one write and flushes on destruction. Setters with several keys
// use one object for all of them instead.
void writeSetting(const char* name, const QVariant& value)
{
    QSettings settings;
    settings.setValue(QLatin1String(name), value);
}

} // namespace

// The hub, publisher and sessions are kept by address, so they must outlive this object. The hooks
// are called without a check, so the ones used here must be set.
ViewSolverControls::ViewSolverControls(const Services& services, Hooks hooks)
    : m_state(services.state),
      m_hub(&services.hub),
      m_publisher(&services.publisher),
      m_sessions(&services.sessions),
      m_hooks(std::move(hooks))
{
}

// Ports, baud rate and topology are refused silently while running. Trimming comes before the
// comparison, so added spaces alone neither save nor emit anything.
void ViewSolverControls::setLeftPort(const QString& port)
{
    if (m_state.running)
        return;
    const QString value = port.trimmed();
    if (value == m_state.port1)
        return;
    m_state.port1 = value;
    writeSetting(key::kLeftPort, value);
    emitState();
}

// If only this port is set in one-glove topology, readStateSettings copies it to the left port at
// the next start.
void ViewSolverControls::setRightPort(const QString& port)
{
    if (m_state.running)
        return;
    const QString value = port.trimmed();
    if (value == m_state.port2)
        return;
    m_state.port2 = value;
    writeSetting(key::kRightPort, value);
    emitState();
}

// Unlike the port setters there is no comparison, so repeating the same rate saves and emits
// again.
void ViewSolverControls::setBaudRate(int baud)
{
    if (m_state.running)
        return;
    m_state.baudRate = baud;
    writeSetting(key::kBaudRate, baud);
    emitState();
}

void ViewSolverControls::setHandTopology(int topology)
{
    if (m_state.running || topology == m_state.handTopology)
        return;
    m_state.handTopology = topology;
    writeSetting(key::kHandTopology, topology);
    // Identification, hands and anchors belong to the previous topology, so they are dropped
    // before the new state is announced.
    m_hooks.clearIdentification();
    if (HandVizSink* sink = m_hub->sink())
        sink->resetHands();
    m_publisher->resetAnchors();
    emitState();
}

// Choosing a hand style also switches to the "glb" page, so the call counts as unchanged only if
// both style and page already match. Even then the view configuration is sent again.
void ViewSolverControls::setHandStyle(const QString& style)
{
    const QString value = normalizeVizStyle(style);
    if (value == m_state.handStyle && m_state.page == QLatin1String("glb")) {
        pushViewConfig();
        return;
    }
    m_state.handStyle = value;
    m_state.page = QStringLiteral("glb");
    {
        QSettings settings;
        settings.setValue(QLatin1String(key::kHandStyle), value);
        settings.setValue(QLatin1String(key::kPage), m_state.page);
    }
    pushViewConfig();
    emitState();
    log(QStringLiteral("手型 → %1").arg(value));
}

// Refused in body IK mode, because accepting it would move the page to "raw". Otherwise it works
// like setHandStyle, with style and page saved together.
void ViewSolverControls::setRawStyle(const QString& style)
{
    if (m_hooks.isBodyIkMode()) {
        log(QStringLiteral("全身点线模式中，仅点线手可用"));
        return;
    }
    const QString value = normalizeRawStyleArg(style);
    if (value == m_state.rawStyle && m_state.page == QLatin1String("raw")) {
        pushViewConfig();
        return;
    }
    m_state.rawStyle = value;
    m_state.page = QStringLiteral("raw");
    {
        QSettings settings;
        settings.setValue(QLatin1String(key::kRawStyle), value);
        settings.setValue(QLatin1String(key::kPage), m_state.page);
    }
    pushViewConfig();
    emitState();
    log(QStringLiteral("传感器页面 → %1").arg(value));
}

void ViewSolverControls::setBodyHandStyle(const QString& style)
{
    const QString value = normalizeBodyHandStyle(style);
    // Outside body IK mode the page plays no part, so an equal style is enough to stop. Inside it,
    // an equal style on another page still continues, to bring up the body page.
    if (value == m_state.bodyHandStyle && (!m_hooks.isBodyIkMode() || m_state.page == QLatin1String("body"))) {
        pushViewConfig();
        return;
    }
    m_state.bodyHandStyle = value;
    if (m_hooks.isBodyIkMode())
        m_state.page = QStringLiteral("body");
    pushViewConfig();
    emitState();
}

// "body" is accepted only in body IK mode. Outside it, "body" falls back to "glb" like an unknown
// name.
void ViewSolverControls::setPage(const QString& page)
{
    QString value = QStringLiteral("glb");
    if (page == QLatin1String("raw") || (page == QLatin1String("body") && m_hooks.isBodyIkMode()))
        value = page;
    if (value == m_state.page) {
        pushViewConfig();
        return;
    }
    m_state.page = value;
    // The body page is not saved, so the settings keep the last "raw" or "glb" page for the next
    // start.
    if (value != QLatin1String("body"))
        writeSetting(key::kPage, value);
    pushViewConfig();
    emitState();
}

void ViewSolverControls::setLight(const QString& light)
{
    const QString value = normalizeLight(light);
    if (value == m_state.light) {
        pushViewConfig();
        return;
    }
    m_state.light = value;
    writeSetting(key::kLight, value);
    pushViewConfig();
    emitState();
}

// Kept in m_state only: neither this switch nor the trajectory filter below is written to the
// settings.
void ViewSolverControls::setShowTrajectory(bool on)
{
    if (on == m_state.showTrajectory) {
        pushViewConfig();
        return;
    }
    m_state.showTrajectory = on;
    pushViewConfig();
    emitState();
}

void ViewSolverControls::setTrajectoryFilter(const QString& level)
{
    const QString value = normalizeTrajectoryFilter(level);
    if (value == m_state.trajectoryFilter) {
        pushViewConfig();
        return;
    }
    m_state.trajectoryFilter = value;
    pushViewConfig();
    emitState();
}

// The sink receives the level on each call, even an unchanged one, while saving and emitting
// happen only on a change. Unknown names become "none".
void ViewSolverControls::setForearmFilter(const QString& level)
{
    const QString value = normalizeLevel(level);
    const bool changed = value != m_state.forearmFilter;
    if (changed) {
        m_state.forearmFilter = value;
        writeSetting(key::kForearmFilter, value);
    }
    if (HandVizSink* sink = m_hub->sink())
        sink->setForearmFilterLevel(value);
    if (changed)
        emitState();
}

void ViewSolverControls::setBodyFilter(const QString& level)
{
    const QString value = normalizeLevel(level);
    const bool changed = value != m_state.bodyFilter;
    if (changed) {
        m_state.bodyFilter = value;
        writeSetting(key::kBodyFilter, value);
    }
    if (HandVizSink* sink = m_hub->sink())
        sink->setBodyFilterLevel(value);
    if (changed)
        emitState();
}

// finger indexes capsuleThicknessPct, so values outside 0 to 4 are rejected first. A percent of 50
// is clamped to 30 and reaches the sink as a scale of 1.3, even if the stored value is already 30.
void ViewSolverControls::setCapsuleThickness(int finger, int percent)
{
    if (finger < 0 || finger > 4)
        return;
    const int value = clampCapsulePct(percent);
    if (HandVizSink* sink = m_hub->sink())
        sink->setCapsuleThickness(finger, capsuleScale(value));
    if (value == m_state.capsuleThicknessPct[finger])
        return;
    m_state.capsuleThicknessPct[finger] = value;
    emitState();
}

void ViewSolverControls::setShowRealCoilPosition(bool on)
{
    if (on == m_state.showRealCoilPosition) {
        pushViewConfig();
        return;
    }
    m_state.showRealCoilPosition = on;
    // A direct call from this thread is possible because the worker only stores an atomic flag.
    // The solver switches further down go through queueToWorkers instead.
    forEachWorker(*m_sessions, [on](HandWorker* w) { w->setShowRealCoilPosition(on); });   // atomic flag
    pushViewConfig();
    emitState();
}

void ViewSolverControls::setShowMagSourceAxes(bool on)
{
    if (on == m_state.showMagSourceAxes)
        return;
    m_state.showMagSourceAxes = on;
    if (HandVizSink* sink = m_hub->sink())
        sink->setShowMagSourceAxes(on);
    forEachWorker(*m_sessions, [on](HandWorker* w) { w->setShowMagSourceAxes(on); });   // atomic flag
}

// A repeated value is still passed to the sink, but emits nothing.
void ViewSolverControls::setWristRotationFromForearm(bool on)
{
    if (on == m_state.wristRotationFromForearm) {
        if (HandVizSink* sink = m_hub->sink())
            sink->setWristRotationFromForearm(on);
        return;
    }
    // Follow is switched off first, with its own save, log and emit. The nested call passes false
    // and so never calls back here, which keeps the two setters from recursing.
    if (on && m_state.ahrsFollow)
        setAhrsFollow(false);
    m_state.wristRotationFromForearm = on;
    if (HandVizSink* sink = m_hub->sink())
        sink->setWristRotationFromForearm(on);
    emitState();
}

// Packs both switches into one value: bit 0 for the total, bit 1 for the modules. Both on gives 3,
// modules alone give 2. It reads m_state, so callers must store their switch first.
void ViewSolverControls::setTimingFlags()
{
    timingDisplayFlags.store(static_cast<std::uint8_t>((m_state.showTotalTiming ? 1u : 0u)
                                                       | (m_state.showModuleTimings ? 2u : 0u)));
}

void ViewSolverControls::setShowTotalTiming(bool on)
{
    if (on == m_state.showTotalTiming)
        return;
    m_state.showTotalTiming = on;
    setTimingFlags();
    emitState();
}

void ViewSolverControls::setShowModuleTimings(bool on)
{
    if (on == m_state.showModuleTimings)
        return;
    m_state.showModuleTimings = on;
    setTimingFlags();
    emitState();
}

// Saved, queued to the workers and restored by readStateSettings at the next start, as is the
// pure-mag switch.
void ViewSolverControls::setEnableZupt(bool on)
{
    if (on == m_state.enableZupt)
        return;
    m_state.enableZupt = on;
    writeSetting(key::kEnableZupt, on);
    queueToWorkers(*m_sessions, &HandWorker::setEnableZupt, on);
    emitState();
}

void ViewSolverControls::setEnablePureMag(bool on)
{
    if (on == m_state.enablePureMag)
        return;
    m_state.enablePureMag = on;
    writeSetting(key::kEnablePureMag, on);
    queueToWorkers(*m_sessions, &HandWorker::setEnablePureMag, on);
    emitState();
}

// Unlike the two switches above, pinch and magnetic disturbance are not saved, so they last only
// as long as this state.
void ViewSolverControls::setPinchEnabled(bool on)
{
    if (on == m_state.pinchEnabled)
        return;
    m_state.pinchEnabled = on;
    queueToWorkers(*m_sessions, &HandWorker::setPinchEnabled, on);
    emitState();
}

void ViewSolverControls::setMagDisturbEnabled(bool on)
{
    if (on == m_state.magDisturbEnabled)
        return;
    m_state.magDisturbEnabled = on;
    queueToWorkers(*m_sessions, &HandWorker::setMagDisturbEnabled, on);
    emitState();
}

// Has no comparison: each call replaces the kept copy, queues the options to the workers and runs
// the hook, even when nothing differs.
void ViewSolverControls::setMagInterfOptions(const MagInterfOptions& options)
{
    m_magInterfOptions = options;
    queueToWorkers(*m_sessions, &HandWorker::setMagInterfOptions, options);
    m_hooks.magInterfOptionsChanged();
}

void ViewSolverControls::setTimeSyncEnabled(bool on)
{
    if (on == m_state.timeSyncEnabled)
        return;
    m_state.timeSyncEnabled = on;
    // A static call, so it needs no session or worker to exist.
    HandWorker::setTimeSyncEnabled(on);
}

// Repeating the current value only republishes the anchors of both hands; nothing is saved, logged
// or emitted.
void ViewSolverControls::setAhrsFollow(bool on)
{
    if (on == m_state.ahrsFollow) {
        m_publisher->republishAnchor(0, -1);
        m_publisher->republishAnchor(1, -1);
        return;
    }
    m_state.ahrsFollow = on;
    writeSetting(key::kAhrsFollow, on);
    // The publisher learns the new mode before the anchors are republished, so they go out under
    // that mode.
    m_publisher->setAhrsFollow(on);
    m_publisher->republishAnchor(0, -1);
    m_publisher->republishAnchor(1, -1);
    if (on) {
        // The nested call passes false, so it does not touch follow again. It emits by itself, and
        // the emit at the end then covers the follow change.
        if (m_state.wristRotationFromForearm)
            setWristRotationFromForearm(false);
        log(QStringLiteral("AHRS 姿态跟随已启用，当前姿态自动归零"));
    } else {
        log(QStringLiteral("AHRS 姿态跟随已关闭"));
    }
    emitState();
}

void ViewSolverControls::setAhrsOffsets(int rollDeg, int pitchDeg, int yawDeg)
{
    const int roll = clampAhrsOffsetDeg(rollDeg);
    const int pitch = clampAhrsOffsetDeg(pitchDeg);
    const int yaw = clampAhrsOffsetDeg(yawDeg);
    // The comparison uses clamped values: a roll of 200 with 180 already stored, and the other two
    // equal, changes nothing.
    if (roll == m_state.ahrsRollOffsetDeg && pitch == m_state.ahrsPitchOffsetDeg && yaw == m_state.ahrsYawOffsetDeg)
        return;
    m_state.ahrsRollOffsetDeg = roll;
    m_state.ahrsPitchOffsetDeg = pitch;
    m_state.ahrsYawOffsetDeg = yaw;
    {
        QSettings settings;
        settings.setValue(QLatin1String(key::kAhrsRoll), roll);
        settings.setValue(QLatin1String(key::kAhrsPitch), pitch);
        settings.setValue(QLatin1String(key::kAhrsYaw), yaw);
    }
    m_publisher->setAhrsOffsets(roll, pitch, yaw);
    // With follow off, the publisher just keeps the offsets; the anchors are republished when
    // follow is switched on.
    if (m_state.ahrsFollow) {
        m_publisher->republishAnchor(0, -1);
        m_publisher->republishAnchor(1, -1);
    }
    emitState();
}

// The publisher and sink learn of both directions, but only activation goes on to the steps below.
// The publisher is made active before the drain is requested.
void ViewSolverControls::setViewActive(bool active)
{
    m_publisher->setViewActive(active);
    HandVizSink* sink = m_hub->sink();
    if (sink)
        sink->setViewActive(active);
    if (!active)
        return;
    m_publisher->requestDrain();
    // Outside body IK mode an empty body frame with false is sent, so the sink does not go on
    // holding an earlier body frame.
    if (sink && !m_hooks.isBodyIkMode())
        sink->setBodyFrame(false, {}, {}, {}, {});
}

// Without a sink nothing is sent or queued; the values stay in m_state and the next push carries
// them all.
void ViewSolverControls::pushViewConfig()
{
    HandVizSink* sink = m_hub->sink();
    if (!sink)
        return;
    const bool body = m_state.page == QLatin1String("body");
    // The hand style depends on the page: the body page uses bodyHandStyle, the others handStyle,
    // so changing one leaves the other intact.
    sink->applyViewSettings(m_state.page, true, true, m_state.showTrajectory, m_state.rawStyle,
                            body ? m_state.bodyHandStyle : m_state.handStyle, 0.8, m_state.light,
                            m_state.trajectoryFilter, m_state.showRealCoilPosition);
}

// Recentres first, then republishes only hands that have an anchor, so the new zero shows without
// waiting for another frame. One hand with an anchor is enough for the success message; with none,
// the log reports that no valid attitude has arrived.
void ViewSolverControls::zeroAhrs()
{
    m_publisher->recenter();
    bool any = false;
    for (int hand = 0; hand < 2; ++hand) {
        if (m_publisher->hasAnchor(hand)) {
            m_publisher->republishAnchor(hand, -1);
            any = true;
        }
    }
    log(any ? QStringLiteral("AHRS 当前姿态已归零") : QStringLiteral("AHRS 归零失败：尚未收到有效 TX IMU 姿态"));
}

} // namespace orv
