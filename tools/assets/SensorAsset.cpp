#include "SensorAsset.h"

#include "GltfBuilder.h"

namespace orv::assets {

namespace {

std::vector<Influence> none(float) { return {{0, 1.f}}; }

} // namespace

bool SensorAsset::write(const std::string& path, SensorShape shape, std::string* error)
{
    GltfBuilder b;
    auto& model = b.model();
    tinygltf::Mesh gm;
    const Vec3 x{1.f, 0.f, 0.f};
    if (shape == SensorShape::HandModule) {
        // A flat rounded case with a lighter lid and a strap lug at each end.
        MeshBuilder body, lid, lugs;
        body.addCapsule({0.f, -0.022f, 0.f}, {0.f, 0.022f, 0.f}, 0.018f, 0.018f, x, 1.f, 0.42f, 24, 4, none);
        lid.addCapsule({0.f, -0.016f, 0.0058f}, {0.f, 0.016f, 0.0058f}, 0.012f, 0.012f, x, 1.f, 0.22f, 20, 3, none);
        lugs.addCapsule({-0.016f, -0.03f, 0.f}, {0.016f, -0.03f, 0.f}, 0.004f, 0.004f, {0.f, 1.f, 0.f}, 1.f, 1.f, 10, 2, none);
        lugs.addCapsule({-0.016f, 0.03f, 0.f}, {0.016f, 0.03f, 0.f}, 0.004f, 0.004f, {0.f, 1.f, 0.f}, 1.f, 1.f, 10, 2, none);
        // The view places the module with a fixed offset; centred here, it
        // lands on the sensor frame's origin.
        const Vec3 shift = sub(Vec3{0.f, 0.0163f, 0.02f}, Vec3{0.f, 0.f, 0.f});
        for (MeshBuilder* m : {&body, &lid, &lugs})
            for (auto& v : m->vertices)
                v.pos = add(v.pos, shift);
        const float dark[3] = {0.16f, 0.17f, 0.19f}, light[3] = {0.42f, 0.45f, 0.50f}, grey[3] = {0.28f, 0.29f, 0.31f};
        gm.primitives.push_back(b.makePrimitive(body, b.addMaterial("case", dark, 0.2f, 0.5f), false, true));
        gm.primitives.push_back(b.makePrimitive(lid, b.addMaterial("lid", light, 0.3f, 0.4f), false, true));
        gm.primitives.push_back(b.makePrimitive(lugs, b.addMaterial("lug", grey, 0.6f, 0.3f), false, true));
        gm.name = "hand_module";
    } else {
        // A fingertip thimble: shell along +x with the coil bump on top.
        MeshBuilder shell, coil;
        shell.addCapsule({0.f, 0.f, 0.f}, {0.026f, 0.f, 0.f}, 0.0095f, 0.0085f, {0.f, 1.f, 0.f}, 1.f, 0.72f, 20, 5, none);
        coil.addCapsule({0.008f, 0.f, 0.0062f}, {0.020f, 0.f, 0.0062f}, 0.0045f, 0.0045f, {0.f, 1.f, 0.f}, 1.f, 0.6f, 14, 3, none);
        // The view turns and shifts each shell by a fixed offset; centred at
        // its opposite, the shell sits on the coil point.
        const Vec3 shift = sub(Vec3{-0.04419f, -0.00692f, 0.021f}, Vec3{0.013f, 0.f, 0.001f});
        for (MeshBuilder* m : {&shell, &coil})
            for (auto& v : m->vertices)
                v.pos = add(v.pos, shift);
        const bool red = shape == SensorShape::FingerRed;
        const float shellRgb[3] = {red ? 0.78f : 0.20f, red ? 0.07f : 0.21f, red ? 0.05f : 0.23f};
        const float coilRgb[3] = {red ? 0.92f : 0.45f, red ? 0.16f : 0.47f, red ? 0.12f : 0.52f};
        gm.primitives.push_back(b.makePrimitive(shell, b.addMaterial("shell", shellRgb, 0.1f, 0.5f), false, true));
        gm.primitives.push_back(b.makePrimitive(coil, b.addMaterial("coil", coilRgb, 0.3f, 0.4f), false, true));
        gm.name = red ? "finger_red" : "finger";
    }
    model.meshes.push_back(gm);
    tinygltf::Node node;
    node.name = gm.name;
    node.mesh = 0;
    model.nodes.push_back(node);
    tinygltf::Scene scene;
    scene.nodes = {0};
    model.scenes.push_back(scene);
    model.defaultScene = 0;
    return b.writeGltf(path, error);
}

} // namespace orv::assets
