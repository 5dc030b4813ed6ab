// A node hierarchy with translation/rotation/scale, its global matrices and
// the inverse bind matrices of a skin over it. Used by orvelle-assets only; one thread.
#pragma once

#include "GltfBuilder.h"

#include <array>
#include <string>
#include <vector>

namespace orv::assets {

using Quat = std::array<double, 4>;   // w, x, y, z

struct TreeNode {
    std::string name;
    int parent = -1;
    Vec3 t{0.f, 0.f, 0.f};
    Quat r{1.0, 0.0, 0.0, 0.0};
};

class NodeTree {
public:
    // Nodes are added parent first; returns the index.
    int add(const std::string& name, int parent, const Vec3& t, const Quat& r);
    // A node placed at a global position and rotation (both in the tree's
    // space); its local values are computed from the parent's global.
    int addGlobal(const std::string& name, int parent, const Vec3& globalPos, const Quat& globalRot);

    const std::vector<TreeNode>& nodes() const { return m_nodes; }
    Vec3 globalPosition(int i) const;
    Quat globalRotation(int i) const;
    Mat4 inverseGlobal(int i) const;

    // Appends the nodes to the glTF model after `firstIndex` nodes already there.
    void appendTo(tinygltf::Model& model, int firstIndex) const;

private:
    std::vector<TreeNode> m_nodes;
};

// Float-vector forms over the maths library's quaternion helpers.
Quat quatMul(const Quat& a, const Quat& b);
Quat quatConj(const Quat& q);
Vec3 quatRotate(const Quat& q, const Vec3& v);
// Shortest turn taking unit vector a onto unit vector b.
Quat quatBetween(const Vec3& a, const Vec3& b);

} // namespace orv::assets
