#include "HandRenderer.h"

#include "DataPaths.h"
#include "SteadyClock.h"
#include "ViewLog.h"


#include <cmath>

namespace orv {

namespace {

std::int64_t steadyNowMs() { return steadyNowNs() / 1000000; }

int sideOf(char c) { return (c == 'L' || c == 'l') ? 0 : 1; }

bool finite4(const float q[4])
{
    return std::isfinite(q[0]) && std::isfinite(q[1]) && std::isfinite(q[2]) && std::isfinite(q[3]);
}

QQuaternion quatOf(const float q[4]) { return QQuaternion(q[0], q[1], q[2], q[3]); }


} // namespace

HandRenderer::HandRenderer() = default;
HandRenderer::~HandRenderer() = default;

const QQuaternion& HandRenderer::halfTurnAboutY()
{
    static const QQuaternion q = QQuaternion::fromAxisAndAngle(0.f, 1.f, 0.f, 180.f);
    return q;
}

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

void HandRenderer::releaseGl()
{
    if (!m_gpu.isInitialized())
        return;
    m_slots.release();
    for (auto& m : m_sensorMeshes)
        m.releaseGl();
    m_sensorMeshesTried = false;
    m_gpu.release();
}

bool HandRenderer::hasLiveContent() const
{
    return m_sensors.side(0).active || m_sensors.side(1).active || m_seen[0] || m_seen[1] || m_body.valid;
}

WristAnchor HandRenderer::anchor(int side) const
{
    QMutexLocker lock(&m_anchorMutex);
    return m_anchors[side == 0 ? 0 : 1];
}

void HandRenderer::setWristAnchor(char side, bool follow, bool valid, const float rotation[4])
{
    QMutexLocker lock(&m_anchorMutex);
    WristAnchor& a = m_anchors[sideOf(side)];
    a.follow = follow;
    a.valid = valid;
    for (int k = 0; k < 4; ++k)
        a.rotation[k] = rotation[k];
}

void HandRenderer::resetWristSmoothing()
{
    for (auto& s : m_wristSmooth)
        s = WristSmoothState();
}

void HandRenderer::setForearmFilterLevel(const QString& level)
{
    const QString n = normalizeFilterLevel(level);
    if (n != m_settings.forearmFilter) {
        m_settings.forearmFilter = n;
        resetWristSmoothing();
    }
}

void HandRenderer::setBodyFilterLevel(const QString& level)
{
    const QString n = normalizeFilterLevel(level);
    if (n != m_settings.bodyFilter) {
        m_settings.bodyFilter = n;
        m_bodyFilters.clear();
        m_lastBodyMs = 0;
    }
}

void HandRenderer::setWristRotationFromForearm(bool on)
{
    m_settings.wristRotationFromForearm = on;
    if (!on)
        resetWristSmoothing();
}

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
    if (m_settings.apply(page, showAxes, showGrid, showTrajectory, rawStyle, trajectoryFilter, handStyle,
                         stretchStrength, light, showRealCoilPosition)) {
        m_sensors.resetFilters(0);
        m_sensors.resetFilters(1);
    }
}

void HandRenderer::storeBodyFrame(bool valid, const QVector<QVector3D>& positions, const QVector<int>& parents,
                                  const QStringList& names, const QVector<QQuaternion>& rotations)
{
    m_body.valid = valid;
    m_body.positions = positions;
    m_body.parents = parents;
    m_body.names = names;
    m_body.rotations = rotations;
}

void HandRenderer::setBodyFrame(bool valid, const QVector<QVector3D>& positions, const QVector<int>& parents,
                                const QStringList& names, const QVector<QQuaternion>& rotations)
{
    if (!valid || positions.isEmpty()) {
        storeBodyFrame(false, {}, {}, {}, {});
        m_bodyFilters.clear();
        m_lastBodyMs = 0;
        return;
    }
    const QString& level = m_settings.bodyFilter;
    if (level == QLatin1String("none")) {
        storeBodyFrame(true, positions, parents, names, rotations);
        return;
    }
    const std::int64_t now = steadyNowMs();
    const std::int64_t last = m_lastBodyMs;
    float dt = float(now - last) * 0.001f;
    if (last < 1 || last >= now || dt <= 0.f || dt > 0.12f) {
        m_bodyFilters.clear();
        dt = 0.f;
    }
    m_lastBodyMs = now;
    if (int(m_bodyFilters.size()) != positions.size())
        m_bodyFilters.assign(std::size_t(positions.size()), BodyJointFilter());
    const OneEuroPreset preset = oneEuroPreset(level);
    QVector<QVector3D> pos(positions.size());
    QVector<QQuaternion> rot(positions.size());
    for (int i = 0; i < positions.size(); ++i) {
        BodyJointFilter& f = m_bodyFilters[std::size_t(i)];
        QVector3D p = positions[i];
        if (dt > 0.f)
            for (int k = 0; k < 3; ++k)
                p[k] = OneEuroFilter::filter(f.pos[k], preset, p[k], dt);
        pos[i] = p;
        if (i < rotations.size()) {
            float q[4] = {rotations[i].scalar(), rotations[i].x(), rotations[i].y(), rotations[i].z()};
            OneEuroFilter::smoothQuaternion(level, f.rot, q, dt);
            rot[i] = QQuaternion(q[0], q[1], q[2], q[3]);
        }
    }
    storeBodyFrame(true, pos, parents, names, rot);
}

void HandRenderer::resetHands()
{
    m_sensors.reset();
    m_seen[0] = m_seen[1] = false;
    {
        QMutexLocker lock(&m_anchorMutex);
        m_anchors[0] = m_anchors[1] = WristAnchor();
    }
    resetWristSmoothing();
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
    return m_camera.frame(aspect, m_settings.page, m_seen[0] && m_seen[1]);
}

