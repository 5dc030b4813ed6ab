// Tracker poses and the body IK step: tracker wrist poses for the view, one
// full-body solve per tracker poll while the headset streams, the body
// display mode and the thin tracker wrappers. GUI thread.
#include "AppController.h"

#include "BodyHandInput.h"
#include "HandVizSink.h"
#include "VizQuat.h"

#include <QDateTime>
#include <QQuaternion>
#include <QVector3D>

#include <cstring>

namespace orv {

namespace {

constexpr int kPicoFreshMs = 1000;
constexpr std::int64_t kJointsUpdatedIntervalMs = 100;
constexpr std::int64_t kBodyFrameIntervalMs = 15;   // more than 15 ms apart

void sendInvalidTrackerPose(HandVizSink* sink, char side)
{
    const float zero[3] = {0, 0, 0};
    const float identity[4] = {1, 0, 0, 0};
    sink->setTrackerPose(side, false, false, zero, identity, zero, zero, false);
}

QuatD rotateVec(const QuatD& q, const double v[3], double out[3])
{
    // q v q*, expanded.
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double tx = 2 * (y * v[2] - z * v[1]);
    const double ty = 2 * (z * v[0] - x * v[2]);
    const double tz = 2 * (x * v[1] - y * v[0]);
    out[0] = v[0] + w * tx + (y * tz - z * ty);
    out[1] = v[1] + w * ty + (z * tx - x * tz);
    out[2] = v[2] + w * tz + (x * ty - y * tx);
    return q;
}

} // namespace

void AppController::onTrackerPolled()
{
    if (m_trackers.source() != TrackerSource::Pico)
        pushTrackerPoses();
    updateBodyIk();
}

void AppController::setTrackerSource(TrackerSource source)
{
    m_trackers.setSource(source);
}

void AppController::setSpatialLocateEnabled(bool on)
{
    m_trackers.setSpatialLocate(on);
}

void AppController::assignTrackerToHand(int hand, const QString& serial)
{
    m_trackers.assignTrackerToHand(hand, serial);
}

QString AppController::trackerForHand(int hand) const
{
    return m_trackers.trackerSerialForHand(hand);
}

bool AppController::setTrackerOrigin(const QString& serial)
{
    return m_trackers.setTrackerOrigin(serial);
}

void AppController::resetTrackerOrigin()
{
    m_trackers.refresh();
}

bool AppController::isOpenVrReady() const
{
    return m_trackers.source() == TrackerSource::Vive && m_trackers.isOpenVrInitialized();
}

void AppController::setEditedWristOffsetMm(int hand, double x, double y, double z)
{
    m_trackers.setEditedWristOffsetMm(hand, x, y, z);
}

void AppController::editedWristOffsetMm(int hand, double out[3]) const
{
    const double* v = m_trackers.editedWristOffsetMm(hand);
    for (int i = 0; i < 3; ++i)
        out[i] = v[i];
}

void AppController::commitWristOffsets()
{
    m_trackers.commitWristOffsets();
}

void AppController::setShowTrackerMarkers(bool on)
{
    m_trackers.setShowTrackerMarkers(on);
}

void AppController::setHalfBodyMode(bool on)
{
    m_bodyIk.setHalfBody(on);
}

bool AppController::startPicoTracker(int port, QString* error)
{
    return m_trackers.startPico(port, error);
}

void AppController::stopPicoTracker()
{
    m_trackers.stopPico();
    m_bodyIk.reset();
}

bool AppController::coilRootPose(int hand, float pos[3], float quat[4]) const
{
    if (hand < 0 || hand > 1 || !pos || !quat || !m_coilRoot[hand].valid)
        return false;
    std::memcpy(pos, m_coilRoot[hand].pos, sizeof(m_coilRoot[hand].pos));
    std::memcpy(quat, m_coilRoot[hand].quat, sizeof(m_coilRoot[hand].quat));
    return true;
}

void AppController::pushTrackerPoses()
{
    HandVizSink* sink = m_hub.sink();
    if (!sink)
        return;
    if (m_trackers.source() == TrackerSource::Pico) {
        sendInvalidTrackerPose(sink, 'L');
        sendInvalidTrackerPose(sink, 'R');
        return;
    }
    const bool showMarkers = m_trackers.showTrackerMarkers();
    const bool spatial = m_trackers.spatialLocate();
    const QList<TrackerDeviceState> trackers = m_trackers.trackers();
    for (int hand = 0; hand < 2; ++hand) {
        const char side = hand == 0 ? 'L' : 'R';
        bool valid = false;
        float wrist[3] = {0, 0, 0};
        float trackerPos[3] = {0, 0, 0};
        float preview[3] = {0, 0, 0};
        float rotation[4] = {1, 0, 0, 0};

        const TrackerDeviceState* tracker = nullptr;
        if (spatial) {
            const QString serial = m_trackers.trackerSerialForHand(hand);
            if (!serial.isEmpty()) {
                for (const TrackerDeviceState& t : trackers) {
                    if (t.serial == serial) {
                        tracker = &t;
                        break;
                    }
                }
            }
        }
        if (tracker && m_sessions.hasWorker(hand) && tracker->poseValid) {
            trackerPos[0] = static_cast<float>(-tracker->xMm / 1000.0);
            trackerPos[1] = static_cast<float>(tracker->yMm / 1000.0);
            trackerPos[2] = static_cast<float>(-tracker->zMm / 1000.0);

            QuatD rot = kQuatIdentity;
            if (m_state.ahrsFollow && m_publisher.hasAnchor(hand) && !m_publisher.isRecenterPending(hand)) {
                double anchor[4];
                if (m_publisher.displayedAnchor(hand, anchor))
                    rot = {anchor[0], anchor[1], anchor[2], anchor[3]};
            } else {
                const QuatD q{tracker->qw, tracker->qx, tracker->qy, tracker->qz};
                const QuatD p = quatMulNormalized({0, 0, 1, 0}, q);
                const QuatD s{p[0], p[1], -p[2], -p[3]};
                rot = quatMulNormalized({0, 1, 0, 0}, s);
            }
            for (int i = 0; i < 4; ++i)
                rotation[i] = static_cast<float>(rot[i]);

            const double* applied = m_trackers.appliedWristOffsetMm(hand);
            const double* edited = m_trackers.editedWristOffsetMm(hand);
            const double a[3] = {applied[0] / 1000.0, applied[1] / 1000.0, applied[2] / 1000.0};
            const double e[3] = {edited[0] / 1000.0, edited[1] / 1000.0, edited[2] / 1000.0};
            double ra[3];
            double re[3];
            rotateVec(rot, a, ra);
            rotateVec(rot, e, re);
            for (int i = 0; i < 3; ++i) {
                wrist[i] = trackerPos[i] + static_cast<float>(ra[i]);
                preview[i] = trackerPos[i] + static_cast<float>(re[i]);
            }
            valid = true;
        }
        sink->setTrackerPose(side, spatial, valid, wrist, rotation, trackerPos, preview, showMarkers);
    }
}

void AppController::clearBodyFrame()
{
    if (HandVizSink* sink = m_hub.sink())
        sink->setBodyFrame(false, {}, {}, {}, {});
}

void AppController::setBodyIkMode(bool on)
{
    if (on == m_bodyIkMode)
        return;
    if (on) {
        m_pageBeforeBody = m_state.page;
        m_state.page = QStringLiteral("body");
        m_bodyIkMode = true;
        pushViewConfig();
        emitState();
        emit bodyIkModeChanged(true);
        log(QStringLiteral("PICO 空间定位：点线人=人体点线，模型人=机器人"));
        return;
    }
    m_bodyIkMode = false;
    m_output.clearBodyFrame();
    if (m_outputSettings.udpMode == 2) {
        // The stored mode stays; full body returns with the next start.
        m_outputSettings.udpMode = 0;
        m_output.setStreamMode(0);
    }
    if (!m_pageBeforeBody.isEmpty()) {
        m_state.page = m_pageBeforeBody;
        m_pageBeforeBody.clear();
    }
    clearBodyFrame();
    pushViewConfig();
    emitState();
    emit bodyIkModeChanged(false);
    log(QStringLiteral("已退出全身显示，恢复原手部显示"));
}

void AppController::updateBodyIk()
{
    const bool possible = m_trackers.source() == TrackerSource::Pico && m_trackers.isPicoListening()
                          && m_trackers.hasPicoData() && m_trackers.spatialLocate();
    if (!possible) {
        if (m_bodyIkMode)
            setBodyIkMode(false);
        return;
    }
    if (!m_bodyIkMode)
        setBodyIkMode(true);
    if (!m_trackers.isPicoDataFresh(kPicoFreshMs))
        return;

    QString error;
    if (!m_bodyIk.ensureApi(&error)) {
        log(QStringLiteral("[body_ik] %1").arg(error));
        return;
    }
    float pico[30][10] = {};
    if (!m_trackers.readPicoJoints(pico))
        return;

    float hands[2][22][7] = {};
    bool valid[2] = {false, false};
    for (int hand = 0; hand < 2; ++hand) {
        HandFrameSnapshot snap;
        if (!m_hub.frameSlots()[hand].read(snap) || !snap.ikValid)
            continue;
        valid[hand] = true;
        float joints[21][7];
        for (int j = 0; j < 21; ++j) {
            for (int a = 0; a < 3; ++a)
                joints[j][a] = snap.jointPos[j][a];
            for (int a = 0; a < 4; ++a)
                joints[j][3 + a] = snap.jointQuat[j][a];
        }
        float forearm[7] = {0, 0, 0, 1, 0, 0, 0};
        if (snap.forearmValid) {
            for (int a = 0; a < 3; ++a)
                forearm[a] = snap.forearmPos[a];
            for (int a = 0; a < 4; ++a)
                forearm[3 + a] = snap.forearmQuat[a];
        }
        buildBodyHandInput(snap.hand, joints, forearm, hands[hand]);
    }

    if (!m_bodyIk.solve(pico, valid[0], hands[0], valid[1], hands[1], &error)) {
        if (!error.isEmpty())
            log(QStringLiteral("[body_ik] %1").arg(error));
        return;
    }
    float positions[64][3] = {};
    float rotations[64][4] = {};
    if (!m_bodyIk.readMotionFrame(positions, rotations, &error)) {
        if (!error.isEmpty())
            log(QStringLiteral("[body_ik] %1").arg(error));
        return;
    }

    const qint64 wallMs = QDateTime::currentMSecsSinceEpoch();
    PicoControllerState controllers[2];
    m_trackers.readPicoControllers(controllers);
    const quint8 buttons[2] = {controllers[0].buttons, controllers[1].buttons};
    const float analog[4] = {controllers[0].axis1, controllers[0].axis2, controllers[1].axis1,
                             controllers[1].axis2};
    m_output.setBodyFrame(positions, rotations, static_cast<quint64>(wallMs) * 1000000ull, buttons, analog);

    const std::int64_t now = StatusPump::steadyNowMs();
    if (now - m_lastJointsUpdatedMs >= kJointsUpdatedIntervalMs) {
        m_lastJointsUpdatedMs = now;
        emit bodyIkJointsUpdated();
    }
    if (m_bodyIkDump)
        appendBodyIkDumpRecord(pico, valid[0], hands[0], valid[1], hands[1], positions, rotations);

    HandVizSink* sink = m_hub.sink();
    if (sink && !m_publisher.isPaused() && m_bodyIkMode && now - m_lastBodyFrameMs > kBodyFrameIntervalMs) {
        m_lastBodyFrameMs = now;
        const QList<BodyJointRow>& rows = m_bodyIk.jointTable();
        QVector<QVector3D> pos;
        QVector<int> parents;
        QStringList names;
        QVector<QQuaternion> rots;
        pos.reserve(rows.size());
        parents.reserve(rows.size());
        names.reserve(rows.size());
        rots.reserve(rows.size());
        for (const BodyJointRow& row : rows) {
            pos.append(QVector3D(row.position[0], row.position[1], row.position[2]));
            parents.append(row.parent);
            names.append(row.name);
            rots.append(QQuaternion(row.rotation[0], row.rotation[1], row.rotation[2], row.rotation[3]));
        }
        sink->setBodyFrame(true, pos, parents, names, rots);
    }
}

} // namespace orv
