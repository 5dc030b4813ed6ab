/*
 * Prepares a loaded skinned model for posing by measuring it in its rest pose. For mode 1 the
 * units are settled first, because the global matrices, and through them the inverse binds and
 * lengths, depend on them. Mode 2 stops after the bone lengths and a palette size test; other
 * models go on to palm axes, stretch lengths and a finger for each palm vertex. The results are
 * stored in the model, where the hand skin solver reads them for each pose.
 */
#include "HandRestData.h"

#include <QVector3D>

#include <cmath>

namespace orv {

namespace {

QVector3D posOf(const QMatrix4x4& m) { return m.column(3).toVector3D(); }

// Gives the direction of v as components along the wrist axes, so it can later be turned with any
// wrist rotation. A vector too short to normalize is passed on almost zero, which the solver
// answers with a fallback axis.
void toWristAxes(const QVector3D& a, const QVector3D& b, const QVector3D& c, QVector3D v, float out[3])
{
    if (v.lengthSquared() > 1e-12f)
        v.normalize();
    out[0] = QVector3D::dotProduct(v, a);
    out[1] = QVector3D::dotProduct(v, b);
    out[2] = QVector3D::dotProduct(v, c);
}

// Dominant influence: the largest of four weights, earlier on ties; -1 for none.
int dominant(const SkinnedPrimitive& p, std::size_t v)
{
    int best = -1;
    float w = 0.f;
    for (int k = 0; k < 4; ++k) {
        const float x = p.weights[4 * v + std::size_t(k)];
        if (x > w) {
            w = x;
            best = k;
        }
    }
    // Joint indices are stored as floats, so half is added before the cut to an integer: 6.9999
    // gives 7 and not 6.
    return best < 0 ? -1 : int(p.joints[4 * v + std::size_t(best)] + 0.5f);
}

bool nearScale(const float s[3], float v)
{
    return std::fabs(s[0] - v) <= 0.001f && std::fabs(s[1] - v) <= 0.001f && std::fabs(s[2] - v) <= 0.001f;
}

} // namespace

// model.order must list a parent before its children, because a child multiplies onto the parent
// matrix already in g.
std::vector<QMatrix4x4> computeGlobalMatrices(const SkinnedGlbModel& model)
{
    std::vector<QMatrix4x4> g(model.nodes.size());
    for (int i : model.order) {
        const GlbNode& n = model.nodes[std::size_t(i)];
        QMatrix4x4 local;
        local.translate(n.translation[0], n.translation[1], n.translation[2]);
        local.rotate(n.rotation);
        local.scale(n.scale[0], n.scale[1], n.scale[2]);
        g[std::size_t(i)] = n.parent < 0 ? local : g[std::size_t(n.parent)] * local;
    }
    return g;
}

// Scales node translations and vertices together so that skeleton and mesh keep fitting. The
// inverse binds are left in the old units, so they have to be rebuilt afterwards, as
// finishHandRestData does.
void rescaleHandModel(SkinnedGlbModel* model)
{
    for (auto& n : model->nodes)
        for (float& t : n.translation)
            t *= 0.01f;
    for (auto& p : model->primitives)
        for (float& x : p.positions)
            x *= 0.01f;
}

int nearestFingerSegment(const float p[3], const float w[3], const float bases[5][3])
{
    const QVector3D P(p[0], p[1], p[2]), W(w[0], w[1], w[2]);
    int best = 0;
    double bestD = 0;
    for (int f = 0; f < 5; ++f) {
        const QVector3D seg = QVector3D(bases[f][0], bases[f][1], bases[f][2]) - W;
        const float len2 = seg.lengthSquared();
        // The clamp keeps the closest point between wrist and base. A segment without length gives
        // t = 0, which measures the distance to the wrist.
        float t = len2 > 1e-12f ? QVector3D::dotProduct(P - W, seg) / len2 : 0.f;
        t = std::clamp(t, 0.f, 1.f);
        double d = double((P - (W + seg * t)).lengthSquared());
        // A NaN in the first distance would make every later comparison false and lock the answer
        // to finger 0. A large finite value lets the other fingers win. On equal distances the
        // lower index stays.
        if (f == 0 && !(d <= 1e30))
            d = 1e30;
        if (f == 0 || d < bestD) {
            best = f;
            bestD = d;
        }
    }
    return best;
}

bool finishHandRestData(SkinnedGlbModel* m)
{
    const int mode = m->mode;
    if (mode == 1) {
        // Removes a 0.01 scale from roots and their direct children. Nodes and vertices may then
        // be a hundred times too large, which the length test below detects.
        for (std::size_t i = 0; i < m->nodes.size(); ++i) {
            const int p = m->nodes[i].parent;
            const bool rootish = p < 0 || m->nodes[std::size_t(p)].parent < 0;
            if (rootish && nearScale(m->nodes[i].scale, 0.01f))
                for (float& s : m->nodes[i].scale)
                    s = 1.f;
        }
        const int w = m->handJointNodes[0], t = m->handJointNodes[12];
        if (w >= 0 && t >= 0) {
            const auto g = computeGlobalMatrices(*m);
            const float d = (posOf(g[std::size_t(w)]) - posOf(g[std::size_t(t)])).length();
            // A distance from joint 0 to joint 12 of 18 is taken as centimetres and becomes 0.18,
            // while 0.18 is left alone. The negated test also catches NaN.
            if (!(d <= 5.f))
                rescaleHandModel(m);
        }
    }
    // Taken after the unit fix, since the earlier matrices are out of date once the nodes change.
    // Everything below measures from this copy.
    const auto g = computeGlobalMatrices(*m);
    const int nodeCount = int(m->nodes.size());
    if (mode == 1) {
        for (std::size_t i = 0; i < m->inverseBindMatrices.size() && i < m->skinJoints.size(); ++i) {
            const int n = m->skinJoints[i];
            if (n < 0 || n >= nodeCount)
                continue;
            bool invertible = false;
            const QMatrix4x4 inv = g[std::size_t(n)].inverted(&invertible);
            // Inverting the rest global makes global times inverse bind the identity, so an
            // unposed mesh stays where it was modelled. A matrix that can't be inverted leaves the
            // loaded inverse bind in place.
            if (invertible)
                m->inverseBindMatrices[i] = inv;
        }
    }
    for (const auto& chain : kFingerChains) {
        for (int k = 1; k <= 3; ++k) {
            const int a = m->handJointNodes[chain[k]], b = m->handJointNodes[chain[k + 1]];
            // Each length is stored under the joint nearer the wrist. The last joint of a chain
            // has no next one and gets no length here.
            if (a >= 0 && b >= 0)
                m->restBoneLengths[chain[k]] = (posOf(g[std::size_t(a)]) - posOf(g[std::size_t(b)])).length();
        }
    }
    // The default, which the mesh measurement further down replaces where it can.
    for (int j = 0; j < kHandJointCount; ++j)
        m->stretchLengths[j] = m->restBoneLengths[j];

    if (mode == 2) {
        if (m->skinJoints.size() > std::size_t(kSkinPaletteSize)) {
            m->error = "body skin_joints exceed palette";
            m->ok = false;
            return false;
        }
        m->ok = true;
        return true;
    }

    const int* hj = m->handJointNodes;
    if (hj[0] >= 0 && hj[9] >= 0 && hj[5] >= 0 && hj[17] >= 0) {
        // The columns are normalized to take the node scale out of the wrist axes. When one of the
        // four joints is absent, the palm vectors keep the values they had.
        const QMatrix4x4& wg = g[std::size_t(hj[0])];
        const QVector3D a = wg.column(0).toVector3D().normalized(), b = wg.column(1).toVector3D().normalized(),
                        c = wg.column(2).toVector3D().normalized();
        toWristAxes(a, b, c, posOf(g[std::size_t(hj[9])]) - posOf(wg), m->palmForward);
        toWristAxes(a, b, c, posOf(g[std::size_t(hj[5])]) - posOf(g[std::size_t(hj[17])]), m->palmAcross);
    }

    // Stretch lengths from how far each bone's own vertices reach along it.
    float extent[kHandJointCount] = {};
    bool childBones[kHandJointCount] = {};
    for (const auto& p : m->primitives) {
        const std::size_t vc = p.positions.size() / 3;
        if (p.joints.size() < 4 * vc || p.weights.size() < 4 * vc)
            continue;
        for (std::size_t v = 0; v < vc; ++v) {
            const int slot = dominant(p, v);
            if (slot < 0 || slot >= int(m->skinJoints.size()) || slot >= int(m->inverseBindMatrices.size()))
                continue;
            const int node = m->skinJoints[std::size_t(slot)];
            if (node < 0 || node >= nodeCount)
                continue;
            int h = -1;
            for (int j = 0; j < kHandJointCount; ++j)
                if (hj[j] == node)
                    h = j;
            // In the bone's own space Y runs along the bone, so the largest y is how far its
            // vertices reach. Vertices on a helper node instead mark the parent joint, because the
            // solver stretches such a child through its own scale.
            if (h >= 0) {
                const QVector3D local = m->inverseBindMatrices[std::size_t(slot)].map(
                    QVector3D(p.positions[3 * v], p.positions[3 * v + 1], p.positions[3 * v + 2]));
                extent[h] = std::max(extent[h], local.y());
            } else {
                const int parent = m->nodes[std::size_t(node)].parent;
                for (int j = 0; j < kHandJointCount; ++j)
                    if (parent >= 0 && hj[j] == parent)
                        childBones[j] = true;
            }
        }
    }
    for (int j = 0; j < kHandJointCount; ++j) {
        // For example, a bone of 0.040 whose vertices reach 0.043 gets 0.043. Joints with a
        // weighted helper child keep the distance between joints.
        if (!childBones[j] && extent[j] > 1e-6f) {
            m->stretchLengths[j] = extent[j];
            m->lengthsFromMesh = true;
        }
    }

    auto store = [&](int joint, float out[3]) {
        const QVector3D p = hj[joint] >= 0 ? posOf(g[std::size_t(hj[joint])]) : QVector3D();
        out[0] = p.x();
        out[1] = p.y();
        out[2] = p.z();
        return hj[joint] >= 0;
    };
    store(0, m->restWrist);
    bool basesOk = true;
    for (int f = 0; f < 5; ++f) {
        // store stands before the && so that each base is written even after an earlier one
        // failed. An absent joint is stored as zero.
        basesOk = store(kFingerBases[f], m->restFingerBases[f]) && basesOk;
        const QVector3D d = QVector3D(m->restFingerBases[f][0], m->restFingerBases[f][1], m->restFingerBases[f][2])
                            - QVector3D(m->restWrist[0], m->restWrist[1], m->restWrist[2]);
        if (d.lengthSquared() <= 1e-8f)
            basesOk = false;
    }
    // The solver's palm deformation refuses to run without this flag: it needs a wrist slot and
    // five bases that lie apart from the wrist.
    m->palmReady = m->handJointSkinSlots[0] >= 0 && basesOk;
    if (m->palmReady) {
        const int wristSlot = m->handJointSkinSlots[0];
        for (auto& p : m->primitives) {
            const std::size_t vc = p.positions.size() / 3;
            // -1 marks a vertex that the palm deformation leaves alone. The list is as long as the
            // vertex count, which deformHandMeshFromJoints checks.
            p.fingerOfVertex.assign(vc, -1);
            if (p.joints.size() < 4 * vc || p.weights.size() < 4 * vc)
                continue;
            for (std::size_t v = 0; v < vc; ++v)
                if (dominant(p, v) == wristSlot)
                    p.fingerOfVertex[v] = nearestFingerSegment(&p.positions[3 * v], m->restWrist, m->restFingerBases);
        }
    }
    m->ok = true;
    return true;
}

} // namespace orv
