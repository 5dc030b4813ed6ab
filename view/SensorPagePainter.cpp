/*
 * Renders the six sensors of both sides as shell models or as coloured balls, adds axis triads,
 * and draws the trails in a separate call. draw() picks the path: style "sensor" goes to the
 * models if at least one file loaded, anything else to the balls. Meshes load on the first such
 * draw and stay until release(). trailPoint() and drawModels() share sensorModelMatrix(), so a
 * trail follows the model's centre when both are given the same rotation.
 */
#include "SensorPagePainter.h"

#include <QStringList>

namespace orv {

namespace {

const char* const kMeshFiles[3] = {"hand.gltf", "finger.gltf", "finger_f1_red.gltf"};
const int kSensorColour[6][3] = {{255, 107, 107}, {255, 217, 61}, {107, 203, 119},
                                 {77, 150, 255},  {199, 125, 255}, {94, 234, 212}};

// Scales the byte colours to 0..1: sensor 0 gives (1, 0.42, 0.42).
QVector3D sensorColour(int k)
{
    return QVector3D(float(kSensorColour[k][0]), float(kSensorColour[k][1]), float(kSensorColour[k][2])) / 255.f;
}

// QQuaternion takes the scalar first, so q is in w, x, y, z order.
QQuaternion quatOf(const float q[4]) { return QQuaternion(q[0], q[1], q[2], q[3]); }

} // namespace

// Each call multiplies on the right, so a vertex meets the steps in reverse: offset, quarter turn
// about x, sensor rotation, position. With no rotation the model's origin lands at pos + (0.04419,
// 0.021, 0.00692), because the turn takes y to z and z to -y.
QMatrix4x4 SensorPagePainter::sensorModelMatrix(const QVector3D& pos, const QQuaternion& rotation)
{
    QMatrix4x4 m;
    m.translate(pos);
    m.rotate(rotation);
    m.rotate(90.f, 1.f, 0.f, 0.f);
    m.translate(0.04419f, 0.00692f, -0.021f);
    return m;
}

bool SensorPagePainter::ensureMeshes()
{
    if (!m_tried) {
        // Set before loading, so a missing file is not read again on every draw; release() clears
        // it.
        m_tried = true;
        for (int i = 0; i < 3; ++i)
            if (m_meshes[i].load(sensorModelPath(QLatin1String(kMeshFiles[i]))))
                m_meshes[i].upload();
    }
    // One loaded mesh is enough; drawModels() tests each mesh again before using it.
    return m_meshes[0].isLoaded() || m_meshes[1].isLoaded() || m_meshes[2].isLoaded();
}

// The next draw in the sensor style loads the meshes again.
void SensorPagePainter::release()
{
    for (auto& m : m_meshes)
        m.releaseGl();
    m_tried = false;
}

QStringList SensorPagePainter::problems() const
{
    QStringList out;
    // Before an attempt an unloaded mesh is not yet a failure, so nothing is reported.
    if (!m_tried)
        return out;
    for (int i = 0; i < 3; ++i)
        if (!m_meshes[i].isLoaded())
            out << QStringLiteral("web/sensor_models/%1: %2").arg(QLatin1String(kMeshFiles[i]), m_meshes[i].errorText());
    return out;
}

QVector3D SensorPagePainter::trailPoint(int sensor, const QVector3D& display, const QQuaternion& rotation,
                                        const QString& rawStyle) const
{
    // Sensor 0 has its own mesh, the other five share one; drawModels() must make the same choice.
    const SensorMesh& mesh = m_meshes[sensor == 0 ? 2 : 1];
    // This does not start a load, so until the mesh is there the trail records the plain display
    // point.
    if (rawStyle != QLatin1String("sensor") || !mesh.isLoaded())
        return display;
    const float* c = mesh.center();
    return sensorModelMatrix(display, rotation).map(QVector3D(c[0], c[1], c[2]));
}

void SensorPagePainter::draw(SensorPage& page, const QString& rawStyle, const LitParams& lit,
                             const PlacementFn& placement)
{
    if (rawStyle == QLatin1String("sensor") && ensureMeshes())
        drawModels(page, lit, placement);
    else
        drawBalls(page, lit);
}

void SensorPagePainter::drawModels(SensorPage& page, const LitParams& lit, const PlacementFn& placement)
{
    auto& prog = m_gpu.meshProgram();
    if (!prog.isLinked())
        return;
    prog.bind();
    prog.setUniformValue("uCamPos", lit.eye);
    prog.setUniformValue("uLightGain", 1.f);
    prog.setUniformValue("uSensorShell", 1);
    prog.setUniformValue("uMetal", lit.flat ? 0.f : 0.08f);
    prog.setUniformValue("uRough", lit.flat ? 0.92f : 0.48f);
    prog.setUniformValue("uSteelMix", 0.f);
    std::vector<InstanceRecord> triads;
    const bool both = page.side(0).active && page.side(1).active;
    for (int side = 0; side < 2; ++side) {
        const SensorSide& ss = page.side(side);
        if (!ss.active)
            continue;
        const SensorPlacement pl = placement(side, both);
        // A default QQuaternion is the identity, so R can be multiplied in without a further test.
        const QQuaternion R = pl.hasRotation ? pl.rotation : QQuaternion();
        if (m_meshes[0].isLoaded()) {
            QMatrix4x4 m;
            m.translate(pl.useTracker ? pl.trackerWrist : pl.base);
            m.rotate(R);
            m.rotate(180.f, 0.f, 1.f, 0.f);
            m.translate(0.f, -0.02f, 0.0163f);
            m.rotate(-90.f, 1.f, 0.f, 0.f);
            m.scale(-1.f, 1.f, 1.f);
            prog.setUniformValue("uModel", m);
            // Mirrored, the file's counter-clockwise outside turns clockwise;
            // the lit shader takes the front face as the outside.
            const bool mirrored = m.determinant() < 0.0;
            if (mirrored)
                m_gpu.gl().glFrontFace(GL_CW);
            m_meshes[0].draw(&prog, lit.mvp * m, lit.flat);
            // The winding is GL state that outlives this draw, and the finger meshes below are not
            // mirrored.
            if (mirrored)
                m_gpu.gl().glFrontFace(GL_CCW);
        }
        for (int k = 0; k < 6; ++k) {
            SensorMesh& mesh = m_meshes[k == 0 ? 2 : 1];
            if (!ss.valid[k] || !mesh.isLoaded())
                continue;
            // The sensor's own rotation applies first, then that of the placement.
            const QQuaternion rot = R * quatOf(ss.rotation[k]);
            const QMatrix4x4 m = sensorModelMatrix(ss.display[k], rot);
            prog.setUniformValue("uModel", m);
            mesh.draw(&prog, lit.mvp * m, lit.flat);
            if (triads.size() < std::size_t(kMaxInstances)) {
                QMatrix4x4 t;
                const float* c = mesh.center();
                // The triad sits at the model's centre but turns with rot alone, leaving out the
                // model's quarter turn, so its axes show the sensor's orientation.
                t.translate(m.map(QVector3D(c[0], c[1], c[2])));
                t.rotate(rot);
                t.scale(0.28f);
                triads.push_back(makeInstance(t, QVector3D(1, 1, 1)));
            }
        }
    }
    prog.release();
    m_styles.drawAxisTriads(triads, lit.mvp);
}

void SensorPagePainter::drawBalls(SensorPage& page, const LitParams& lit)
{
    std::vector<InstanceRecord> balls, triads;
    for (int side = 0; side < 2; ++side) {
        const SensorSide& ss = page.side(side);
        for (int k = 0; k < 6; ++k) {
            // Balls and triads are added in pairs, so this one limit holds for both lists.
            if (!ss.valid[k] || balls.size() >= std::size_t(kMaxInstances))
                continue;
            QMatrix4x4 b, t;
            b.translate(ss.display[k]);
            balls.push_back(makeInstance(b, sensorColour(k)));
            // The triad turns with the sensor as received; the placement moves only the point.
            t.translate(ss.display[k]);
            t.rotate(quatOf(ss.rotation[k]));
            t.scale(0.28f);
            triads.push_back(makeInstance(t, QVector3D(1, 1, 1)));
        }
    }
    // Without the lit program, or with no valid sensor, the list goes to the plain spheres
    // instead.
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

void SensorPagePainter::drawTrails(SensorPage& page, std::int64_t nowMs, const QMatrix4x4& mvp)
{
    auto& line = m_gpu.lineProgram();
    line.bind();
    line.setUniformValue("u_mvp", mvp);
    line.setUniformValue("u_color", QVector3D(1, 1, 1));
    std::vector<ColouredVertex> v;
    for (int side = 0; side < 2; ++side) {
        for (int k = 0; k < 6; ++k) {
            SensorTrail& t = page.side(side).trails[k];
            // Expiring here as well as on intake lets a trail shrink while no frames arrive. At
            // nowMs 10000 with 3300 ms kept, points from before 6700 go. This is why page is not
            // const.
            t.expire(nowMs, SensorPage::kTrailMs);
            if (t.count < 2)
                continue;
            const QVector3D c = sensorColour(k);
            v.clear();
            // at(0) is the oldest point, so the strip joins the points in time order wherever the
            // ring's head stands.
            for (int i = 0; i < t.count; ++i) {
                const QVector3D p = t.at(i);
                v.push_back({{p.x(), p.y(), p.z()}, {c.x(), c.y(), c.z()}});
            }
            m_gpu.drawScratch(v, GL_LINE_STRIP);
        }
    }
    m_gpu.releaseMeshVao();
}

} // namespace orv
