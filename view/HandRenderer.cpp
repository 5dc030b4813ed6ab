/*
 * Turns hand snapshots, sensor samples, body frames and tracker poses into one drawn view. The
 * setters store state, body frames being smoothed as they arrive, and render then reads it in a
 * fixed order: note which hands exist, compute the camera, clear, draw the page, then the
 * diagnostics and markers. Points of a hand pass through placementFor, which decides how the hand
 * is moved and turned, and placePoint, which applies that, so joints, coil axes and fingertip
 * marks stay together. The raw page uses sensorPlacement instead. m_seen is shared by camera and
 * placement and stays set until resetHands.
 */
#include "HandRenderer.h"

#include "DataPaths.h"
#include "HandId.h"
#include "SteadyClock.h"
#include "ViewLog.h"


#include <cmath>

namespace orv {

namespace {

std::int64_t steadyNowMs() { return steadyNowNs() / 1000000; }

// Every character other than L or l selects index 1, the right hand, so the result is always a
// legal index for the two-element arrays.
int sideOf(char c) { return (c == 'L' || c == 'l') ? 0 : 1; }

// A single NaN or infinity in a rotation would spread to every joint turned by it, so callers test
// this before they use an anchor or a smoothed forearm rotation.
bool finite4(const float q[4])
{
    return std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) && std::isfinite(q[3]);
}

// The float arrays hold the scalar first (w, x, y, z), which is also the argument order of
// QQuaternion.
QQuaternion quatOf(const float q[4]) { return QQuaternion(q[0], q[1], q[2], q[3]); }

QVector3D vec(const float p[3]) { return QVector3D(p[0], p[1], p[2]); }

QVector3D rgb255(int r, int g, int b) { return QVector3D(float(r), float(g), float(b)) / 255.f; }

// Builds an instance matrix from points that are already placed: the columns are the arms from o
// to x, y and z, scaled by k, and the last column is the origin. Working from end points lets the
// triad follow whatever the placement did. With o = (1, 0, 0), x = (2, 0, 0) and k = 0.28 the
// first column is (0.28, 0, 0).
QMatrix4x4 triadFromPoints(const QVector3D& o, const QVector3D& x, const QVector3D& y, const QVector3D& z, float k)
{
    QMatrix4x4 m;
    m.setColumn(0, QVector4D((x - o) * k, 0));
    m.setColumn(1, QVector4D((y - o) * k, 0));
    m.setColumn(2, QVector4D((z - o) * k, 0));
    m.setColumn(3, QVector4D(o, 1));
    return m;
}


} // namespace

HandRenderer::HandRenderer() = default;
HandRenderer::~HandRenderer() = default;

// The wrist is copied before the loop and each joint is read before it is written, so in and out
// may be the same array. q should have unit length, because rotatedVector does not normalize: a
// length of 2 would stretch the hand by 4.
void HandRenderer::rotateJointsAboutWrist(const float in[21][3], const float q[4], float out[21][3])
{
    const QVector3D w(in[0][0], in[0][1], in[0][2]);
    const QQuaternion r = quatOf(q);
    for (int j = 0; j < 21; ++j) {
        const QVector3D p = w + r.rotatedVector(QVector3D(in[j][0], in[j][1], in[j][2]) - w);
        out[j][0] = p.x();
        out[j][1] = p.y();
        out[j][2] = p.z();
    }
}

bool HandRenderer::initialize()
{
    return m_gpu.initialize();
}

// Needs the GL context to be current. The model slots and the sensor painter work through m_gpu,
// so they let go of their resources before it does; a call without an initialized m_gpu does
// nothing.
void HandRenderer::releaseGl()
{
    if (!m_gpu.isInitialized())
        return;
    m_slots.release();
    m_sensorPainter.release();
    m_gpu.release();
}

// A hand counts from its first valid solve until resetHands, even if its frames stop in between,
// since m_seen is not cleared by a later invalid frame.
bool HandRenderer::hasLiveContent() const
{
    return m_sensors.side(0).active || m_sensors.side(1).active || m_seen[0] || m_seen[1] || m_body.valid;
}

