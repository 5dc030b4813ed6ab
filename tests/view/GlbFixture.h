// Small skinned .glb fixtures for the loader tests, written with tinygltf's
// writer and optionally patched in their JSON chunk (to carry values the
// writer cannot express, such as a negative byte offset).
#pragma once

#include <nlohmann/json.hpp>
#include <tiny_gltf.h>

#include <QString>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

namespace orv::fixture {

// Builds a small skinned hand in memory and writes it as a binary glTF file. A GlbSpec picks the
// variant; writeGlb lays out nodes, vertex data, an optional skin and the scene, while addAccessor
// and addView append each array to one shared buffer. The result is serialised to a string first,
// so the optional patch can edit the JSON text before anything reaches the disk. The steps rely on
// one numbering: node 0 holds the mesh and hand bone j is node j + 1, which makes the wrist node
// 1.
struct GlbSpec {
    // Must stay within 1 to 21: writeGlb indexes kBones with it, and the scene names node 1 as a
    // root.
    int handBones = 21;          // bones of the hand table, "_R" suffixed
    int extraNodes = 0;          // plain nodes added under the wrist
    // Counts from the first extra node on; a value above extraNodes adds no more joints than there
    // are extras.
    int extraSkinJoints = 0;     // of those, how many join the skin
    // Zero or more is taken literally, even when it disagrees with the joint count. It has no
    // effect without a skin or without inverse binds.
    int matrices = -1;           // inverse bind matrices written; -1: one per joint
    bool skin = true;
    bool inverseBinds = true;
    // With a type other than float, the matrices are written as zeroed 16-bit values labelled with
    // this type.
    int ibmComponentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    float unit = 1.f;            // 100 writes the hand in centimetres
    float rootScale = 1.f;       // scale of the root node
    std::string namePrefix;      // e.g. "pasted__"
    std::string nameSuffix = "_R";
    std::uint32_t lastIndex = 0; // non-zero: replaces the last index
    // Gets the parsed JSON chunk and edits it in place; the chunk and file lengths are recomputed
    // afterwards, and the binary chunk is left as written.
    std::function<void(nlohmann::json&)> patch;
};

// The order is the joint numbering of restJoint: the wrist, then five chains of four joints from
// base to tip.
inline const char* const kBones[21] = {
    "Hand_Root",        "Thumb_Index_MCP_Joint", "Thumb_PIP_Joint",  "Thumb_DIP_Joint",  "Thumb_Tip_Joint",
    "Index_MCP_Joint",  "Index_PIP_Joint",       "Index_DIP_Joint",  "Index_Tip_Joint",  "Middle_MCP_Joint",
    "Middle_PIP_Joint", "Middle_DIP_Joint",      "Middle_Tip_Joint", "Ring_MCP_Joint",   "Ring_PIP_Joint",
    "Ring_DIP_Joint",   "Ring_Tip_Joint",        "Pinky_MCP_Joint",  "Pinky_PIP_Joint",  "Pinky_DIP_Joint",
    "Pinky_Tip_Joint"};

// Rest position of hand joint j: wrist at the origin, fingers along +Y,
// 9 cm to the middle knuckle and 3 cm bones (metres).
inline void restJoint(int j, float out[3])
{
    if (j == 0) {
        out[0] = out[1] = out[2] = 0.f;
        return;
    }
    // f is the finger (0 to 4) and k the place along it (0 to 3). Joint 7 gives f = 1, k = 2, so x
    // = -0.02 and y = 0.15.
    const int f = (j - 1) / 4, k = (j - 1) % 4;
    out[0] = 0.02f * float(f - 2);
    out[1] = 0.09f + 0.03f * float(k);
    out[2] = 0.f;
}

inline int addView(tinygltf::Model& m, const void* data, std::size_t bytes)
{
    auto& buf = m.buffers[0].data;
    // Pads before the offset is taken, because glTF wants accessor data aligned to its component
    // size; a 10-byte buffer grows to 12 and the new view starts there.
    while (buf.size() % 4)
        buf.push_back(0);
    tinygltf::BufferView v;
    v.buffer = 0;
    v.byteOffset = buf.size();
    v.byteLength = bytes;
    const auto* p = static_cast<const unsigned char*>(data);
    buf.insert(buf.end(), p, p + bytes);
    m.bufferViews.push_back(v);
    return int(m.bufferViews.size()) - 1;
}

inline int addAccessor(tinygltf::Model& m, const void* data, std::size_t bytes, int componentType, int type,
                       std::size_t count)
{
    tinygltf::Accessor a;
    // Each accessor gets a view of its own, so its own byte offset stays 0. The count is in
    // elements: 21 float VEC3 values take 252 bytes but count as 21.
    a.bufferView = addView(m, data, bytes);
    a.componentType = componentType;
    a.type = type;
    a.count = count;
    m.accessors.push_back(a);
    return int(m.accessors.size()) - 1;
}

// Writes the fixture; returns false when writing failed.
inline bool writeGlb(const GlbSpec& spec, const std::string& path)
{
    tinygltf::Model m;
    m.asset.version = "2.0";
    // addView writes into buffers[0], so this buffer has to exist before the first accessor is
    // added.
    m.buffers.emplace_back();
    // Node 0: mesh holder; then the hand bones (wrist first), then extras.
    tinygltf::Node holder;
    holder.name = "mesh";
    m.nodes.push_back(holder);
    std::vector<int> skinJoints;
    for (int j = 0; j < spec.handBones; ++j) {
        tinygltf::Node n;
        n.name = spec.namePrefix + kBones[j] + spec.nameSuffix;
        float p[3], parent[3] = {0, 0, 0};
        restJoint(j, p);
        // True for joints 1, 5, 9, 13 and 17, which hang from the wrist instead of from the joint
        // before them.
        const bool base = j > 0 && (j - 1) % 4 == 0;
        if (j > 0 && !base)
            restJoint(j - 1, parent);
        // Node translations are relative to the parent: joint 6 at y 0.12 under joint 5 at y 0.09
        // gets 0.03. For finger bases the parent stays at the origin, where the wrist rests.
        n.translation = {double((p[0] - parent[0]) * spec.unit), double((p[1] - parent[1]) * spec.unit),
                         double((p[2] - parent[2]) * spec.unit)};
        if (j == 0 && spec.rootScale != 1.f)
            n.scale = {spec.rootScale, spec.rootScale, spec.rootScale};
        m.nodes.push_back(n);
        // The parent bone j - 1 sits at node j, and parents are pushed before their children, so
        // the index is already valid.
        if (j > 0)
            m.nodes[std::size_t(base ? 1 : j)].children.push_back(j + 1);
        skinJoints.push_back(j + 1);
    }
    for (int e = 0; e < spec.extraNodes; ++e) {
        tinygltf::Node n;
        n.name = "extra" + std::to_string(e);
        m.nodes.push_back(n);
        m.nodes[1].children.push_back(int(m.nodes.size()) - 1);
        if (e < spec.extraSkinJoints)
            skinJoints.push_back(int(m.nodes.size()) - 1);
    }
    // One vertex per hand joint, weighted to it, and a fan of triangles.
    std::vector<float> pos, nrm, w;
    // These values index the skin's joint list, not the nodes. The hand bones enter that list
    // first, so bone j is slot j.
    std::vector<std::uint16_t> jn;
    for (int j = 0; j < spec.handBones; ++j) {
        float p[3];
        restJoint(j, p);
        for (float c : p)
            pos.push_back(c * spec.unit);
        nrm.insert(nrm.end(), {0.f, 0.f, 1.f});
        jn.insert(jn.end(), {std::uint16_t(j), 0, 0, 0});
        w.insert(w.end(), {1.f, 0.f, 0.f, 0.f});
    }
    std::vector<std::uint32_t> idx;
    // Triangles (0, j, j + 1): 21 vertices give 19 triangles ending in index 20. Fewer than three
    // bones give none.
    for (int j = 1; j + 1 < spec.handBones; ++j)
        idx.insert(idx.end(), {0u, std::uint32_t(j), std::uint32_t(j + 1)});
    if (spec.lastIndex != 0 && !idx.empty())
        idx.back() = spec.lastIndex;
    tinygltf::Primitive prim;
    const std::size_t vc = pos.size() / 3;
    prim.attributes["POSITION"] = addAccessor(m, pos.data(), pos.size() * 4, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, vc);
    prim.attributes["NORMAL"] = addAccessor(m, nrm.data(), nrm.size() * 4, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, vc);
    prim.attributes["JOINTS_0"] = addAccessor(m, jn.data(), jn.size() * 2, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC4, vc);
    prim.attributes["WEIGHTS_0"] = addAccessor(m, w.data(), w.size() * 4, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, vc);
    prim.indices = addAccessor(m, idx.data(), idx.size() * 4, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, TINYGLTF_TYPE_SCALAR, idx.size());
    prim.mode = TINYGLTF_MODE_TRIANGLES;
    tinygltf::Mesh mesh;
    mesh.primitives.push_back(prim);
    m.meshes.push_back(mesh);
    m.nodes[0].mesh = 0;
    if (spec.skin) {
        tinygltf::Skin skin;
        skin.joints = skinJoints;
        if (spec.inverseBinds) {
            const int n = spec.matrices < 0 ? int(skinJoints.size()) : spec.matrices;
            std::vector<float> mats(std::size_t(n) * 16, 0.f);
            // Offsets 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so each matrix is the
            // identity.
            for (int i = 0; i < n; ++i)
                for (int k = 0; k < 4; ++k)
                    mats[std::size_t(i) * 16 + std::size_t(k) * 5] = 1.f;
            if (spec.ibmComponentType == TINYGLTF_COMPONENT_TYPE_FLOAT) {
                skin.inverseBindMatrices = addAccessor(m, mats.data(), mats.size() * 4, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                                       TINYGLTF_TYPE_MAT4, std::size_t(n));
            } else {
                std::vector<std::uint16_t> s(mats.size(), 0);
                skin.inverseBindMatrices = addAccessor(m, s.data(), s.size() * 2, spec.ibmComponentType,
                                                       TINYGLTF_TYPE_MAT4, std::size_t(n));
            }
        }
        m.skins.push_back(skin);
        m.nodes[0].skin = 0;
    }
    tinygltf::Scene scene;
    scene.nodes = {0, 1};
    m.scenes.push_back(scene);
    m.defaultScene = 0;

    tinygltf::TinyGLTF writer;
    std::ostringstream os;
    if (!writer.WriteGltfSceneToStream(&m, os, false, true))
        return false;
    std::string glb = os.str();
    if (spec.patch) {
        // GLB: 12-byte header, then the JSON chunk (length, type, bytes), then BIN.
        std::uint32_t jsonLen;
        // The length is stored little-endian and copied straight into an integer, so this relies
        // on a little-endian host.
        std::memcpy(&jsonLen, glb.data() + 12, 4);
        nlohmann::json j = nlohmann::json::parse(glb.substr(20, jsonLen));
        spec.patch(j);
        std::string js = j.dump();
        // GLB chunks must end on a 4-byte boundary; trailing spaces are legal JSON whitespace and
        // count towards the chunk length.
        while (js.size() % 4)
            js.push_back(' ');
        // The binary chunk moves as a whole with its own header, so offsets inside the buffer
        // still hold after the JSON changes size.
        const std::string rest = glb.substr(20 + jsonLen);
        std::string out = glb.substr(0, 12);
        const std::uint32_t newLen = std::uint32_t(js.size());
        out.append(reinterpret_cast<const char*>(&newLen), 4);
        out.append(glb.substr(16, 4));
        out += js + rest;
        // The header's total length, at byte 8, can only be set once all parts are joined.
        const std::uint32_t total = std::uint32_t(out.size());
        std::memcpy(out.data() + 8, &total, 4);
        glb = out;
    }
    std::ofstream f(path, std::ios::binary);
    f << glb;
    return bool(f);
}

} // namespace orv::fixture