void HandRenderer::pan(float dx, float dy, int width, int height)
{
    m_camera.panByPixels(dx, dy, width, height, m_settings.page, m_seen[0] && m_seen[1]);
}

QMatrix4x4 HandRenderer::frameMatrix(int width, int height) const
{
    return m_camera.viewProjection(width, height, cameraFrame(float(width) / float(std::max(height, 1))));
}

void HandRenderer::smoothWrist(int side, bool useForearm, const float qIn[4], std::int64_t t, float out[4])
{
    WristSmoothState& s = m_wristSmooth[side];
    const QString& level = m_settings.forearmFilter;
    if (useForearm && level != QLatin1String("none")) {
        if (s.initialised && t == s.lastTimestampNs) {
            std::copy(s.last, s.last + 4, out);
            return;
        }
        float q[4] = {qIn[0], qIn[1], qIn[2], qIn[3]};
        if (s.initialised && q[0] * s.last[0] + q[1] * s.last[1] + q[2] * s.last[2] + q[3] * s.last[3] < 0.f)
            for (float& c : q)
                c = -c;
        const float dt = (s.lastTimestampNs > 0 && s.lastTimestampNs < t) ? float(double(t - s.lastTimestampNs) * 1e-9)
                                                                          : 0.f;
        if (!s.initialised || dt <= 0.f || dt > 0.12f) {
            for (int k = 0; k < 4; ++k)
                s.ch[k] = {true, q[k], 0.f};
            s.initialised = true;
        } else {
            const OneEuroPreset p = oneEuroPreset(level);
            float n2 = 0.f;
            for (int k = 0; k < 4; ++k) {
                q[k] = OneEuroFilter::step(s.ch[k], p, q[k], dt);
                n2 += q[k] * q[k];
            }
            const float n = std::sqrt(n2);
            if (n <= 1e-12f) {
                q[0] = 1.f;
                q[1] = q[2] = q[3] = 0.f;
            } else {
                for (float& c : q)
                    c /= n;
            }
        }
        s.lastTimestampNs = t;
        std::copy(q, q + 4, s.last);
        std::copy(q, q + 4, out);
        return;
    }
    s = WristSmoothState();
    if (useForearm) {
        std::copy(qIn, qIn + 4, out);
    } else {
        out[0] = 1.f;
        out[1] = out[2] = out[3] = 0.f;
    }
}

HandRenderer::Placement HandRenderer::placementFor(int side, const HandFrameSnapshot& snap, const WristAnchor& a)
{
    Placement pl;
    const TrackerWristPose& t = m_trackers[side];
    pl.useTracker = t.spatialLocate && t.valid;
    if (pl.useTracker) {
        pl.hasRotation = true;
        pl.rotation = quatOf(t.rotation);
    } else {
        if (m_seen[0] && m_seen[1])
            pl.offset = side == 0 ? 0.15f : -0.15f;
        if (!m_settings.wristRotationFromForearm && a.follow && a.valid && finite4(a.rotation)) {
            pl.hasRotation = true;
            pl.rotation = quatOf(a.rotation);
        }
    }
    if (pl.hasRotation) {
        if (pl.rotation.lengthSquared() < 1e-12f)
            pl.hasRotation = false;
        else
            pl.rotation.normalize();
    }
    const bool useForearm = m_settings.wristRotationFromForearm && snap.forearmValid;
    float q[4];
    smoothWrist(side, useForearm, snap.forearmQuat, snap.timestampNs, q);
    const float n2 = q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3];
    if (useForearm && finite4(q) && n2 > 1e-12f)
        pl.correction = QQuaternion(q[0] / n2, -q[1] / n2, -q[2] / n2, -q[3] / n2);
    return pl;
}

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
    if (!m_slots.problemText().isEmpty() && (isModelStyle(m_settings.handStyle) || m_settings.page == QLatin1String("body")))
        lines << m_slots.problemText();
    if (m_sensorMeshesTried && m_settings.page == QLatin1String("raw") && m_settings.rawStyle == QLatin1String("sensor")) {
        const char* names[3] = {"hand.gltf", "finger.gltf", "finger_f1_red.gltf"};
        for (int i = 0; i < 3; ++i)
            if (!m_sensorMeshes[i].isLoaded())
                lines << QStringLiteral("%1: %2").arg(QLatin1String(names[i]), m_sensorMeshes[i].errorText());
    }
    return lines.join(QLatin1Char('\n'));
}

void HandRenderer::ingestSensorFrame(const HandFrameSnapshot& snap)
{
    if (m_settings.page != QLatin1String("raw"))
        return;
    m_sensors.ingest(
        snap, steadyNowMs(), m_settings.trajectoryFilter, m_settings.showTrajectory,
        [this](int s, bool both) { return sensorPlacement(s, both); },
        [this](int side, int sensor, const QVector3D& p) {
            const SensorMesh& mesh = m_sensorMeshes[sensor == 0 ? 2 : 1];
            if (m_settings.rawStyle != QLatin1String("sensor") || !mesh.isLoaded())
                return p;
            // With sensor models the trail follows the model's centre.
            const SensorPlacement pl = sensorPlacement(side, m_sensors.side(0).active && m_sensors.side(1).active);
            const float* q = m_sensors.side(side).rotation[sensor];
            const QQuaternion r = (pl.hasRotation ? pl.rotation : QQuaternion()) * quatOf(q);
            const float* c = mesh.center();
            return sensorModelMatrix(p, r).map(QVector3D(c[0], c[1], c[2]));
        });
}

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

} // namespace orv