// Returns a copy made under the lock, so the caller can go on using it while another thread stores
// a new anchor.
WristAnchor HandRenderer::anchor(int side) const
{
    QMutexLocker lock(&m_anchorMutex);
    return m_anchors[handFromInt(side)];
}

void HandRenderer::setWristAnchor(char side, bool follow, bool valid, const float rotation[4])
{
    // The flags and the rotation change under one lock, so a reader cannot pair a new valid flag
    // with an old rotation. The rotation is stored unchecked; the placement code tests it for
    // finite values.
    QMutexLocker lock(&m_anchorMutex);
    WristAnchor& a = m_anchors[sideOf(side)];
    a.follow = follow;
    a.valid = valid;
    for (int k = 0; k < 4; ++k)
        a.rotation[k] = rotation[k];
}

// Both filter setters restart their smoothing even for the level already in
// use: the controller re-sends the levels when the view is set up again, and
// the next sample must not be blended with a pose from before that.
void HandRenderer::setForearmFilterLevel(const QString& level)
{
    m_settings.forearmFilter = normalizeFilterLevel(level);
    m_wristSmooth.reset();
}

void HandRenderer::setBodyFilterLevel(const QString& level)
{
    m_settings.bodyFilter = normalizeFilterLevel(level);
    m_bodyFilters.clear();
    // Zero marks that there is no previous frame, which makes setBodyFrame start with a time step
    // of 0.
    m_lastBodyMs = 0;
}

void HandRenderer::setWristRotationFromForearm(bool on)
{
    m_settings.wristRotationFromForearm = on;
    if (!on)
        m_wristSmooth.reset();
}

// No lock is taken here, unlike for the anchors, so this must stay on the thread that renders. The
// pose takes effect only while both spatialLocate and valid are set; showMarkers adds the two
// marker spheres and does not affect placement.
void HandRenderer::setTrackerPose(char side, bool spatialLocate, bool valid, const float wristPos[3],
                                  const float rotation[4], const float trackerPos[3], const float previewWristPos[3],
                                  bool showMarkers)
{
    TrackerWristPose& t = m_trackers[sideOf(side)];
    t.spatialLocate = spatialLocate;
    t.valid = valid;
    t.showMarkers = showMarkers;
    for (int k = 0; k < 3; ++k) {
        t.wristPos[k] = wristPos[k];
        t.trackerPos[k] = trackerPos[k];
        t.previewWristPos[k] = previewWristPos[k];
    }
    for (int k = 0; k < 4; ++k)
        t.rotation[k] = rotation[k];
}

void HandRenderer::applyViewSettings(const QString& page, bool showAxes, bool showGrid, bool showTrajectory,
                                     const QString& rawStyle, const QString& trajectoryFilter,
                                     const QString& handStyle, double stretchStrength, const QString& light,
                                     bool showRealCoilPosition)
{
    // When apply returns true the sensor filters of both sides start over, so samples taken under
    // the former settings are not blended into the new ones.
    if (m_settings.apply(page, showAxes, showGrid, showTrajectory, rawStyle, trajectoryFilter, handStyle,
                         stretchStrength, light, showRealCoilPosition)) {
        m_sensors.resetFilters(0);
        m_sensors.resetFilters(1);
    }
}

// Qt containers are implicitly shared, so these assignments take a reference to the data and do
// not copy the joints.
void HandRenderer::storeBodyFrame(bool valid, const QVector<QVector3D>& positions, const QVector<int>& parents,
                                  const QStringList& names, const QVector<QQuaternion>& rotations)
{
    m_body.valid = valid;
    m_body.positions = positions;
    m_body.parents = parents;
    m_body.names = names;
    m_body.rotations = rotations;
}

