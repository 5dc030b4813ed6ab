/*
 * Generates a skinned hand from a rest pose and writes it as one binary glTF. The pose gives 21
 * joint positions and rotations, around which simple capsules and spheres are placed with their
 * bone weights. The geometry is built as a right hand; for a left hand the mesh and the pose are
 * mirrored together before the skeleton is derived from the pose. One joint numbering runs through
 * everything: 0 is the root, and joint k of finger f is 1 + 4 * f + k, with the thumb as finger 0
 * and k = 3 as the tip. Vertex weights, bone names, skin joints and inverse bind matrices must all
 * keep that order.
 */
#include "HandAsset.h"

#include "HandModel.h"
#include "NodeTree.h"
#include "SkinTexture.h"

#include <cmath>

namespace orv::assets {

namespace {

// Indexed by joint number: finger 3, joint 0 is 1 + 4 * 3 + 0 = 13, the ring finger's MCP joint.
// Reordering the names would label the wrong bones.
const char* const kBoneNames[21] = {
    "Hand_Root",        "Thumb_Index_MCP_Joint", "Thumb_PIP_Joint",  "Thumb_DIP_Joint",  "Thumb_Tip_Joint",
    "Index_MCP_Joint",  "Index_PIP_Joint",       "Index_DIP_Joint",  "Index_Tip_Joint",  "Middle_MCP_Joint",
    "Middle_PIP_Joint", "Middle_DIP_Joint",      "Middle_Tip_Joint", "Ring_MCP_Joint",   "Ring_PIP_Joint",
    "Ring_DIP_Joint",   "Ring_Tip_Joint",        "Pinky_MCP_Joint",  "Pinky_PIP_Joint",  "Pinky_DIP_Joint",
    "Pinky_Tip_Joint"};

// Joint positions and rotations in the hand's own space, not relative to the parent joint.
struct RestHand {
    Vec3 pos[21];
    Quat rot[21];
};

Vec3 toVec(const double p[3]) { return {float(p[0]), float(p[1]), float(p[2])}; }

RestHand restHand()
{
    // The same hand the simulated glove moves and the IK solves, fingers straight.
    const auto geo = handmodel::defaultGeometry();
    RestHand h;
    h.pos[0] = {0.f, 0.f, 0.f};
    h.rot[0] = {1.0, 0.0, 0.0, 0.0};
    for (int f = 0; f < 5; ++f) {
        const auto chain = handmodel::forwardFinger(geo.finger[f], handmodel::FingerAngles{});
        for (int k = 0; k < 4; ++k) {
            h.pos[1 + 4 * f + k] = toVec(chain.joint[k].p);
            h.rot[1 + 4 * f + k] = {chain.joint[k].q[0], chain.joint[k].q[1], chain.joint[k].q[2],
                                    chain.joint[k].q[3]};
        }
    }
    return h;
}

// Skin weights along a segment of bone j: blended half and half with the
// parent bone at the start and with the child bone at the end.
struct SegmentWeights {
    // A negative parent or child turns off the blend at that end.
    int parent, bone, child;
    std::vector<Influence> operator()(float t) const
    {
        if (t < 0.25f && parent >= 0) {
            // The neighbour's share falls from 0.5 at t = 0 to 0 at t = 0.25; t = 0.125 gives 0.25
            // to the parent and 0.75 to the bone. The next segment starts with the same half and
            // half split that this one ends with, so both follow a bending joint alike and stay
            // together.
            const float a = 0.5f * (1.f - t / 0.25f);
            return {{bone, 1.f - a}, {parent, a}};
        }
        if (t > 0.75f && child >= 0) {
            const float a = 0.5f * (t - 0.75f) / 0.25f;
            return {{bone, 1.f - a}, {child, a}};
        }
        return {{bone, 1.f}};
    }
};

void buildFleshHand(MeshBuilder& m, const RestHand& h, bool full)
{
    const Vec3 across{1.f, 0.f, 0.f};
    // Palm: a flattened capsule from the wrist to the knuckles, all on the wrist bone.
    const Vec3 knuckles = mul(add(add(h.pos[5], h.pos[9]), add(h.pos[13], h.pos[17])), 0.25f);
    // Half the distance between the index and pinky knuckles, plus a margin of flesh.
    const float width = std::fabs(h.pos[5][0] - h.pos[17][0]) * 0.5f + (full ? 0.011f : 0.009f);
    const Vec3 palmTop = add(knuckles, Vec3{0.f, -0.012f, 0.f});
    m.addCapsule(Vec3{knuckles[0] * 0.3f, -0.012f, knuckles[2]}, palmTop, width * 0.82f, width, across, 1.f,
                 full ? 0.38f : 0.32f, 24, 6, [](float) { return std::vector<Influence>{{0, 1.f}}; });
    // Thumb web: wrist to the thumb base, blending into the thumb.
    m.addCapsule(Vec3{h.pos[1][0] * 0.4f, 0.01f, h.pos[1][2] * 0.5f}, h.pos[1], 0.013f, 0.011f, across, 1.f, 0.8f,
                 16, 4, SegmentWeights{-1, 0, 1});
    const float baseR[5] = {0.0105f, 0.0092f, 0.0094f, 0.0090f, 0.0082f};
    for (int f = 0; f < 5; ++f) {
        for (int k = 0; k < 3; ++k) {
            const int j = 1 + 4 * f + k;
            const int parent = k == 0 ? 0 : j - 1;
            // The radius shrinks by a tenth of the base per joint. The end of one segment uses the
            // same factor as the start of the next, so the surfaces meet without a step.
            const float r0 = baseR[f] * (1.f - 0.1f * float(k)) * (full ? 1.05f : 1.f);
            const float r1 = baseR[f] * (1.f - 0.1f * float(k + 1)) * (full ? 1.05f : 1.f);
            const Vec3 dir = unit(sub(h.pos[j + 1], h.pos[j]));
            // The last segment stops short of the tip joint by its cap radius.
            const Vec3 end = k == 2 ? sub(h.pos[j + 1], mul(dir, r1 * 0.8f)) : h.pos[j + 1];
            // With the tip segment shortened by 0.8 of its end radius, the round cap reaches 0.2
            // of that radius past the tip joint. For the index finger without the full scale, r1
            // is 0.00644, so the cap ends about 0.0013 beyond it.
            m.addCapsule(h.pos[j], end, r0, r1, across, 1.f, 0.85f, 16, 6, SegmentWeights{parent, j, j + 1});
        }
    }
}

void buildBoneHand(MeshBuilder& m, const RestHand& h)
{
    const Vec3 across{1.f, 0.f, 0.f};
    // Carpals: a cluster of knobs on the wrist bone.
    for (int i = 0; i < 4; ++i) {
        // Centres the four knobs on x = 0: -0.0165, -0.0055, 0.0055 and 0.0165. Their height
        // alternates between 0.004 and 0.008.
        const float x = (float(i) - 1.5f) * 0.011f;
        m.addSphere(Vec3{x, 0.004f + 0.004f * float(i % 2), 0.f}, 0.0065f, {{0, 1.f}}, 12, 8);
    }
    for (int f = 0; f < 5; ++f) {
        const int b = 1 + 4 * f;
        // Metacarpal on the wrist bone, then phalanges with knuckle knobs.
        m.addCapsule(Vec3{h.pos[b][0] * 0.35f, 0.008f, 0.f}, mul(h.pos[b], 0.97f), 0.0042f, 0.0036f, across, 1.f,
                     1.f, 10, 4, [](float) { return std::vector<Influence>{{0, 1.f}}; });
        for (int k = 0; k < 3; ++k) {
            const int j = b + k;
            m.addSphere(h.pos[j], 0.0056f - 0.0005f * float(k), {{j, 1.f}}, 12, 8);
            // No parent or child, so the shaft stays rigid on its own bone; the knob at the joint
            // covers the gap when the finger bends.
            m.addCapsule(h.pos[j], h.pos[j + 1], 0.0036f - 0.0004f * float(k), 0.0032f - 0.0004f * float(k),
                         across, 1.f, 1.f, 10, 5, SegmentWeights{-1, j, -1});
        }
        // The tip knob is weighted to the last phalanx, so it moves rigidly with that shaft.
        m.addSphere(h.pos[b + 3], 0.0038f, {{b + 2, 1.f}}, 10, 6);
    }
}

} // namespace

bool HandAsset::write(const std::string& path, HandLook look, bool isRight, std::string* error)
{
    RestHand h = restHand();
    MeshBuilder mesh;
    if (look == HandLook::Bone)
        buildBoneHand(mesh, h);
    else
        buildFleshHand(mesh, h, look == HandLook::Real);

    const std::string suffix = isRight ? "_R" : "_L";
    if (!isRight) {
        // Mirror through the YZ plane: positions x -> -x, rotations (w, x, -y, -z).
        mesh.mirrorX();
        for (int i = 0; i < 21; ++i) {
            // The pose must be mirrored before the tree is built, since both the local transforms
            // and the inverse bind matrices come from it. Otherwise the left mesh would be bound
            // to a right skeleton.
            h.pos[i][0] = -h.pos[i][0];
            h.rot[i] = {h.rot[i][0], h.rot[i][1], -h.rot[i][2], -h.rot[i][3]};
        }
    }

    NodeTree tree;
    int idx[21];
    idx[0] = tree.addGlobal(std::string(kBoneNames[0]) + suffix, -1, h.pos[0], h.rot[0]);
    for (int f = 0; f < 5; ++f) {
        for (int k = 0; k < 4; ++k) {
            const int j = 1 + 4 * f + k;
            // The first joint of each finger hangs from the root, the others from the joint
            // before. Parents go in first because the local transform is computed from the
            // parent's global one.
            idx[j] = tree.addGlobal(std::string(kBoneNames[j]) + suffix, k == 0 ? idx[0] : idx[j - 1], h.pos[j],
                                    h.rot[j]);
        }
    }

    GltfBuilder b;
    auto& model = b.model();
    int texture = -1;
    float rgb[3] = {0.70f, 0.72f, 0.76f};
    float metallic = 0.55f, roughness = 0.35f;
    if (look == HandLook::Bone) {
        rgb[0] = 0.90f; rgb[1] = 0.86f; rgb[2] = 0.76f;
        metallic = 0.f;
        roughness = 0.7f;
    } else if (look == HandLook::Real) {
        texture = b.addImagePng(skinTexturePng(256), "T_hand_BaseColor");
        // White leaves the texture colours unchanged, as the factor multiplies them.
        rgb[0] = rgb[1] = rgb[2] = 1.f;
        metallic = 0.f;
        roughness = 0.6f;
    }
    const int material = b.addMaterial("M_hand", rgb, metallic, roughness, texture);

    tinygltf::Mesh gm;
    gm.name = "hand" + suffix;
    gm.primitives.push_back(b.makePrimitive(mesh, material, true, false));
    model.meshes.push_back(gm);

    // Node 0 carries the mesh and the skin; the bones follow.
    tinygltf::Node meshNode;
    meshNode.name = "SK_hand" + suffix;
    // Mesh 0 is already in the model, while skin 0 is added further down; the index only has to be
    // valid when the file is written.
    meshNode.mesh = 0;
    meshNode.skin = 0;
    model.nodes.push_back(meshNode);
    // The offset 1 matches the single node already present, so tree node i becomes model node 1 +
    // i. Another node added before this call would shift every bone reference.
    tree.appendTo(model, 1);

    tinygltf::Skin skin;
    skin.name = "hand_skin" + suffix;
    skin.skeleton = 1;
    std::vector<Mat4> ibm;
    for (int j = 0; j < 21; ++j) {
        // A vertex joint number selects an entry of this list, not a node, so joints and matrices
        // are added in joint order. At rest each bone's global transform cancels its inverse bind
        // matrix, and the mesh appears exactly as it was built.
        skin.joints.push_back(1 + idx[j]);
        ibm.push_back(tree.inverseGlobal(idx[j]));
    }
    skin.inverseBindMatrices = b.addMat4Accessor(ibm);
    model.skins.push_back(skin);

    tinygltf::Scene scene;
    scene.name = "hand";
    // The mesh node and the root bone are both scene roots; the other bones are reached through
    // the root.
    scene.nodes = {0, 1};
    model.scenes.push_back(scene);
    model.defaultScene = 0;
    return b.writeGlb(path, error);
}

} // namespace orv::assets
