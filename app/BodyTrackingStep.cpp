/*
 * Runs on each tracker poll: it places the wrists from the trackers, or, when the headset is the
 * source, solves the whole body. update decides whether the body mode is on, and solve gathers the
 * headset joints and both hands' newest frames, then hands the result to the output, the dump and
 * the view, in that order. A failing stage ends the step before anything is handed on. The output
 * and the dump get every solved step, while the joint signal and the view are rate limited.
 */
#include "BodyTrackingStep.h"

#include "BodyHandInput.h"
#include "BodyIkService.h"
#include "FrameHub.h"
#include "HandId.h"
#include "HandVizSink.h"
#include "OutputCoordinator.h"
#include "QuatMath.h"
#include "SessionManager.h"
#include "StatusPump.h"
#include "TrackerPoseService.h"
#include "VizFramePublisher.h"

#include <QDateTime>
#include <QQuaternion>
#include <QVector3D>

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

} // namespace

BodyTrackingStep::BodyTrackingStep(const Services& services, QObject* parent)
    : QObject(parent), m_s(services), m_dump([this](const QString& line) { emit logMessage(line); })
{
}

void BodyTrackingStep::onTrackerPolled()
{
    if (m_s.trackers.source() != TrackerSource::Pico)
        pushTrackerPoses();
    update();
}

bool BodyTrackingStep::noteHandFrame(const HandFrameSnapshot& snap)
{
    const bool left = snap.hand == 0;
    // Only a hand with valid IK can lack a forearm, so a frame without valid IK clears the hint. A
    // hand number other than 0 counts as right.
    const bool missing = snap.ikValid && !snap.forearmValid;
    const bool before = m_s.bodyIk.forearmMissing(left);
    m_s.bodyIk.setForearmMissing(left, missing);
    return before != missing;
}

void BodyTrackingStep::setMode(bool on)
{
    if (on == m_bodyIkMode)
        return;
    // Set before the signal, so a listener that asks isBodyIkMode gets the new value; on the way
    // out the output's body frame is cleared first as well.
    m_bodyIkMode = on;
    if (!on)
        m_s.output.clearBodyFrame();
    emit modeChanged(on);
}

void BodyTrackingStep::pushTrackerPoses()
{
    HandVizSink* sink = m_s.hub.sink();
    if (!sink)
        return;
    if (m_s.trackers.source() == TrackerSource::Pico) {
        sendInvalidTrackerPose(sink, 'L');
        sendInvalidTrackerPose(sink, 'R');
        return;
    }
    const bool showMarkers = m_s.trackers.showTrackerMarkers();
    const bool spatial = m_s.trackers.spatialLocate();
    const QList<TrackerDeviceState> trackers = m_s.trackers.trackers();
    for (int hand = 0; hand < 2; ++hand) {
        const char side = handLetter(handFromInt(hand));
        bool valid = false;
        float wrist[3] = {0, 0, 0};
        float trackerPos[3] = {0, 0, 0};
        float preview[3] = {0, 0, 0};
        float rotation[4] = {1, 0, 0, 0};

        const TrackerDeviceState* tracker = nullptr;
        if (spatial) {
            const QString serial = m_s.trackers.trackerSerialForHand(hand);
            if (!serial.isEmpty()) {
                for (const TrackerDeviceState& t : trackers) {
                    if (t.serial == serial) {
                        // Points into the local list, so it is good only while that list lives,
                        // which covers this pass.
                        tracker = &t;
                        break;
                    }
                }
            }
        }
        if (tracker && m_s.sessions.hasWorker(hand) && tracker->poseValid) {
            // Millimetres to metres with x and z negated, a half turn about y: (250, 1200, -400)
            // mm becomes (-0.25, 1.2, 0.4) m.
            trackerPos[0] = static_cast<float>(-tracker->xMm / 1000.0);
            trackerPos[1] = static_cast<float>(tracker->yMm / 1000.0);
            trackerPos[2] = static_cast<float>(-tracker->zMm / 1000.0);

            math::QuatD rot = math::kQuatIdentity;
            // With AHRS follow on and a settled anchor, the rotation is the one the view displays.
            // If that anchor can't be read, the identity stays; the tracker's own rotation is used
            // only when follow is off, there is no anchor, or a recenter is pending.
            if (m_s.state.ahrsFollow && m_s.publisher.hasAnchor(hand) && !m_s.publisher.isRecenterPending(hand)) {
                double anchor[4];
                if (m_s.publisher.displayedAnchor(hand, anchor))
                    rot = {anchor[0], anchor[1], anchor[2], anchor[3]};
            } else {
                const math::QuatD q{tracker->qw, tracker->qx, tracker->qy, tracker->qz};
                // In w, x, y, z order {0, 0, 1, 0} is a half turn about y, matching the negated x
                // and z of the position. Negating y and z next equals conjugating by a half turn
                // about x. An identity tracker quaternion goes through (0, 0, 1, 0) and (0, 0, -1,
                // 0) and ends as a half turn about z.
                const math::QuatD p = math::quatMulNormalized({0, 0, 1, 0}, q);
                const math::QuatD s{p[0], p[1], -p[2], -p[3]};
                rot = math::quatMulNormalized({0, 1, 0, 0}, s);
            }
            for (int i = 0; i < 4; ++i)
                rotation[i] = static_cast<float>(rot[i]);

            // The offsets are turned by the hand's rotation, so they stay fixed to the hand as it
            // moves. The applied one gives the wrist and the edited one the preview; the two
            // points coincide until an edit differs from what is applied.
            const double* applied = m_s.trackers.appliedWristOffsetMm(hand);
            const double* edited = m_s.trackers.editedWristOffsetMm(hand);
            const double a[3] = {applied[0] / 1000.0, applied[1] / 1000.0, applied[2] / 1000.0};
            const double e[3] = {edited[0] / 1000.0, edited[1] / 1000.0, edited[2] / 1000.0};
            double ra[3];
            double re[3];
            math::rotateVector(rot.data(), a, ra);
            math::rotateVector(rot.data(), e, re);
            for (int i = 0; i < 3; ++i) {
                wrist[i] = trackerPos[i] + static_cast<float>(ra[i]);
                preview[i] = trackerPos[i] + static_cast<float>(re[i]);
            }
            valid = true;
        }
        // Sent for both hands on every pass, valid or not; an unplaced hand goes out with zero
        // positions, the identity rotation and valid false.
        sink->setTrackerPose(side, spatial, valid, wrist, rotation, trackerPos, preview, showMarkers);
    }
}