// Stores the frame either as it came (level "none") or with each joint smoothed against its own
// filter state. An unusable frame empties the stored body and forgets the smoothing, so the next
// good frame starts fresh.
void HandRenderer::setBodyFrame(bool valid, const QVector<QVector3D>& positions, const QVector<int>& parents,
                                const QStringList& names, const QVector<QQuaternion>& rotations)
{
    // Joints without parents, names or rotations cannot be drawn or posed.
    if (!valid || positions.isEmpty() || parents.isEmpty() || names.isEmpty() || rotations.isEmpty()) {
        storeBodyFrame(false, {}, {}, {}, {});
        m_bodyFilters.clear();
        m_lastBodyMs = 0;
        return;
    }
    const QString& level = m_settings.bodyFilter;
    // The filter state is left alone on this path; changing to another level goes through
    // setBodyFilterLevel, which clears it.
    if (level == QLatin1String("none")) {
        storeBodyFrame(true, positions, parents, names, rotations);
        return;
    }
    const std::int64_t now = steadyNowMs();
    const std::int64_t last = m_lastBodyMs;
    float dt = float(now - last) * 0.001f;
    // Smoothing restarts on the first frame, when the clock has not moved on by a whole
    // millisecond, and after a gap above 0.12 s. From 1000 to 1016 ms dt is 0.016 and the filter
    // runs; from 1000 to 1200 ms dt is 0.2, so the old state is dropped and dt becomes 0.
    if (last < 1 || last >= now || dt <= 0.f || dt > 0.12f) {
        m_bodyFilters.clear();
        dt = 0.f;
    }
    m_lastBodyMs = now;
    // Filters belong to joints by index, so a different joint count makes the old states
    // meaningless and all are replaced. This also refills the vector after the clear above and
    // keeps the indexing in the loop within bounds.
    if (int(m_bodyFilters.size()) != positions.size())
        m_bodyFilters.assign(std::size_t(positions.size()), BodyJointFilter());
    const OneEuroPreset preset = oneEuroPreset(level);
    QVector<QVector3D> pos(positions.size());
    QVector<QQuaternion> rot(positions.size());
    for (int i = 0; i < positions.size(); ++i) {
        BodyJointFilter& f = m_bodyFilters[std::size_t(i)];
        QVector3D p = positions[i];
        // With dt at 0 the position passes through unchanged and its filter state is not touched.
        // The rotation filter below is called even then and receives the 0.
        if (dt > 0.f)
            for (int k = 0; k < 3; ++k)
                p[k] = OneEuroFilter::filter(f.pos[k], preset, p[k], dt);
        pos[i] = p;
        // There may be fewer rotations than positions; the joints left over keep the identity that
        // a default QQuaternion holds.
        if (i < rotations.size()) {
            float q[4] = {rotations[i].scalar(), rotations[i].x(), rotations[i].y(), rotations[i].z()};
            OneEuroFilter::smoothQuaternion(level, f.rot, q, dt);
            rot[i] = QQuaternion(q[0], q[1], q[2], q[3]);
        }
    }
    storeBodyFrame(true, pos, parents, names, rot);
}

// Forgets everything tied to the current hands and body pose, while the view settings and the
// camera stay as the user left them. Clearing m_seen also returns the next single hand to the
// middle, without the side offset.
void HandRenderer::resetHands()
{
    m_sensors.reset();
    m_seen[0] = m_seen[1] = false;
    {
        // The lock covers only the anchors, the one part of this state that other threads write.
        QMutexLocker lock(&m_anchorMutex);
        m_anchors[0] = m_anchors[1] = WristAnchor();
    }
    m_wristSmooth.reset();
    m_trackers[0] = m_trackers[1] = TrackerWristPose();
    m_body.valid = false;
}

void HandRenderer::setOrbit(float yaw, float pitch, float zoom)
{
    m_camera.yaw = yaw;
    m_camera.pitch = pitch;
    m_camera.zoom = zoom;
}

CameraFrame HandRenderer::cameraFrame(float aspect) const
{
    // Whether both hands have been seen is passed on here and in pan, so both work from the same
    // framing.
    return m_camera.frame(aspect, m_settings.page, m_seen[0] && m_seen[1]);
}

void HandRenderer::pan(float dx, float dy, int width, int height)
{
    m_camera.panByPixels(dx, dy, width, height, m_settings.page, m_seen[0] && m_seen[1]);
}

QMatrix4x4 HandRenderer::frameMatrix(int width, int height) const
{
    // A window of height 0 would divide by zero, so the aspect ratio is taken with a height of at
    // least 1.
    return m_camera.viewProjection(width, height, cameraFrame(float(width) / float(std::max(height, 1))));
}

