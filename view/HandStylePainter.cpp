/*
 * Turns joint positions into instanced cylinders, spheres and hemispheres, plus plain lines and
 * points, and draws them through the shared RendererGpu. segmentInstance and makeInstance produce
 * the records; drawInstanceList draws the leading ones as cylinders and the rest with one other
 * mesh, so callers append in that order and pass the cylinder count. Lit drawing falls back to the
 * unlit instanced program when the lit one did not link. Blending, culling, depth writes and line
 * width are changed around a draw and then set back to fixed values, not to whatever the caller
 * had.
 */
#include "HandStylePainter.h"

#include <cmath>

namespace orv {

namespace {

QVector3D rgb255(int r, int g, int b) { return QVector3D(float(r), float(g), float(b)) / 255.f; }

// Rotation that takes +Y onto dir. The cylinder and hemisphere meshes are both modelled along Y,
// so this is what aims them.
QMatrix4x4 turnYTo(const QVector3D& dir)
{
    QMatrix4x4 m;
    m.rotate(QQuaternion::rotationTo(QVector3D(0, 1, 0), dir));
    return m;
}

// Indexed by finger chain f, whose joints are 4f+1 to 4f+4, and multiplied by the caller's
// capsuleScale[f].
const float kCapsuleRadius[5] = {0.011f, 0.0098f, 0.0095f, 0.0093f, 0.0091f};
const int kCapsuleColour[5][3] = {{231, 76, 60}, {46, 204, 113}, {52, 152, 219}, {155, 89, 182}, {243, 156, 18}};

} // namespace

// Joint 0 is the root, with parent -1, so bone loops start at 1. Joints 1, 5, 9, 13 and 17 hang
// from the root, the others from the joint just before them.
const int HandStylePainter::kJointParents[21] = {-1, 0, 1, 2, 3, 0, 5, 6, 7, 0, 9, 10, 11, 0, 13, 14, 15, 0, 17, 18, 19};

// Places the unit cylinder (radius 1, height 1, centred on the origin): it is scaled, then aimed,
// then moved to the middle of what trimming leaves. With length 0.05, trimA 0.01 and trimB 0.006,
// the height is 0.034 and the centre lies 0.027 from a. When the result is false, *out is
// untouched.
bool HandStylePainter::segmentInstance(const QVector3D& a, const QVector3D& b, float radius, float trimA, float trimB,
                                       const QVector3D& rgb, InstanceRecord* out)
{
    const QVector3D d = b - a;
    const float len = d.length();
    if (len < 1e-6f)
        return false;
    const QVector3D dir = d / len;
    const float trimmed = len - trimA - trimB;
    // Trims can use up the whole segment when two joints nearly touch; without this test the
    // height would turn negative and the cylinder invert.
    if (trimmed < 1e-6f)
        return false;
    QMatrix4x4 m;
    m.translate(a + dir * (trimA + trimmed * 0.5f));
    m *= turnYTo(dir);
    m.scale(radius, trimmed, radius);
    *out = makeInstance(m, rgb);
    return true;
}

void HandStylePainter::bindLitInstanced(const LitParams& lit, float alpha)
{
    auto& p = m_gpu.instancedLitProgram();
    p.bind();
    p.setUniformValue("u_mvp", lit.mvp);
    p.setUniformValue("uCamPos", lit.eye);
    p.setUniformValue("uFlat", lit.flat ? 1 : 0);
    p.setUniformValue("uAlpha", alpha);
}

void HandStylePainter::drawInstanceList(const std::vector<InstanceRecord>& records, int cylinders, MeshRange rest,
                                        const LitParams& lit, float alpha)
{
    const bool lit33 = m_gpu.instancedLitProgram().isLinked();
    if (lit33) {
        bindLitInstanced(lit, alpha);
    } else {
        // The fallback receives just the matrix, so alpha, eye and flat have no effect on it.
        m_gpu.instancedProgram().bind();
        m_gpu.instancedProgram().setUniformValue("u_mvp", lit.mvp);
    }
    const int n = std::min<int>(int(records.size()), kMaxInstances);
    // A list longer than the instance buffer loses its trailing records. If that or an empty group
    // leaves a count of zero or less, drawInstances returns without drawing.
    m_gpu.drawInstances(records, 0, std::min(cylinders, n), m_gpu.cylinder(), GL_TRIANGLES);
    m_gpu.drawInstances(records, cylinders, n - cylinders, rest, GL_TRIANGLES);
    if (lit33)
        m_gpu.instancedLitProgram().setUniformValue("uAlpha", 1.f);
}

void HandStylePainter::drawDebugHand(const QVector3D J[21], const QVector3D* forearmEnd, const LitParams& lit)
{
    std::vector<InstanceRecord> list;
    const float boneR = 0.0016f;
    // Distance from a ball's centre at which a bone of radius boneR meets its surface, so bones
    // end at the balls instead of running through them. For a joint, sqrt(0.0055² - 0.0016²) is
    // about 0.00526.
    const float trimWrist = std::sqrt(0.007425f * 0.007425f - boneR * boneR);
    const float trimJoint = std::sqrt(0.0055f * 0.0055f - boneR * boneR);
    const QVector3D boneCol = rgb255(136, 153, 170);
    for (int j = 1; j < 21 && int(list.size()) < kMaxInstances; ++j) {
        const int p = kJointParents[j];
        InstanceRecord r;
        if (segmentInstance(J[p], J[j], boneR, p == 0 ? trimWrist : trimJoint, trimJoint, boneCol, &r))
            list.push_back(r);
    }
    if (forearmEnd && int(list.size()) < kMaxInstances) {
        InstanceRecord r;
        if (segmentInstance(J[0], *forearmEnd, boneR, trimWrist, 0.f, boneCol, &r))
            list.push_back(r);
    }
    // Taken after the last bone and before the first ball, since drawInstanceList splits the list
    // at this index.
    const int cylinders = int(list.size());
    for (int j = 0; j < 21 && int(list.size()) < kMaxInstances; ++j) {
        QMatrix4x4 m;
        m.translate(J[j]);
        // Factors on the sphere mesh's radius of 0.0064: they give 0.007425 for the wrist and
        // 0.0055 for the other joints, the radii used in the trims above. Change both together.
        const float s = j == 0 ? 1.16016f : 0.859375f;
        m.scale(s);
        list.push_back(makeInstance(m, j == 0 ? rgb255(143, 211, 255) : rgb255(255, 204, 102)));
    }
    drawInstanceList(list, cylinders, m_gpu.sphere(), lit, 1.f);
}

// Draws from the inside out: skeleton lines, then small joint balls, then translucent capsules
// over them. Capsules cover the two outer segments of each finger; the segments nearer the wrist
// are shown by lines alone.
void HandStylePainter::drawCapsuleHand(const QVector3D J[21], const float capsuleScale[5], const LitParams& lit)
{
    auto& gl = m_gpu.gl();
    std::vector<ColouredVertex> lines;
    const QVector3D lc = rgb255(0, 209, 255);
    for (int j = 1; j < 21; ++j) {
        const int p = kJointParents[j];
        if ((J[j] - J[p]).lengthSquared() <= 0.f)
            continue;
        lines.push_back({{J[p].x(), J[p].y(), J[p].z()}, {lc.x(), lc.y(), lc.z()}});
        lines.push_back({{J[j].x(), J[j].y(), J[j].z()}, {lc.x(), lc.y(), lc.z()}});
    }
    gl.glEnable(GL_BLEND);
    gl.glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    gl.glLineWidth(3.f);
    m_gpu.bindLines(lit.mvp);
    m_gpu.drawScratch(lines, GL_LINES);
    gl.glLineWidth(1.f);

    std::vector<InstanceRecord> wrist;
    QMatrix4x4 wm;
    wm.translate(J[0]);
    wm.scale(0.265625f);
    wrist.push_back(makeInstance(wm, rgb255(154, 216, 255)));
    drawInstanceList(wrist, 0, m_gpu.sphere(), lit, 0.85f);
    std::vector<InstanceRecord> joints;
    for (int j = 1; j < 21; ++j) {
        QMatrix4x4 m;
        m.translate(J[j]);
        m.scale(0.40625f);
        joints.push_back(makeInstance(m, rgb255(232, 246, 255)));
    }
    drawInstanceList(joints, 0, m_gpu.sphere(), lit, 0.95f);

    gl.glEnable(GL_CULL_FACE);
    gl.glCullFace(GL_BACK);
    // The translucent capsules still test against depth but do not write it, so overlapping ones
    // blend instead of hiding each other. Culling back faces keeps their far walls from being
    // blended in as well.
    gl.glDepthMask(GL_FALSE);
    for (int pass = 0; pass < 2; ++pass) {
        std::vector<InstanceRecord> cyl, caps;
        for (int f = 0; f < 5; ++f) {
            const float radius = kCapsuleRadius[f] * capsuleScale[f];
            const QVector3D col = rgb255(kCapsuleColour[f][0], kCapsuleColour[f][1], kCapsuleColour[f][2]);
            // Pass 0 takes the segment from joint 4f+2 to 4f+3, pass 1 the one from 4f+3 to the
            // tip 4f+4. For f = 1 these are 6 to 7 and 7 to 8.
            QVector3D a = J[4 * f + 2 + pass], b = J[4 * f + 3 + pass];
            const QVector3D d = b - a;
            const float len = d.length();
            if (len < 1e-6f)
                continue;
            const QVector3D dir = d / len;
            // Pull the end back so that the rounded cap reaches 0.0025 past the tip joint rather
            // than a full radius. With length 0.025 and radius 0.0098, b moves to 0.0177 and the
            // cap ends at 0.0275. The floor stops b from falling behind a on short segments.
            if (pass == 1)
                b = a + dir * std::max(len - (radius - 0.0025f), 1e-6f);
            InstanceRecord r;
            if (!segmentInstance(a, b, radius, 0.f, 0.f, col, &r))
                continue;
            cyl.push_back(r);
            for (int end = 0; end < 2; ++end) {
                QMatrix4x4 m;
                m.translate(end == 0 ? a : b);
                // The dome points along +Y, so the cap at a is turned against the segment and the
                // one at b along it; both bulge outwards.
                m *= turnYTo(end == 0 ? -dir : dir);
                m.scale(radius / 0.0064f);
                caps.push_back(makeInstance(m, col));
            }
        }
        // The cylinder count must be read before the caps are appended behind them.
        const int n = int(cyl.size());
        cyl.insert(cyl.end(), caps.begin(), caps.end());
        drawInstanceList(cyl, n, m_gpu.hemisphere(), lit, pass == 0 ? 0.35f : 0.55f);
    }
    gl.glDepthMask(GL_TRUE);
    gl.glDisable(GL_CULL_FACE);
    gl.glDisable(GL_BLEND);
    m_gpu.bindLines(lit.mvp);
}

void HandStylePainter::drawAxisTriads(const std::vector<InstanceRecord>& triads, const QMatrix4x4& mvp)
{
    if (triads.empty() || m_gpu.axisLines().count == 0)
        return;
    auto& p = m_gpu.instancedProgram();
    p.bind();
    p.setUniformValue("u_mvp", mvp);
    const int n = std::min<int>(int(triads.size()), kMaxInstances);
    // Shafts and cones share the same instances, so each triad's two parts get the same matrix and
    // colour.
    m_gpu.drawInstances(triads, 0, n, m_gpu.axisLines(), GL_LINES);
    m_gpu.drawInstances(triads, 0, n, m_gpu.axisCones(), GL_TRIANGLES);
    m_gpu.bindLines(mvp);
}

void HandStylePainter::drawPlainSpheres(const std::vector<InstanceRecord>& spheres, const QMatrix4x4& mvp)
{
    auto& line = m_gpu.lineProgram();
    m_gpu.bindLines(mvp);
    for (const auto& s : spheres) {
        // This constructor reads row-major values while the record is column-major, so m comes out
        // transposed; m.transposed() below restores the model matrix.
        QMatrix4x4 m(s.m);
        line.setUniformValue("u_mvp", mvp * m.transposed());
        line.setUniformValue("u_color", QVector3D(s.rgb[0], s.rgb[1], s.rgb[2]));
        m_gpu.drawMeshRange(GL_TRIANGLES, m_gpu.sphere());
    }
    // The loop overwrote both uniforms; restore the frame matrix and white for later draws with
    // the line program.
    line.setUniformValue("u_mvp", mvp);
    line.setUniformValue("u_color", QVector3D(1, 1, 1));
}

void HandStylePainter::drawBodySticks(const std::vector<QVector3D>& pos, const QVector<int>& parents,
                                      const QMatrix4x4& mvp)
{
    auto& gl = m_gpu.gl();
    std::vector<ColouredVertex> lines, points;
    const QVector3D lc = rgb255(176, 184, 192), pc = rgb255(240, 192, 64);
    const int n = int(pos.size());
    // Vertices are added in pairs, so the limit of 256 allows 128 segments and matches the scratch
    // buffer's capacity. A parents list shorter than pos leaves the remaining joints with a point
    // and no line.
    for (int i = 0; i < n && i < parents.size() && lines.size() < 256; ++i) {
        const int p = parents[i];
        // Roots, parent indices outside the list and bones of zero length get no line.
        if (p < 0 || p >= n || pos[std::size_t(p)] == pos[std::size_t(i)])
            continue;
        const QVector3D& a = pos[std::size_t(p)];
        const QVector3D& b = pos[std::size_t(i)];
        lines.push_back({{a.x(), a.y(), a.z()}, {lc.x(), lc.y(), lc.z()}});
        lines.push_back({{b.x(), b.y(), b.z()}, {lc.x(), lc.y(), lc.z()}});
    }
    for (int i = 0; i < n && points.size() < 256; ++i)
        points.push_back({{pos[std::size_t(i)].x(), pos[std::size_t(i)].y(), pos[std::size_t(i)].z()},
                          {pc.x(), pc.y(), pc.z()}});
    gl.glLineWidth(2.f);
    m_gpu.bindLines(mvp);
    m_gpu.drawScratch(lines, GL_LINES);
    gl.glLineWidth(1.f);
    // Lets the vertex shader set the point size, for which bindLines supplies u_pointSize.
    gl.glEnable(GL_PROGRAM_POINT_SIZE);
    m_gpu.drawScratch(points, GL_POINTS);
    gl.glDisable(GL_PROGRAM_POINT_SIZE);
}

} // namespace orv
