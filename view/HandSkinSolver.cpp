/*
 * Turns 21 tracked joint positions into skinning matrices, and reshapes the palm part of the mesh
 * to fit the same joints. The palette path copies the rest pose, turns the wrist, aims each finger
 * bone from the wrist outward, adds stretch, then rebuilds the globals and combines them with the
 * inverse binds. The palm path is separate: it moves vertices in rest space according to where the
 * finger bases lie within the posed palm. Both read rest measures stored in the model, which must
 * be filled in beforehand, and neither changes the model.
 */
#include "HandSkinSolver.h"

#include <cmath>

namespace orv {

namespace {

// A scratch copy of the node transforms for one solve, in fixed arrays, so count must not exceed
// kHandModelMaxNodes. lengthScale is kept apart from s because it is applied only in the palette
// and so does not pass on to child nodes.
struct WorkingPose {
    int count = 0;
    QVector3D t[kHandModelMaxNodes];
    QQuaternion r[kHandModelMaxNodes];
    QVector3D s[kHandModelMaxNodes];
    QMatrix4x4 global[kHandModelMaxNodes];
    float lengthScale[kHandModelMaxNodes];
};

QMatrix4x4 trs(const QVector3D& t, const QQuaternion& r, const QVector3D& s)
{
    QMatrix4x4 m;
    m.translate(t);
    m.rotate(r);
    m.scale(s);
    return m;
}

QVector3D unitOr(const QVector3D& v, const QVector3D& fallback)
{
    return v.lengthSquared() < 1e-12f ? fallback : v.normalized();
}

class Solver {
public:
    Solver(const SkinnedGlbModel& m, WorkingPose& w) : m_m(m), m_w(w) {}

    // Refreshes this node only; its descendants keep their old globals until the full pass at the
    // end of the solve. Joints must therefore be posed from the wrist outward.
    void updateNodeGlobal(int a)
    {
        if (a < 0 || a >= m_w.count)
            return;
        const QMatrix4x4 local = trs(m_w.t[a], m_w.r[a], m_w.s[a]);
        const int p = m_m.nodes[std::size_t(a)].parent;
        m_w.global[a] = p >= 0 ? m_w.global[p] * local : local;
    }

    // Stores a wanted global pose as translation and rotation relative to the parent's current
    // global. The scale is left to the caller. If the parent can't be inverted, the node keeps its
    // previous pose.
    void setFromGlobal(int a, const QMatrix4x4& M, const QQuaternion& R, const QVector3D& from)
    {
        const int p = m_m.nodes[std::size_t(a)].parent;
        if (p < 0) {
            m_w.t[a] = from;
            m_w.r[a] = R;
            return;
        }
        bool inv = false;
        const QMatrix4x4 local = m_w.global[p].inverted(&inv) * M;
        if (!inv)
            return;
        m_w.t[a] = local.column(3).toVector3D();
        m_w.r[a] = rotationFromMatrix(local);
    }

    // Puts a joint at one point and turns its Y axis towards another with the smallest rotation
    // that does it. Starting from the current orientation keeps the bone's twist; building a
    // rotation from the direction alone would lose it.
    void aimHandBone(int j, const QVector3D& from, const QVector3D& to)
    {
        const int a = m_m.handJointNodes[j];
        if (a < 0 || a >= m_w.count)
            return;
        const QVector3D d = unitOr(to - from, QVector3D(0, 1, 0));
        const int p = m_m.nodes[std::size_t(a)].parent;
        QQuaternion R;
        if (p < 0) {
            R = QQuaternion::rotationTo(QVector3D(0, 1, 0), d);
        } else {
            // The parent's global already holds its new pose, so a bend nearer the wrist is
            // carried into this bone before the correction.
            const QQuaternion cur = rotationFromMatrix(m_w.global[p]) * m_w.r[a];
            const QVector3D axis = unitOr(cur.rotatedVector(QVector3D(0, 1, 0)), QVector3D(0, 1, 0));
            const float c = QVector3D::dotProduct(axis, d);
            if (c > 0.999999f) {
                R = cur;
            } else if (c < -0.999999f) {
                // With opposite directions the turning axis is not defined, so one at right angles
                // is chosen. For axis (0, 1, 0) the reference (1, 0, 0) gives a half turn about
                // (0, 0, -1), which sends Y to -Y. The other reference is for an axis close to X,
                // where the cross product would nearly vanish.
                const QVector3D ref = std::fabs(axis.x()) > 0.9f ? QVector3D(0, 0, 1) : QVector3D(1, 0, 0);
                R = QQuaternion::fromAxisAndAngle(QVector3D::crossProduct(axis, ref).normalized(), 180.f) * cur;
            } else {
                R = QQuaternion::rotationTo(axis, d) * cur;
            }
        }
        R.normalize();
        const GlbNode& n = m_m.nodes[std::size_t(a)];
        const QVector3D restScale(n.scale[0], n.scale[1], n.scale[2]);
        const QMatrix4x4 M = trs(from, R, restScale);
        // Tested before anything is written, so a failure leaves the rotation, position and scale
        // of the node as they were.
        if (p >= 0) {
            bool inv = false;
            m_w.global[p].inverted(&inv);
            if (!inv)
                return;
        }
        setFromGlobal(a, M, R, from);
        m_w.s[a] = restScale;
        updateNodeGlobal(a);
    }