// Chooses how one hand is placed. A valid tracker pose comes first and gives both position and
// rotation; otherwise the hand may be shifted sideways and turned by its wrist anchor. It is not
// const because it also feeds the wrist smoother, and it runs more than once per paint for the
// same snapshot when diagnostics are on.
HandRenderer::Placement HandRenderer::placementFor(int side, const HandFrameSnapshot& snap, const WristAnchor& a)
{
    Placement pl;
    const TrackerWristPose& t = m_trackers[side];
    pl.useTracker = t.spatialLocate && t.valid;
    if (pl.useTracker) {
        pl.hasRotation = true;
        pl.rotation = quatOf(t.rotation);
    } else {
        // Two untracked hands are moved apart so they do not overlap. placePoint negates x after
        // adding the offset: a left joint at x = 0.02 lands at -0.17, a right one at 0.13.
        if (m_seen[0] && m_seen[1])
            pl.offset = side == 0 ? 0.15f : -0.15f;
        // The anchor and the forearm correction exclude each other; with the forearm setting on,
        // the anchor is ignored.
        if (!m_settings.wristRotationFromForearm && a.follow && a.valid && finite4(a.rotation)) {
            pl.hasRotation = true;
            pl.rotation = quatOf(a.rotation);
        }
    }
    if (pl.hasRotation) {
        // A rotation of almost no length has no direction to normalize, so it is dropped. A
        // tracked hand still takes its position from the tracker.
        if (pl.rotation.lengthSquared() < 1e-12f)
            pl.hasRotation = false;
        else
            pl.rotation.normalize();
    }
    const bool useForearm = m_settings.wristRotationFromForearm && snap.forearmValid;
    float q[4];
    // Called even without a usable forearm, so the smoother learns of the interruption through
    // useForearm; q is used below only when that flag is set.
    m_wristSmooth.smooth(side, m_settings.forearmFilter, useForearm, snap.forearmQuat, snap.timestampNs, q);
    const float n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    // Conjugate divided by squared length is the inverse, which takes the forearm's rotation out
    // of the hand even if q is not of unit length. For q = (2, 0, 0, 0) n2 is 4 and the result is
    // (0.5, 0, 0, 0), whose product with q is the identity.
    if (useForearm && finite4(q) && n2 > 1e-12f)
        pl.correction = QQuaternion(q[0] / n2, -q[1] / n2, -q[2] / n2, -q[3] / n2);
    return pl;
}

// The order matters: the correction turns the point about the wrist in the snapshot's axes, then
// (x, y, z) becomes (-(x + offset), z, y) in view axes, and only then is the placement rotation
// applied about the wrist. For example (0.1, 0.2, 0.3) without offset becomes (-0.1, 0.3, 0.2).
// With a tracker the wrist lands exactly on its wristPos.
QVector3D HandRenderer::placePoint(const Placement& pl, int side, const QVector3D& pIn, const QVector3D& wIn) const
{
    const QVector3D p = wIn + pl.correction.rotatedVector(pIn - wIn);
    const QVector3D pv(-(p.x() + pl.offset), p.z(), p.y());
    const QVector3D wv(-(wIn.x() + pl.offset), wIn.z(), wIn.y());
    const TrackerWristPose& t = m_trackers[side];
    const QVector3D tw(t.wristPos[0], t.wristPos[1], t.wristPos[2]);
    if (pl.hasRotation)
        return (pl.useTracker ? tw : wv) + pl.rotation.rotatedVector(pv - wv);
    return pl.useTracker ? pv - wv + tw : pv;
}

// The side offset depends on m_seen, which render sets, so both hands must have been rendered as
// valid before they are placed apart here.
void HandRenderer::placeHandJoints(int side, const HandFrameSnapshot& snap, QVector3D out[21])
{
    const Placement pl = placementFor(side, snap, anchor(side));
    const QVector3D w(snap.jointPos[0][0], snap.jointPos[0][1], snap.jointPos[0][2]);
    for (int j = 0; j < 21; ++j)
        out[j] = placePoint(pl, side, QVector3D(snap.jointPos[j][0], snap.jointPos[j][1], snap.jointPos[j][2]), w);
}

