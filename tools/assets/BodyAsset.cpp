/*
 * Builds a skinned humanoid from a table of rest bones and writes it as one binary glTF file. The
 * table, in metres, first becomes a node tree in centimetres, and each bone's slot in that tree
 * then serves as its joint number in the vertex weights and in the skin. Bones with a radius get a
 * capsule blended into their neighbours, while the head, visor and shoulder joints are spheres.
 * The mesh node must be node 0 and the bones must follow from node 1, because the skin and the
 * scene refer to them by those numbers.
 */
#include "BodyAsset.h"

#include "NodeTree.h"

#include <map>

namespace orv::assets {

namespace {

// The start of flesh r0 also acts as a switch: at 0 the bone stays a joint but gets no capsule.
// The aim point next has to differ from pos, since the bone's rotation comes from their
// difference, but it need not be where the child starts: Spine2 aims at 1.40 and Neck begins at
// 1.45.
struct RestBone {
    std::string name;
    std::string parent;
    Vec3 pos;          // metres, model axes
    Vec3 next;         // point the bone's -Z axis aims at
    float r0, r1;      // flesh radius at the start and the end (0: no flesh)
    float flat;        // cross-section z scale of the flesh
};

// Parents have to come before their children, because write() looks a parent up in the slots
// filled so far and at() throws for a missing name. The rows add up to 6 for the trunk and head, 2
// * (4 + 20) for the arms and hands and 2 * 4 for the legs, 62 in all.
std::vector<RestBone> restBones()
{
    std::vector<RestBone> b = {
        {"Hips", "", {0.f, 0.95f, 0.f}, {0.f, 1.05f, 0.f}, 0.13f, 0.12f, 0.7f},
        {"Spine", "Hips", {0.f, 1.05f, 0.f}, {0.f, 1.17f, 0.f}, 0.12f, 0.13f, 0.65f},
        {"Spine1", "Spine", {0.f, 1.17f, 0.f}, {0.f, 1.29f, 0.f}, 0.13f, 0.15f, 0.62f},
        {"Spine2", "Spine1", {0.f, 1.29f, 0.f}, {0.f, 1.40f, 0.f}, 0.15f, 0.14f, 0.6f},
        {"Neck", "Spine2", {0.f, 1.45f, 0.f}, {0.f, 1.55f, 0.f}, 0.045f, 0.04f, 1.f},
        {"Head", "Neck", {0.f, 1.55f, 0.f}, {0.f, 1.72f, 0.f}, 0.f, 0.f, 1.f},
    };
    for (int s = 0; s < 2; ++s) {
        // Mirrors the x coordinates: the left side is at +x, the right at -x.
        const float x = s == 0 ? 1.f : -1.f;
        const std::string side = s == 0 ? "Left" : "Right";
        b.push_back({side + "Shoulder", "Spine2", {0.04f * x, 1.41f, 0.f}, {0.16f * x, 1.41f, 0.f}, 0.05f, 0.055f, 0.9f});
        b.push_back({side + "Arm", side + "Shoulder", {0.17f * x, 1.41f, 0.f}, {0.45f * x, 1.41f, 0.f}, 0.05f, 0.04f, 1.f});
        b.push_back({side + "ForeArm", side + "Arm", {0.45f * x, 1.41f, 0.f}, {0.70f * x, 1.41f, 0.f}, 0.04f, 0.03f, 1.f});
        b.push_back({side + "Hand", side + "ForeArm", {0.70f * x, 1.41f, 0.f}, {0.79f * x, 1.41f, 0.f}, 0.035f, 0.04f, 0.35f});
        // Palm down: index towards the front (+z), little finger to the back.
        const float fz[5] = {0.035f, 0.026f, 0.006f, -0.013f, -0.030f};
        const float fx[5] = {0.725f, 0.79f, 0.795f, 0.79f, 0.78f};
        const float len[5][3] = {{0.035f, 0.030f, 0.026f}, {0.042f, 0.026f, 0.022f}, {0.046f, 0.029f, 0.023f},
                                 {0.043f, 0.027f, 0.022f}, {0.034f, 0.021f, 0.019f}};
        const char* fingers[5] = {"Thumb", "Index", "Middle", "Ring", "Pinky"};
        for (int f = 0; f < 5; ++f) {
            // The thumb points forward and out; the fingers straight out.
            const Vec3 dir = f == 0 ? unit(Vec3{0.7f * x, -0.1f, 0.7f}) : Vec3{x, 0.f, 0.f};
            Vec3 p{fx[f] * x, 1.405f, fz[f]};
            std::string parent = side + "Hand";
            for (int k = 0; k < 4; ++k) {
                // The fourth bone of a finger is only an end joint without flesh. It reuses the
                // third length so that it still has a direction to aim along.
                const float l = k < 3 ? len[f][k] : len[f][2];
                const Vec3 q = add(p, mul(dir, l));
                const std::string name = side + "Hand" + fingers[f] + std::to_string(k + 1);
                // The radius falls by 1.2 mm per bone, and each bone ends with the radius the next
                // fleshed one starts with: 9.0 to 7.8, 7.8 to 6.6, then 6.6 to 5.4 mm.
                const float r = 0.009f - 0.0012f * float(k);
                b.push_back({name, parent, p, q, k < 3 ? r : 0.f, r - 0.0012f, 0.85f});
                // The next bone hangs on this one and starts at its end. The left index finger
                // runs through x = 0.79, 0.832, 0.858 and 0.880.
                parent = name;
                p = q;
            }
        }
    }
    for (int s = 0; s < 2; ++s) {
        const float x = s == 0 ? 1.f : -1.f;
        const std::string side = s == 0 ? "Left" : "Right";
        b.push_back({side + "UpLeg", "Hips", {0.09f * x, 0.92f, 0.f}, {0.09f * x, 0.50f, 0.f}, 0.075f, 0.055f, 1.f});
        b.push_back({side + "Leg", side + "UpLeg", {0.09f * x, 0.50f, 0.f}, {0.09f * x, 0.08f, 0.f}, 0.052f, 0.04f, 1.f});
        b.push_back({side + "Foot", side + "Leg", {0.09f * x, 0.08f, 0.f}, {0.09f * x, 0.02f, 0.13f}, 0.04f, 0.038f, 0.6f});
        b.push_back({side + "ToeBase", side + "Foot", {0.09f * x, 0.02f, 0.13f}, {0.09f * x, 0.02f, 0.20f}, 0.036f, 0.03f, 0.5f});
    }
    return b;
}

// Skin weights at t along a capsule, 0 at the bone's start and 1 at its end; they sum to 1. At t =
// 0 bone and parent have 0.5 each, at 0.1 they have 0.75 and 0.25, and from 0.2 to 0.8 the bone
// has it all; the far end mirrors this with the child. Where two capsules of a limb meet, both
// thus share the same two bones equally and bend together. An index of -1 means no neighbour and
// no blend.
struct BoneWeights {
    int parent, bone, child;
    std::vector<Influence> operator()(float t) const
    {
        if (t < 0.2f && parent >= 0)
            return {{bone, 0.5f + 2.5f * t}, {parent, 0.5f - 2.5f * t}};
        if (t > 0.8f && child >= 0)
            return {{bone, 1.f - 2.5f * (t - 0.8f)}, {child, 2.5f * (t - 0.8f)}};
        return {{bone, 1.f}};
    }
};

} // namespace

bool BodyAsset::write(const std::string& path, std::string* error)
{
    const auto bones = restBones();
    const float cm = 100.f;
    std::map<std::string, int> slot;
    NodeTree tree;
    for (const auto& rb : bones) {
        const int parent = rb.parent.empty() ? -1 : slot.at(rb.parent);
        // Turns -Z onto the direction from pos to next, which gives each bone its axis along the
        // limb.
        const Quat rot = quatBetween(Vec3{0.f, 0.f, -1.f}, unit(sub(rb.next, rb.pos)));
        // The prefix goes into the node name only; the slots are looked up by the plain names of
        // the table.
        slot[rb.name] = tree.addGlobal("mixamorig:" + rb.name, parent, mul(rb.pos, cm), rot);
    }
    // First child along the limb, for the blend at the far end.
    std::map<std::string, int> limbChild;
    for (const auto& rb : bones) {
        // Only the first child in table order is kept, so the Hips blend into the Spine and not
        // into a leg.
        if (!rb.parent.empty() && !limbChild.count(rb.parent))
            limbChild[rb.parent] = slot.at(rb.name);
    }
    // Spine2 also carries both shoulders; this fixes the Neck as its far end whatever the row
    // order.
    limbChild["Spine2"] = slot.at("Neck");

    MeshBuilder mesh;
    for (const auto& rb : bones) {
        const int s = slot.at(rb.name);
        const int parent = rb.parent.empty() ? -1 : slot.at(rb.parent);
        const int child = limbChild.count(rb.name) ? limbChild.at(rb.name) : -1;
        if (rb.r0 <= 0.f)
            continue;
        // The name test matches the palm and the finger bones alike, as in LeftHandIndex1, but not
        // ForeArm.
        const Vec3 side = (rb.name.find("Hand") != std::string::npos) ? Vec3{0.f, 0.f, 1.f} : Vec3{1.f, 0.f, 0.f};
        mesh.addCapsule(mul(rb.pos, cm), mul(rb.next, cm), rb.r0 * cm, rb.r1 * cm, side, 1.f, rb.flat, 20, 6,
                        BoneWeights{parent, s, child});
    }
    // The Head row has no radius, so this sphere is its flesh. With a single weight of 1 it
    // follows the head rigidly.
    mesh.addSphere(Vec3{0.f, 1.64f * cm, 0.01f * cm}, 0.105f * cm, {{slot.at("Head"), 1.f}}, 24, 16);
    for (int s = 0; s < 2; ++s) {
        const float x = s == 0 ? 1.f : -1.f;
        // Visor on the robot's face, on the head bone.
        mesh.addSphere(Vec3{0.f, 1.65f * cm, 0.075f * cm}, 0.045f * cm, {{slot.at("Head"), 1.f}}, 16, 10);
        // Covers the 1 cm gap between the end of the shoulder bone at 0.16 and the start of the
        // arm at 0.17. The split of 0.6 and 0.4 lets it move partly with each, and its radius
        // exceeds that of both capsules there.
        mesh.addSphere(Vec3{0.17f * x * cm, 1.41f * cm, 0.f}, 0.058f * cm,
                       {{slot.at(s == 0 ? "LeftArm" : "RightArm"), 0.6f},
                        {slot.at(s == 0 ? "LeftShoulder" : "RightShoulder"), 0.4f}},
                       16, 10);
    }

    GltfBuilder b;
    auto& model = b.model();
    const float rgb[3] = {0.56f, 0.61f, 0.68f};
    const int material = b.addMaterial("M_robot", rgb, 0.35f, 0.45f);
    tinygltf::Mesh gm;
    gm.name = "robot";
    gm.primitives.push_back(b.makePrimitive(mesh, material, true, false));
    model.meshes.push_back(gm);

    tinygltf::Node meshNode;
    meshNode.name = "SK_robot";
    meshNode.mesh = 0;
    // Refers to the skin by index before it is added; it has to be the first skin in the model.
    meshNode.skin = 0;
    model.nodes.push_back(meshNode);
    // The 1 is the node number of the first bone, right after the mesh node pushed above.
    tree.appendTo(model, 1);

    tinygltf::Skin skin;
    skin.name = "robot_skin";
    skin.skeleton = 1;
    std::vector<Mat4> ibm;
    for (std::size_t i = 0; i < tree.nodes().size(); ++i) {
        // Joint i is node 1 + i, so the slot numbers used as weights above point at the right
        // bones. The inverse matrices have to be in this same order.
        skin.joints.push_back(1 + int(i));
        ibm.push_back(tree.inverseGlobal(int(i)));
    }
    skin.inverseBindMatrices = b.addMat4Accessor(ibm);
    model.skins.push_back(skin);

    tinygltf::Scene scene;
    scene.name = "robot";
    // Node 0 is the mesh and node 1 the Hips, the one bone without a parent; the other bones are
    // reached as its descendants.
    scene.nodes = {0, 1};
    model.scenes.push_back(scene);
    model.defaultScene = 0;
    return b.writeGlb(path, error);
}

} // namespace orv::assets