void BodyTrackingStep::update()
{
    const bool possible = m_s.trackers.source() == TrackerSource::Pico && m_s.trackers.isPicoListening()
                          && m_s.trackers.hasPicoData() && m_s.trackers.spatialLocate();
    if (!possible) {
        if (m_bodyIkMode)
            setMode(false);
        return;
    }
    if (!m_bodyIkMode)
        setMode(true);
    // Stale data skips the solve but leaves the mode on, so a short gap in the headset stream
    // doesn't switch the display back and forth.
    if (!m_s.trackers.isPicoDataFresh(kPicoFreshMs))
        return;
    solve();
}

void BodyTrackingStep::solve()
{
    QString error;
    if (!m_s.bodyIk.ensureApi(&error)) {
        emit logMessage(QStringLiteral("[body_ik] %1").arg(error));
        return;
    }
    float pico[30][10] = {};
    if (!m_s.trackers.readPicoJoints(pico))
        return;

    // A hand without a valid frame stays all zero with its flag false, which is also what the
    // dump's record expects.
    float hands[2][22][7] = {};
    bool valid[2] = {false, false};
    for (int hand = 0; hand < 2; ++hand) {
        HandFrameSnapshot snap;
        if (!m_s.hub.frameSlots()[hand].read(snap) || !snap.ikValid)
            continue;
        valid[hand] = true;
        float joints[21][7];
        for (int j = 0; j < 21; ++j) {
            for (int a = 0; a < 3; ++a)
                joints[j][a] = snap.jointPos[j][a];
            for (int a = 0; a < 4; ++a)
                joints[j][3 + a] = snap.jointQuat[j][a];
        }
        // Without a forearm the identity at the origin stands in, so the hand is still solved,
        // with its joints relative to the skeleton's own origin.
        float forearm[7] = {0, 0, 0, 1, 0, 0, 0};
        if (snap.forearmValid) {
            for (int a = 0; a < 3; ++a)
                forearm[a] = snap.forearmPos[a];
            for (int a = 0; a < 4; ++a)
                forearm[3 + a] = snap.forearmQuat[a];
        }
        buildBodyHandInput(snap.hand, joints, forearm, hands[hand]);
    }

    if (!m_s.bodyIk.solve(pico, valid[0], hands[0], valid[1], hands[1], &error)) {
        if (!error.isEmpty())
            emit logMessage(QStringLiteral("[body_ik] %1").arg(error));
        return;
    }
    float positions[64][3] = {};
    float rotations[64][4] = {};
    if (!m_s.bodyIk.readMotionFrame(positions, rotations, &error)) {
        if (!error.isEmpty())
            emit logMessage(QStringLiteral("[body_ik] %1").arg(error));
        return;
    }

    const qint64 wallMs = QDateTime::currentMSecsSinceEpoch();
    PicoControllerState controllers[2];
    m_s.trackers.readPicoControllers(controllers);
    const quint8 buttons[2] = {controllers[0].buttons, controllers[1].buttons};
    const float analog[4] = {controllers[0].axis1, controllers[0].axis2, controllers[1].axis1,
                             controllers[1].axis2};
    // Milliseconds to nanoseconds, so 1500 ms becomes 1500000000. The cast comes first so that the
    // product is computed in unsigned 64 bits.
    m_s.output.setBodyFrame(positions, rotations, static_cast<quint64>(wallMs) * 1000000ull, buttons, analog);

    // Intervals use the steady clock, which a wall-clock change can't move. Both stamps start at
    // INT64_MIN / 2, so the first step is always due and the subtraction doesn't overflow.
    const std::int64_t now = StatusPump::steadyNowMs();
    if (now - m_lastJointsUpdatedMs >= kJointsUpdatedIntervalMs) {
        m_lastJointsUpdatedMs = now;
        emit jointsUpdated();
    }
    // The dump takes its own time stamp, so a record's time can differ slightly from the one given
    // to the output.
    if (m_dump.isActive())
        m_dump.append(pico, valid[0], hands[0], valid[1], hands[1], positions, rotations);

    HandVizSink* sink = m_s.hub.sink();
    // A paused view stops only the drawing. A frame exactly 15 ms after the last one is skipped,
    // one at 16 ms is drawn.
    if (sink && !m_s.publisher.isPaused() && m_bodyIkMode && now - m_lastBodyFrameMs > kBodyFrameIntervalMs) {
        m_lastBodyFrameMs = now;
        const QList<BodyJointRow>& rows = m_s.bodyIk.jointTable();
        QVector<QVector3D> pos;
        QVector<int> parents;
        QStringList names;
        QVector<QQuaternion> rots;
        pos.reserve(rows.size());
        parents.reserve(rows.size());
        names.reserve(rows.size());
        rots.reserve(rows.size());
        // The four lists are filled in row order, so one index names the same joint in all of
        // them; QQuaternion takes w first.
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