QString HandRenderer::modelProblems() const
{
    QStringList lines;
    // The body page can use a model as well, so its problems are reported there whatever the hand
    // style; elsewhere they matter only for a model style.
    if (!m_slots.problemText().isEmpty() && (isModelStyle(m_settings.handStyle) || m_settings.page == QLatin1String("body")))
        lines << m_slots.problemText();
    if (m_settings.page == QLatin1String("raw") && m_settings.rawStyle == QLatin1String("sensor"))
        lines << m_sensorPainter.problems();
    return lines.join(QLatin1Char('\n'));
}

void HandRenderer::ingestSensorFrame(const HandFrameSnapshot& snap)
{
    // Samples that arrive while another page is shown are dropped, so trails do not build up in
    // the background.
    if (m_settings.page != QLatin1String("raw"))
        return;
    m_sensors.ingest(
        snap, steadyNowMs(), m_settings.trajectoryFilter, m_settings.showTrajectory,
        [this](int s, bool both) { return sensorPlacement(s, both); },
        [this](int side, int sensor, const QVector3D& p) {
            const SensorPlacement pl = sensorPlacement(side, m_sensors.side(0).active && m_sensors.side(1).active);
            // The right factor acts first: the sensor's own rotation, then that of the hand's
            // placement.
            const QQuaternion r = (pl.hasRotation ? pl.rotation : QQuaternion()) * quatOf(m_sensors.side(side).rotation[sensor]);
            return m_sensorPainter.trailPoint(sensor, p, r, m_settings.rawStyle);
        });
}

// The raw page's counterpart of placementFor. It separates the hands by the sensor page's active
// flags instead of m_seen, and it follows the anchor regardless of the forearm setting.
SensorPlacement HandRenderer::sensorPlacement(int side, bool bothActive)
{
    SensorPlacement pl;
    const TrackerWristPose& t = m_trackers[side];
    pl.useTracker = t.spatialLocate && t.valid;
    const WristAnchor a = anchor(side);
    if (pl.useTracker) {
        pl.trackerWrist = QVector3D(t.wristPos[0], t.wristPos[1], t.wristPos[2]);
        pl.rotation = quatOf(t.rotation).normalized();
        pl.hasRotation = true;
    } else {
        if (bothActive)
            pl.base = QVector3D(side == 0 ? -0.15f : 0.15f, 0.f, 0.f);
        if (a.follow && a.valid && finite4(a.rotation)) {
            pl.hasRotation = true;
            pl.rotation = quatOf(a.rotation).normalized();
        }
    }
    return pl;
}