    // Finds the wrist rotation by comparing two palm frames, one from the stored rest axes and one
    // from the joints. The rotation between them is applied on top of the rest orientation, so it
    // does not matter how the model's wrist axes were laid out.
    void poseWrist(const QVector3D* J)
    {
        const int a = m_m.handJointNodes[0];
        if (a < 0 || a >= m_w.count)
            return;
        const GlbNode& n = m_m.nodes[std::size_t(a)];
        const int p = n.parent;
        const QQuaternion qParent = p >= 0 ? rotationFromMatrix(m_w.global[p]) : QQuaternion();
        const QQuaternion qRest = qParent * n.rotation;
        const QVector3D fwd(m_m.palmForward[0], m_m.palmForward[1], m_m.palmForward[2]);
        const QVector3D acr(m_m.palmAcross[0], m_m.palmAcross[1], m_m.palmAcross[2]);
        const QVector3D Yr = unitOr(qRest.rotatedVector(fwd), QVector3D(0, 1, 0));
        QVector3D Xr = qRest.rotatedVector(acr);
        // Taking out the part along Yr makes the two axes perpendicular; the cross products then
        // complete a right-handed frame.
        Xr = unitOr(Xr - Yr * QVector3D::dotProduct(Xr, Yr), QVector3D(1, 0, 0));
        const QVector3D Zr = QVector3D::crossProduct(Xr, Yr).normalized();
        Xr = QVector3D::crossProduct(Yr, Zr).normalized();
        const QVector3D y = unitOr(J[9] - J[0], Yr);
        QVector3D x = J[5] - J[17];
        // If joints 5 and 17 differ by (1, 0.5, 0) and y is (0, 1, 0), x becomes (1, 0, 0). When
        // the joints coincide or fall in line, the rest axis is used, so no NaN arises from a zero
        // length.
        x = unitOr(x - y * QVector3D::dotProduct(x, y), Xr);
        const QVector3D z = unitOr(QVector3D::crossProduct(x, y), Zr);
        x = QVector3D::crossProduct(y, z).normalized();
        QMatrix4x4 U, V;
        U.setColumn(0, QVector4D(Xr, 0));
        U.setColumn(1, QVector4D(Yr, 0));
        U.setColumn(2, QVector4D(Zr, 0));
        V.setColumn(0, QVector4D(x, 0));
        V.setColumn(1, QVector4D(y, 0));
        V.setColumn(2, QVector4D(z, 0));
        bool inv = false;
        const QMatrix4x4 Ui = U.inverted(&inv);
        // V times the inverse of U carries each rest axis to its posed one.
        QQuaternion rot = inv ? rotationFromMatrix(V * Ui) * qRest : qRest;
        rot.normalize();
        const QVector3D restScale(n.scale[0], n.scale[1], n.scale[2]);
        const QMatrix4x4 M = trs(J[0], rot, restScale);
        if (p >= 0) {
            m_w.global[p].inverted(&inv);
            if (!inv)
                return;
        }
        setFromGlobal(a, M, rot, J[0]);
        updateNodeGlobal(a);
    }

private:
    const SkinnedGlbModel& m_m;
    WorkingPose& m_w;
};

} // namespace

void fillSkinPalette(QMatrix4x4* palette, const QMatrix4x4& m)
{
    if (!palette)
        return;
    for (int i = 0; i < kSkinPaletteSize; ++i)
        palette[i] = m;
}

// Takes the rotation out of a matrix that may also hold scale. A mirrored matrix is not a
// rotation, so the third axis is flipped before the conversion: a pure scale of (1, 1, -1) gives
// the identity. Columns of almost no length are left as they are.
QQuaternion rotationFromMatrix(const QMatrix4x4& m)
{
    QVector3D c[3];
    for (int k = 0; k < 3; ++k) {
        c[k] = m.column(k).toVector3D();
        if (c[k].length() > 1e-8f)
            c[k].normalize();
    }
    if (QVector3D::dotProduct(QVector3D::crossProduct(c[0], c[1]), c[2]) < 0)
        c[2] = -c[2];
    QMatrix3x3 r;
    for (int row = 0; row < 3; ++row)
        for (int k = 0; k < 3; ++k)
            r(row, k) = c[k][row];
    return QQuaternion::fromRotationMatrix(r).normalized();
}

// Every palette entry starts as the identity, so an unusable model still leaves defined matrices,
// as do slots beyond the model's own or with a bad node index.
void solveHandSkinPalette(const SkinnedGlbModel& model, const QVector3D J[kHandJointCount], QMatrix4x4* palette)
{
    if (!palette)
        return;
    fillSkinPalette(palette, QMatrix4x4());
    const int count = int(model.nodes.size());
    if (!model.ok || count == 0 || count > kHandModelMaxNodes)
        return;
    WorkingPose w;
    w.count = count;
    for (int i = 0; i < count; ++i) {
        const GlbNode& n = model.nodes[std::size_t(i)];
        w.t[i] = QVector3D(n.translation[0], n.translation[1], n.translation[2]);
        w.r[i] = n.rotation;
        w.s[i] = QVector3D(n.scale[0], n.scale[1], n.scale[2]);
        w.lengthScale[i] = 1.f;
    }
    // The rest globals must exist before posing starts, because the wrist and finger steps read
    // those of their parents.
    for (int i : model.order) {
        const QMatrix4x4 local = trs(w.t[i], w.r[i], w.s[i]);
        const int p = model.nodes[std::size_t(i)].parent;
        w.global[i] = p >= 0 ? w.global[p] * local : local;
    }
    Solver s(model, w);
    s.poseWrist(J);
    for (const auto& r : kFingerChains) {
        s.aimHandBone(r[1], J[r[1]], J[r[2]]);
        s.aimHandBone(r[2], J[r[2]], J[r[3]]);
        s.aimHandBone(r[3], J[r[3]], J[r[4]]);
        // The last joint has nothing to aim at, so it continues in the direction of the segment
        // before it, or along Y if that segment has no length.
        const QVector3D d = unitOr(J[r[4]] - J[r[3]], QVector3D(0, 0.01f, 0));
        s.aimHandBone(r[4], J[r[4]], J[r[4]] + d);
    }
    for (const auto& r : kFingerChains) {
        for (int k = 1; k <= 3; ++k) {
            const int h = r[k], nx = r[k + 1];
            const int node = model.handJointNodes[h];
            if (model.restBoneLengths[h] < 1e-6f || node < 0)
                continue;
            const float current = (J[h] - J[nx]).length();
            // On the last segment 0.003 is added when lengths came from the mesh, whose tip
            // reaches past the joint. With a reach of 0.043 and a current length of 0.05, the
            // factor is 0.053 / 0.043, about 1.23.
            if (node < kHandModelMaxNodes && model.stretchLengths[h] > 1e-6f)
                w.lengthScale[node] = (k == 3 && model.lengthsFromMesh ? current + 0.003f : current)
                                      / model.stretchLengths[h];
            for (int c = 0; c < count; ++c) {
                if (model.nodes[std::size_t(c)].parent != node)
                    continue;
                bool isJoint = false;
                for (int j = 0; j < kHandJointCount; ++j)
                    isJoint = isJoint || model.handJointNodes[j] == c;
                // Child nodes that are not hand joints carry the stretch in their own Y scale. A
                // bone with rest length 0.04 and current length 0.05 multiplies it by 1.25. Child
                // joints are skipped, since they were already put at their tracked positions.
                if (!isJoint) {
                    const GlbNode& cn = model.nodes[std::size_t(c)];
                    w.s[c] = QVector3D(cn.scale[0], cn.scale[1] * current / model.restBoneLengths[h], cn.scale[2]);
                }
            }
        }
    }
    // Aiming refreshed only the joints it touched, and the child scales have changed since, so
    // every global is computed again.
    for (int i : model.order) {
        const QMatrix4x4 local = trs(w.t[i], w.r[i], w.s[i]);
        const int p = model.nodes[std::size_t(i)].parent;
        w.global[i] = p >= 0 ? w.global[p] * local : local;
    }
    // Palette: the posed globals, shifted so that the wrist lands on joint 0.
    QMatrix4x4 O;
    const int wn = model.handJointNodes[0];
    // Moves the whole hand, so the wrist meets joint 0 even if poseWrist gave up early.
    if (wn >= 0)
        O.translate(J[0] - w.global[wn].column(3).toVector3D());
    const int slotCount = std::min<int>(int(model.skinJoints.size()), kSkinPaletteSize);
    for (int i = 0; i < slotCount; ++i) {
        const int k = model.skinJoints[std::size_t(i)];
        if (k < 0 || k >= count)
            continue;
        QMatrix4x4 G = O * w.global[k];
        // Stretches along the bone's own Y, before the global pose and after the inverse bind. G
        // is a local copy, so the next joint is not pushed outward a second time.
        if (std::fabs(w.lengthScale[k] - 1.f) > 1e-6f)
            G.scale(1.f, w.lengthScale[k], 1.f);
        palette[i] = i < int(model.inverseBindMatrices.size()) ? G * model.inverseBindMatrices[std::size_t(i)] : G;
    }
}

// Builds a right-handed unit frame with y from wrist to middle and x from pinky towards index. It
// returns false and leaves the outputs untouched when the points coincide or lie in one line,
// where no palm plane exists.
bool palmFrame(const QVector3D& wrist, const QVector3D& index, const QVector3D& middle, const QVector3D& pinky,
               QVector3D* x, QVector3D* y, QVector3D* z)
{
    const QVector3D a = middle - wrist;
    if (a.lengthSquared() < 1e-12f)
        return false;
    const QVector3D Y = a.normalized();
    QVector3D X = index - pinky;
    X -= Y * QVector3D::dotProduct(X, Y);
    if (X.lengthSquared() < 1e-12f)
        return false;
    X.normalize();
    const QVector3D Zc = QVector3D::crossProduct(X, Y);
    if (Zc.lengthSquared() < 1e-12f)
        return false;
    const QVector3D Z = Zc.normalized();
    const QVector3D Xc = QVector3D::crossProduct(Y, Z);
    if (Xc.lengthSquared() < 1e-12f)
        return false;
    *x = Xc.normalized();
    *y = Y;
    *z = Z;
    return true;
}

// Writes only the vertices that have a finger number, so the caller must fill *out beforehand, at
// the size of prim.positions, for the others to be right. Every failure returns before the first
// write, so false means *out is unchanged.
bool deformHandMeshFromJoints(const SkinnedGlbModel& model, const QVector3D J[kHandJointCount],
                              const SkinnedPrimitive& prim, std::vector<float>* out)
{
    const std::size_t vc = prim.positions.size() / 3;
    if (!out || out->size() != prim.positions.size() || !model.palmReady || prim.fingerOfVertex.size() != vc)
        return false;
    auto vec = [](const float p[3]) { return QVector3D(p[0], p[1], p[2]); };
    const QVector3D W = vec(model.restWrist);
    QVector3D xr, yr, zr, xt, yt, zt;
    if (!palmFrame(W, vec(model.restFingerBases[1]), vec(model.restFingerBases[2]), vec(model.restFingerBases[4]),
                   &xr, &yr, &zr)
        || !palmFrame(J[0], J[5], J[9], J[17], &xt, &yt, &zt))
        return false;
    QVector3D target[5];
    for (int f = 0; f < 5; ++f) {
        const QVector3D d = J[kFingerBases[f]] - J[0];
        const float lx = QVector3D::dotProduct(d, xt), ly = QVector3D::dotProduct(d, yt),
                    lz = QVector3D::dotProduct(d, zt);
        if (!std::isfinite(lx) || !std::isfinite(ly) || !std::isfinite(lz))
            return false;
        // The base's offset is measured in the posed palm frame and rebuilt in the rest frame. A
        // base 0.09 along the posed y lands 0.09 along the rest y from the wrist. This keeps the
        // change of palm shape and leaves the hand's overall rotation and position to the
        // skinning.
        target[f] = W + xr * lx + yr * ly + zr * lz;
    }
    for (std::size_t v = 0; v < vc; ++v) {
        const int f = prim.fingerOfVertex[v];
        if (f < 0 || f > 4)
            continue;
        const QVector3D p = vec(&prim.positions[3 * v]);
        const QVector3D A = vec(model.restFingerBases[f]);
        const float L = (A - W).length(), K = (target[f] - W).length();
        QVector3D o = p;
        // If either segment has almost no length there is no direction to work with, and the
        // vertex is copied unchanged.
        if (L >= 1e-6f && K >= 1e-6f) {
            const QVector3D ur = (A - W) / L, ut = (target[f] - W) / K;
            const QVector3D rel = p - W;
            const float along = QVector3D::dotProduct(rel, ur);
            const QVector3D side = rel - ur * along;
            // Only the part along the finger line is scaled: with L = 0.08 and K = 0.1, a vertex
            // 0.04 along moves to 0.05. The sideways part is turned but not scaled, so the palm
            // keeps its thickness as it lengthens.
            o = W + ut * (along * K / L) + QQuaternion::rotationTo(ur, ut).rotatedVector(side);
        }
        (*out)[3 * v] = o.x();
        (*out)[3 * v + 1] = o.y();
        (*out)[3 * v + 2] = o.z();
    }
    return true;
}

} // namespace orv
