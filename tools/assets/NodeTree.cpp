/*
 * Keeps a bone hierarchy as local translations and unit rotations, and converts between those and
 * positions in the tree's space. Globals are not stored but recomputed by walking up the parents,
 * so they always reflect the current nodes. Since a parent is added before its children, the walk
 * ends at a root, marked by a negative parent.
 */
#include "NodeTree.h"

#include "QuatMath.h"

#include <algorithm>
#include <cmath>

namespace orv::assets {

Quat quatMul(const Quat& a, const Quat& b) { return math::quatMul(a, b); }
Quat quatConj(const Quat& q) { return math::quatConjugate(q); }

Vec3 quatRotate(const Quat& q, const Vec3& v)
{
    const double in[3] = {v[0], v[1], v[2]};
    double out[3];
    math::rotateVector(q.data(), in, out);
    return {float(out[0]), float(out[1]), float(out[2])};
}

Quat quatBetween(const Vec3& a, const Vec3& b)
{
    const double d = double(dot(a, b));
    // For opposite vectors the cross product vanishes and gives no axis, so use a half turn about
    // an axis perpendicular to a. If a lies along X, the cross product with X is also zero and Z
    // is used instead.
    if (d < -0.999999) {
        Vec3 axis = cross(Vec3{1.f, 0.f, 0.f}, a);
        if (dot(axis, axis) < 1e-6f)
            axis = cross(Vec3{0.f, 0.f, 1.f}, a);
        axis = unit(axis);
        return {0.0, axis[0], axis[1], axis[2]};
    }
    const Vec3 c = cross(a, b);
    // Normalising (1 + a.b, a x b) yields the half-angle quaternion without trigonometry. X onto Y
    // gives (1, 0, 0, 1) / sqrt(2), a quarter turn about Z.
    Quat q{1.0 + d, c[0], c[1], c[2]};
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    for (auto& x : q)
        x /= n;
    return q;
}

int NodeTree::add(const std::string& name, int parent, const Vec3& t, const Quat& r)
{
    m_nodes.push_back({name, parent, t, r});
    return int(m_nodes.size()) - 1;
}

int NodeTree::addGlobal(const std::string& name, int parent, const Vec3& globalPos, const Quat& globalRot)
{
    if (parent < 0)
        return add(name, parent, globalPos, globalRot);
    const Quat pr = globalRotation(parent);
    const Vec3 pp = globalPosition(parent);
    // Undo the parent's rotation on both the offset and the rotation. The conjugate is the inverse
    // only for unit quaternions, so the rotations passed in must have unit length.
    return add(name, parent, quatRotate(quatConj(pr), sub(globalPos, pp)), quatMul(quatConj(pr), globalRot));
}

Vec3 NodeTree::globalPosition(int i) const
{
    const TreeNode& n = m_nodes[std::size_t(i)];
    if (n.parent < 0)
        return n.t;
    // The qualification is needed because the member add would otherwise hide the vector function.
    return assets::add(globalPosition(n.parent), quatRotate(globalRotation(n.parent), n.t));
}

Quat NodeTree::globalRotation(int i) const
{
    const TreeNode& n = m_nodes[std::size_t(i)];
    return n.parent < 0 ? n.r : quatMul(globalRotation(n.parent), n.r);
}

Mat4 NodeTree::inverseGlobal(int i) const
{
    // Rigid transforms only (unit scale): inverse = R^T, -R^T t.
    const Quat qi = quatConj(globalRotation(i));
    const Vec3 t = globalPosition(i);
    // The rotated axes are the columns of the inverse rotation, stored column by column with the
    // translation in elements 12 to 14. An unrotated node at (0, 0.1, 0) gets the translation (0,
    // -0.1, 0).
    const Vec3 cx = quatRotate(qi, {1.f, 0.f, 0.f});
    const Vec3 cy = quatRotate(qi, {0.f, 1.f, 0.f});
    const Vec3 cz = quatRotate(qi, {0.f, 0.f, 1.f});
    const Vec3 ti = mul(quatRotate(qi, t), -1.f);
    return {cx[0], cx[1], cx[2], 0.f, cy[0], cy[1], cy[2], 0.f, cz[0], cz[1], cz[2], 0.f, ti[0], ti[1], ti[2], 1.f};
}

void NodeTree::appendTo(tinygltf::Model& model, int firstIndex) const
{
    for (const auto& n : m_nodes) {
        tinygltf::Node node;
        node.name = n.name;
        node.translation = {n.t[0], n.t[1], n.t[2]};
        // Unit length within double rounding; the validator refuses |c| > 1.
        const double len = std::sqrt(n.r[0] * n.r[0] + n.r[1] * n.r[1] + n.r[2] * n.r[2] + n.r[3] * n.r[3]);
        double r[4];
        for (int k = 0; k < 4; ++k)
            r[k] = std::clamp(n.r[std::size_t(k)] / len, -1.0, 1.0);
        node.rotation = {r[1], r[2], r[3], r[0]};   // glTF stores x, y, z, w
        model.nodes.push_back(node);
    }
    // glTF links parents to children, so the links are added once all nodes exist. firstIndex must
    // equal the node count before the call: with 1, tree node 2 under parent 1 becomes child 3 of
    // model node 2.
    for (std::size_t i = 0; i < m_nodes.size(); ++i) {
        if (m_nodes[i].parent >= 0)
            model.nodes[std::size_t(firstIndex + m_nodes[i].parent)].children.push_back(firstIndex + int(i));
    }
}

} // namespace orv::assets