void HandRenderer::render(int width, int height, const HandFrameSnapshot& left, const HandFrameSnapshot& right)
{
    if (!m_gpu.isInitialized() || width <= 0 || height <= 0)
        return;
    // One copy serves the whole paint: the lock is not held while drawing, and the hands and their
    // diagnostics use the same anchors even if a new one arrives meanwhile.
    WristAnchor anchors[2];
    {
        QMutexLocker lock(&m_anchorMutex);
        anchors[0] = m_anchors[0];
        anchors[1] = m_anchors[1];
    }
    // Set before the camera is computed, so that in the paint where the second hand first appears
    // the framing and the side offsets already agree.
    if (left.ikValid)
        m_seen[0] = true;
    if (right.ikValid)
        m_seen[1] = true;

    auto& gl = m_gpu.gl();
    const CameraFrame cf = cameraFrame(float(width) / float(height));
    const QMatrix4x4 mvp = m_camera.viewProjection(width, height, cf);
    // The state is set anew at every paint, since other drawing in the same context can leave it
    // changed.
    gl.glDisable(GL_MULTISAMPLE);
    gl.glDisable(GL_BLEND);
    gl.glDisable(GL_CULL_FACE);
    gl.glEnable(GL_DEPTH_TEST);
    gl.glViewport(0, 0, width, height);
    gl.glClearColor(48.f / 255.f, 48.f / 255.f, 48.f / 255.f, 1.f);
    gl.glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);

    if (m_settings.showGrid)
        m_gpu.drawGrid(mvp);
    m_gpu.bindLines(mvp);
    if (m_settings.showAxes) {
        m_gpu.drawMeshRange(GL_LINES, m_gpu.axisLines());
        m_gpu.drawMeshRange(GL_TRIANGLES, m_gpu.axisCones());
    }
    const LitParams lit{mvp, cf.eye(), m_settings.light == QLatin1String("flat")};
    const HandFrameSnapshot* snaps[2] = {&left, &right};
    if (m_settings.page == QLatin1String("body")) {
        if (m_body.valid) {
            // The model is asked for only under a model style; if it cannot be had, the sticks
            // show the body instead.
            if (isModelStyle(m_settings.handStyle) && m_slots.ensureBodyModel())
                m_slots.drawBodyModel(m_body, m_settings.stretchStrength, mvp, cf.eye(), lit.flat);
            else
                drawBodySticks(mvp);
        }
    } else if (m_settings.page == QLatin1String("raw")) {
        m_sensorPainter.draw(m_sensors, m_settings.rawStyle, lit,
                             [this](int side, bool both) { return sensorPlacement(side, both); });
    } else {
        drawHandsPass(snaps, anchors, lit);
    }
    // The page passes may have left another program or vertex array bound, so the line setup is
    // bound again before the marks are drawn.
    m_gpu.bindLines(mvp);
    if (m_settings.page != QLatin1String("raw"))
        drawDiagnostics(snaps, anchors, mvp);
    drawTrackerMarkers(mvp);
    m_gpu.releaseMeshVao();
    if (m_settings.page == QLatin1String("raw") && m_settings.showTrajectory)
        m_sensorPainter.drawTrails(m_sensors, steadyNowMs(), mvp);
    m_gpu.lineProgram().release();
}

void HandRenderer::drawHandsPass(const HandFrameSnapshot* snaps[2], const WristAnchor anchors[2], const LitParams& lit)
{
    const QString& style = m_settings.handStyle;
    for (int side = 0; side < 2; ++side) {
        const HandFrameSnapshot& s = *snaps[side];
        if (!s.ikValid)
            continue;
        const Placement pl = placementFor(side, s, anchors[side]);
        QVector3D J[21];
        const QVector3D w = vec(s.jointPos[0]);
        for (int j = 0; j < 21; ++j)
            J[j] = placePoint(pl, side, vec(s.jointPos[j]), w);
        bool drawn = false;
        if (isModelStyle(style) && m_gpu.skinProgram().isLinked()) {
            if (!m_slots.handLoaded(side, style))
                m_slots.loadHandModel(side, style);
            // Checked again because loading can fail; the hand is then drawn by the simpler styles
            // below instead of vanishing.
            if (m_slots.handLoaded(side, style)) {
                m_slots.drawGlbHand(side, J, lit.eye, lit.mvp, style, lit.flat);
                drawn = true;
            }
        }
        if (!drawn) {
            if (isCapsuleStyle(style)) {
                m_styles.drawCapsuleHand(J, m_settings.capsuleScale, lit);
            } else {
                // The forearm end lies 0.08 below the wrist along view y. Its address goes to the
                // painter only when the forearm setting is on; null means there is no forearm to
                // draw.
                const QVector3D forearm = J[0] - QVector3D(0.f, 0.08f, 0.f);
                m_styles.drawDebugHand(J, m_settings.wristRotationFromForearm ? &forearm : nullptr, lit);
            }
        }
        m_gpu.bindLines(lit.mvp);
        if (m_settings.showMagSourceAxes && s.coilRootValid) {
            const QVector3D o = vec(s.coilRootPos);
            const QQuaternion q = quatOf(s.coilRootQuat);
            // The origin and the three arm ends go through placePoint like the joints, so the coil
            // axes keep their position relative to the hand.
            const QVector3D po = placePoint(pl, side, o, w);
            const QVector3D px = placePoint(pl, side, o + q.rotatedVector(QVector3D(1, 0, 0)), w);
            const QVector3D py = placePoint(pl, side, o + q.rotatedVector(QVector3D(0, 1, 0)), w);
            const QVector3D pz = placePoint(pl, side, o + q.rotatedVector(QVector3D(0, 0, 1)), w);
            m_styles.drawAxisTriads({makeInstance(triadFromPoints(po, px, py, pz, 1.f), QVector3D(1, 1, 1))}, lit.mvp);
        }
    }
}

