// HandRenderer: one frame of drawing (frame order and the page passes). The
// state, settings and intake half of the class is in HandRenderer.cpp.
#include "HandRenderer.h"

#include "DataPaths.h"
#include "SteadyClock.h"

#include <cmath>

namespace orv {

namespace {

QVector3D rgb255(int r, int g, int b) { return QVector3D(float(r), float(g), float(b)) / 255.f; }
// Stored quaternions are scalar first, matching the QQuaternion constructor: q[0] is the real part
// and q[1] to q[3] are x, y and z.
QQuaternion quatOf(const float q[4]) { return QQuaternion(q[0], q[1], q[2], q[3]); }
QVector3D vec(const float p[3]) { return QVector3D(p[0], p[1], p[2]); }

// Indexed by sensor number. The balls in drawSensorPass and the lines in drawTrails both read it,
// so a trail has the colour of its ball.
const int kSensorColour[6][3] = {{255, 107, 107}, {255, 217, 61}, {107, 203, 119},
                                 {77, 150, 255},  {199, 125, 255}, {94, 234, 212}};

// Builds a triad matrix from four points that have already been placed, not from a rotation.
// Whatever the placement did to the axes, mirroring included, therefore shows in the result, and
// the columns need not be orthonormal. k sets the axis length: with o = (1, 2, 3), x = (2, 2, 3)
// and k = 0.28, column 0 becomes (0.28, 0, 0, 0).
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

// Qt appends each operation on the right, so a vertex meets them from the bottom up: the mesh
// offset, the quarter turn about X, the sensor rotation, then the position. With no rotation and
// pos at zero, the mesh origin lands at (0.04419, 0.021, 0.00692), because the quarter turn sends
// the offset's -0.021 in z to +0.021 in y.
QMatrix4x4 HandRenderer::sensorModelMatrix(const QVector3D& pos, const QQuaternion& rotation) const
{
    QMatrix4x4 m;
    m.translate(pos);
    m.rotate(rotation);
    m.rotate(90.f, 1.f, 0.f, 0.f);
    m.translate(0.04419f, 0.00692f, -0.021f);
    return m;
}

// Loads on first use, and must run with the GL context current because of the upload. The flag is
// set before loading, so a missing model is not looked up again on every frame. True means that at
// least one mesh is there, so callers still have to test the mesh they want to draw.
bool HandRenderer::ensureSensorMeshes()
{
    if (!m_sensorMeshesTried) {
        m_sensorMeshesTried = true;
        const char* names[3] = {"hand.gltf", "finger.gltf", "finger_f1_red.gltf"};
        for (int i = 0; i < 3; ++i) {
            if (m_sensorMeshes[i].load(sensorModelPath(QLatin1String(names[i]))))
                m_sensorMeshes[i].upload();
        }
    }
    return m_sensorMeshes[0].isLoaded() || m_sensorMeshes[1].isLoaded() || m_sensorMeshes[2].isLoaded();
}

// Draws a whole frame into the current GL context. The size test comes first because the aspect
// ratio below divides by the height.
void HandRenderer::render(int width, int height, const HandFrameSnapshot& left, const HandFrameSnapshot& right)
{
    if (!m_gpu.isInitialized() || width <= 0 || height <= 0)
        return;
    // Both anchors are copied in one short lock. The frame then works from one matching pair, and
    // the mutex is not held during the GL calls.
    WristAnchor anchors[2];
    {
        QMutexLocker lock(&m_anchorMutex);
        anchors[0] = m_anchors[0];
        anchors[1] = m_anchors[1];
    }
    // The flags are only set here, not cleared, so a hand that drops out for some frames still
    // counts as seen.
    if (left.ikValid)
        m_seen[0] = true;
    if (right.ikValid)
        m_seen[1] = true;

    auto& gl = m_gpu.gl();
    const CameraFrame cf = cameraFrame(float(width) / float(height));
    const QMatrix4x4 mvp = m_camera.viewProjection(width, height, cf);
    // The state is set again for each frame, so drawing does not depend on what earlier GL code
    // left behind. Culling has to stay off for the mirrored hand mesh in drawSensorPass: its
    // negative X scale reverses the triangle winding, and culling would remove the wrong faces.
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
    // Any light setting other than "flat" gives shaded drawing. All the passes take the choice
    // from here.
    const LitParams lit{mvp, cf.eye(), m_settings.light == QLatin1String("flat")};
    const HandFrameSnapshot* snaps[2] = {&left, &right};
    // Any page name other than "body" and "raw" shows the hands. On the body page the model is
    // requested only when a model style is chosen, and the stick figure stands in when it can't be
    // had. Without a valid body nothing is drawn by this branch.
    if (m_settings.page == QLatin1String("body")) {
        if (m_body.valid) {
            if (isModelStyle(m_settings.handStyle) && m_slots.ensureBodyModel())
                m_slots.drawBodyModel(m_body, m_settings.stretchStrength, mvp, cf.eye(), lit.flat);
            else
                drawBodySticks(mvp);
        }
    } else if (m_settings.page == QLatin1String("raw")) {
        drawSensorPass(lit);
    } else {
        drawHandsPass(snaps, anchors, lit);
    }
    // The page passes bind programs of their own, so the line program and its matrix are set again
    // before the overlays.
    m_gpu.bindLines(mvp);
    if (m_settings.page != QLatin1String("raw"))
        drawDiagnostics(snaps, anchors, mvp);
    drawTrackerMarkers(mvp);
    m_gpu.releaseMeshVao();
    // Trails come after the markers, which may have changed the bound program, so drawTrails binds
    // the line program itself. The release below then ends the frame with no program bound.
    if (m_settings.page == QLatin1String("raw") && m_settings.showTrajectory)
        drawTrails(mvp);
    m_gpu.lineProgram().release();
}

// Places the 21 joints of each solved hand and draws them in the first form that works: the
// skinned model, then capsules or the debug hand. The two sides are independent, so one invalid
// hand does not hide the other.
void HandRenderer::drawHandsPass(const HandFrameSnapshot* snaps[2], const WristAnchor anchors[2], const LitParams& lit)
{
    const QString& style = m_settings.handStyle;
    for (int side = 0; side < 2; ++side) {
        const HandFrameSnapshot& s = *snaps[side];
        if (!s.ikValid)
            continue;
        const Placement pl = placementFor(side, s, anchors[side]);
        QVector3D J[21];
        // The wrist before placement goes along with every point of this hand. Joints, coil axes
        // and diagnostics are thus placed from the same inputs and stay aligned with each other.
        const QVector3D w = vec(s.jointPos[0]);
        for (int j = 0; j < 21; ++j)
            J[j] = placePoint(pl, side, vec(s.jointPos[j]), w);
        // Stays false when the skin program did not link or the model did not load. The hand then
        // falls back to a simpler style and does not vanish.
        bool drawn = false;
        if (isModelStyle(style) && m_gpu.skinProgram().isLinked()) {
            if (!m_slots.handLoaded(side, style))
                m_slots.loadHandModel(side, style);
            // Asked again because the load just above can fail.
            if (m_slots.handLoaded(side, style)) {
                m_slots.drawGlbHand(side, J, lit.eye, lit.mvp, style, lit.flat);
                drawn = true;
            }
        }
        if (!drawn) {
            if (isCapsuleStyle(style)) {
                m_styles.drawCapsuleHand(J, m_settings.capsuleScale, lit);
            } else {
                const QVector3D forearm = J[0] - QVector3D(0.f, 0.08f, 0.f);
                m_styles.drawDebugHand(J, m_settings.wristRotationFromForearm ? &forearm : nullptr, lit);
            }
        }
        m_gpu.bindLines(lit.mvp);
        if (m_settings.showMagSourceAxes && s.coilRootValid) {
            const QVector3D o = vec(s.coilRootPos);
            const QQuaternion q = quatOf(s.coilRootQuat);
            // The axis ends are placed as points, one unit from the origin, and the triad is built
            // from the results. Rotating a ready triad by the quaternion alone would miss the
            // effect of the placement on the axes.
            const QVector3D po = placePoint(pl, side, o, w);
            const QVector3D px = placePoint(pl, side, o + q.rotatedVector(QVector3D(1, 0, 0)), w);
            const QVector3D py = placePoint(pl, side, o + q.rotatedVector(QVector3D(0, 1, 0)), w);
            const QVector3D pz = placePoint(pl, side, o + q.rotatedVector(QVector3D(0, 0, 1)), w);
            m_styles.drawAxisTriads({makeInstance(triadFromPoints(po, px, py, pz, 1.f), QVector3D(1, 1, 1))}, lit.mvp);
        }
    }
}

// Shows, for each fingertip, the computed position in green and, where there is one, the target in
// orange, so that the gap between them can be seen. It depends on tipDiagValid and not on ikValid,
// and uses the same placement as the hands so that the spheres fit the drawn fingers.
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
            // A zero or non-finite quaternion has no usable direction. Only the triad is left out,
            // since the spheres for this tip have already been added.
            if (q.lengthSquared() <= 1e-8f || !std::isfinite(q.lengthSquared()) || triads.size() >= 32)
                continue;
            const QVector3D p = vec(s.fkTipPos[k]);
            // The tip's own rotation acts first and the placement correction after it. The factor
            // 0.0224 / 0.08 is 0.28, the same scale as the sensor triads in drawSensorPass.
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

// Adds two spheres for each tracker that passes all three flags: yellow at the tracker and cyan at
// the preview wrist. Their scale of 1.25 is 1.6 times that of the fingertip spheres, which keeps
// the two kinds apart.
void HandRenderer::drawTrackerMarkers(const QMatrix4x4& mvp)
{
    std::vector<InstanceRecord> markers;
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

// Draws the sensors either as meshes or as coloured balls, with axis triads in both cases. The
// balls serve every style but "sensor", and also that style when none of the meshes loaded. If the
// mesh program is not linked, the mesh branch returns without drawing anything.
void HandRenderer::drawSensorPass(const LitParams& lit)
{
    std::vector<InstanceRecord> triads;
    if (m_settings.rawStyle == QLatin1String("sensor") && ensureSensorMeshes()) {
        auto& prog = m_gpu.meshProgram();
        if (!prog.isLinked())
            return;
        // These uniforms hold for all the meshes below, so they are set once; the model matrix
        // changes with each draw. Flat light takes away the metal and raises the roughness from
        // 0.48 to 0.92, which dulls the highlights.
        prog.bind();
        prog.setUniformValue("uCamPos", lit.eye);
        prog.setUniformValue("uLightGain", 1.f);
        prog.setUniformValue("uSensorShell", 1);
        prog.setUniformValue("uMetal", lit.flat ? 0.f : 0.08f);
        prog.setUniformValue("uRough", lit.flat ? 0.92f : 0.48f);
        prog.setUniformValue("uSteelMix", 0.f);
        // Worked out before the loop so that both sides are placed with the same knowledge of
        // whether the other hand is active.
        const bool both = m_sensors.side(0).active && m_sensors.side(1).active;
        for (int side = 0; side < 2; ++side) {
            const SensorSide& ss = m_sensors.side(side);
            if (!ss.active)
                continue;
            const SensorPlacement pl = sensorPlacement(side, both);
            const QQuaternion R = pl.hasRotation ? pl.rotation : QQuaternion();
            if (m_sensorMeshes[0].isLoaded()) {
                QMatrix4x4 m;
                // Read from the bottom up: mirror in X, quarter turn, mesh offset, half turn, hand
                // rotation, position. A mesh point (0, 0, 1) becomes (0, 1, 0) after the quarter
                // turn and (0, 0.98, 0.0163) after the offset. The offset is thus in the hand's
                // own axes and turns with the hand.
                m.translate(pl.useTracker ? pl.trackerWrist : pl.base);
                m.rotate(R);
                m.rotate(halfTurnAboutY());
                m.translate(0.f, -0.02f, 0.0163f);
                m.rotate(-90.f, 1.f, 0.f, 0.f);
                m.scale(-1.f, 1.f, 1.f);
                prog.setUniformValue("uModel", m);
                m_sensorMeshes[0].draw(&prog, lit.mvp * m, lit.flat);
            }
            for (int k = 0; k < 6; ++k) {
                if (!ss.valid[k])
                    continue;
                // Sensor 0 has a mesh of its own and the other five share one. When a mesh is
                // absent, its sensors lose their triads too, but the rest are still drawn.
                SensorMesh& mesh = m_sensorMeshes[k == 0 ? 2 : 1];
                if (!mesh.isLoaded())
                    continue;
                // The hand's placement rotation is applied after the sensor's own. The display
                // position is used as it stands.
                const QQuaternion rot = R * quatOf(ss.rotation[k]);
                const QMatrix4x4 m = sensorModelMatrix(ss.display[k], rot);
                prog.setUniformValue("uModel", m);
                mesh.draw(&prog, lit.mvp * m, lit.flat);
                if (triads.size() < kMaxInstances) {
                    QMatrix4x4 t;
                    // The origin is the mesh centre taken through the full model matrix, but the
                    // axes use only the sensor rotation. The quarter turn that fits the mesh would
                    // otherwise show up as a false sensor direction.
                    t.translate(m.map(vec(mesh.center())));
                    t.rotate(rot);
                    t.scale(0.28f);
                    triads.push_back(makeInstance(t, QVector3D(1, 1, 1)));
                }
            }
        }
        prog.release();
        m_styles.drawAxisTriads(triads, lit.mvp);
        return;
    }
    std::vector<InstanceRecord> balls;
    for (int side = 0; side < 2; ++side) {
        const SensorSide& ss = m_sensors.side(side);
        for (int k = 0; k < 6; ++k) {
            // A ball and a triad are added together, and triads is still empty on this path, so
            // testing one count limits both lists.
            if (!ss.valid[k] || balls.size() >= kMaxInstances)
                continue;
            QMatrix4x4 b, t;
            b.translate(ss.display[k]);
            balls.push_back(makeInstance(b, rgb255(kSensorColour[k][0], kSensorColour[k][1], kSensorColour[k][2])));
            t.translate(ss.display[k]);
            t.rotate(quatOf(ss.rotation[k]));
            t.scale(0.28f);
            triads.push_back(makeInstance(t, QVector3D(1, 1, 1)));
        }
    }
    // Without the lit program, plain spheres keep the sensors visible.
    if (!balls.empty() && m_gpu.instancedLitProgram().isLinked()) {
        auto& p = m_gpu.instancedLitProgram();
        p.bind();
        p.setUniformValue("u_mvp", lit.mvp);
        p.setUniformValue("uCamPos", lit.eye);
        p.setUniformValue("uFlat", lit.flat ? 1 : 0);
        p.setUniformValue("uAlpha", 1.f);
        m_gpu.drawInstances(balls, 0, int(balls.size()), m_gpu.sphere(), GL_TRIANGLES);
    } else {
        m_styles.drawPlainSpheres(balls, lit.mvp);
    }
    m_styles.drawAxisTriads(triads, lit.mvp);
}

// Draws the recent path of each sensor and also changes the stored trails, because points that are
// too old are dropped here first.
void HandRenderer::drawTrails(const QMatrix4x4& mvp)
{
    // Trail times are in milliseconds, so the nanosecond clock is divided down: 1234567890 ns
    // gives 1234. One reading serves all the trails, which are therefore cut at the same moment.
    const std::int64_t now = steadyNowNs() / 1000000;
    auto& line = m_gpu.lineProgram();
    line.bind();
    line.setUniformValue("u_mvp", mvp);
    line.setUniformValue("u_color", QVector3D(1, 1, 1));
    for (int side = 0; side < 2; ++side) {
        SensorSide& ss = m_sensors.side(side);
        for (int k = 0; k < 6; ++k) {
            SensorTrail& t = ss.trails[k];
            t.expire(now, SensorPage::kTrailMs);
            // Tested after the expiry, which can shorten the trail; a line strip needs two points.
            if (t.count < 2)
                continue;
            const QVector3D c = rgb255(kSensorColour[k][0], kSensorColour[k][1], kSensorColour[k][2]);
            std::vector<ColouredVertex> v;
            v.reserve(std::size_t(t.count));
            for (int i = 0; i < t.count; ++i) {
                const QVector3D p = t.at(i);
                v.push_back({{p.x(), p.y(), p.z()}, {c.x(), c.y(), c.z()}});
            }
            m_gpu.drawScratch(v, GL_LINE_STRIP);
        }
    }
    m_gpu.releaseMeshVao();
}

void HandRenderer::drawBodySticks(const QMatrix4x4& mvp)
{
    // The frame is z up; sticks go through the same axis change as the model,
    // so both stand upright in the same place.
    auto& gl = m_gpu.gl();
    std::vector<ColouredVertex> lines, points;
    const QVector3D lc = rgb255(176, 184, 192), pc = rgb255(240, 192, 64);
    const int n = m_body.positions.size();
    // Joins each joint to its parent. Roots, parents out of range and zero-length bones give no
    // stick, and a short parent list ends the loop early. Vertices are added in pairs, so the
    // limit of 256 allows exactly 128 sticks.
    for (int i = 0; i < n && i < m_body.parents.size() && lines.size() < 256; ++i) {
        const int p = m_body.parents[i];
        if (p < 0 || p >= n || m_body.positions[p] == m_body.positions[i])
            continue;
        const QVector3D a = frameToModel(m_body.positions[p]), b = frameToModel(m_body.positions[i]);
        lines.push_back({{a.x(), a.y(), a.z()}, {lc.x(), lc.y(), lc.z()}});
        lines.push_back({{b.x(), b.y(), b.z()}, {lc.x(), lc.y(), lc.z()}});
    }
    for (int i = 0; i < n && points.size() < 256; ++i) {
        const QVector3D a = frameToModel(m_body.positions[i]);
        points.push_back({{a.x(), a.y(), a.z()}, {pc.x(), pc.y(), pc.z()}});
    }
    // Line width and program point size are context state, so both are put back after use; later
    // lines would otherwise come out thick.
    gl.glLineWidth(2.f);
    m_gpu.bindLines(mvp);
    m_gpu.drawScratch(lines, GL_LINES);
    gl.glLineWidth(1.f);
    gl.glEnable(GL_PROGRAM_POINT_SIZE);
    m_gpu.drawScratch(points, GL_POINTS);
    gl.glDisable(GL_PROGRAM_POINT_SIZE);
}

} // namespace orv