// Marks each fingertip from forward kinematics in green, with its axes, and the target it should
// reach in orange, so the distance between the two spheres shows the remaining error.
void HandRenderer::drawDiagnostics(const HandFrameSnapshot* snaps[2], const WristAnchor anchors[2], const QMatrix4x4& mvp)
{
    if (!m_settings.showRealCoilPosition)
        return;
    std::vector<InstanceRecord> spheres, triads;
    for (int side = 0; side < 2; ++side) {
        const HandFrameSnapshot& s = *snaps[side];
        if (!s.tipDiagValid)
            continue;
        const Placement pl = placementFor(side, s, anchors[side]);
        const QVector3D w = vec(s.jointPos[0]);
        for (int k = 0; k < 5; ++k) {
            const QVector3D fk = placePoint(pl, side, vec(s.fkTipPos[k]), w);
            QMatrix4x4 m;
            m.translate(fk);
            m.scale(0.78125f);
            spheres.push_back(makeInstance(m, rgb255(0, 230, 180)));
            if (s.tipTargetValid[k]) {
                QMatrix4x4 t;
                t.translate(placePoint(pl, side, vec(s.targetTipPos[k]), w));
                t.scale(0.78125f);
                spheres.push_back(makeInstance(t, rgb255(255, 140, 42)));
            }
            const QQuaternion q = quatOf(s.fkTipQuat[k]);
            // The finite test is needed besides the length test, because a NaN length compares
            // false with everything and would get through. Two hands of five fingers give at most
            // 10 triads, well under the limit of 32.
            if (q.lengthSquared() <= 1e-8f || !std::isfinite(q.lengthSquared()) || triads.size() >= 32)
                continue;
            const QVector3D p = vec(s.fkTipPos[k]);
            const QQuaternion r = pl.correction * q;
            triads.push_back(makeInstance(
                triadFromPoints(fk, placePoint(pl, side, p + r.rotatedVector(QVector3D(1, 0, 0)), w),
                                placePoint(pl, side, p + r.rotatedVector(QVector3D(0, 1, 0)), w),
                                placePoint(pl, side, p + r.rotatedVector(QVector3D(0, 0, 1)), w), 0.0224f / 0.08f),
                QVector3D(1, 1, 1)));
        }
    }
    m_styles.drawPlainSpheres(spheres, mvp);
    m_styles.drawAxisTriads(triads, mvp);
}

void HandRenderer::drawTrackerMarkers(const QMatrix4x4& mvp)
{
    std::vector<InstanceRecord> markers;
    // Tracker positions are already in view axes, so they are drawn without placePoint, and on
    // every page.
    for (const auto& t : m_trackers) {
        if (!(t.spatialLocate && t.valid && t.showMarkers))
            continue;
        QMatrix4x4 a, b;
        a.translate(vec(t.trackerPos));
        a.scale(1.25f);
        b.translate(vec(t.previewWristPos));
        b.scale(1.25f);
        markers.push_back(makeInstance(a, rgb255(255, 204, 68)));
        markers.push_back(makeInstance(b, rgb255(68, 224, 255)));
    }
    if (!markers.empty())
        m_styles.drawPlainSpheres(markers, mvp);
}

void HandRenderer::drawBodySticks(const QMatrix4x4& mvp)
{
    // The frame is z up; the sticks take the same axis change as the body
    // model, so both stand upright in the same place.
    std::vector<QVector3D> pos;
    // Joints keep their order and none is skipped, because the parent list refers to them by
    // index.
    pos.reserve(std::size_t(m_body.positions.size()));
    for (const QVector3D& p : m_body.positions)
        pos.push_back(frameToModel(p));
    m_styles.drawBodySticks(pos, m_body.parents, mvp);
}

} // namespace orv
