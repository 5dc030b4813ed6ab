// CPU records of a skinned glTF model as the loader fills them: node
// hierarchy (TRS), the first skin, skinned triangle primitives, one base-colour
// texture and, for hand models, the rest data the pose solve needs. Plain data;
// built and used on the rendering (GUI) thread.
#pragma once

#include <QMatrix4x4>
#include <QQuaternion>

#include <cstdint>
#include <string>
#include <vector>

namespace orv {

inline constexpr int kHandJointCount = 21;
inline constexpr int kSkinPaletteSize = 96;
inline constexpr int kHandModelMaxNodes = 48;

// Hand joints: 0 wrist; 1-4 thumb, 5-8 index, 9-12 middle, 13-16 ring, 17-20 pinky.
inline constexpr int kFingerChains[5][5] = {
    {0, 1, 2, 3, 4}, {0, 5, 6, 7, 8}, {0, 9, 10, 11, 12}, {0, 13, 14, 15, 16}, {0, 17, 18, 19, 20}};
inline constexpr int kFingerBases[5] = {1, 5, 9, 13, 17};
extern const char* const kHandBoneNames[kHandJointCount];

struct GlbNode {
    std::string name;
    std::int32_t parent = -1;
    float translation[3] = {0.f, 0.f, 0.f};
    QQuaternion rotation;
    float scale[3] = {1.f, 1.f, 1.f};
};

struct SkinnedPrimitive {
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> texcoords;
    std::vector<float> joints;    // 4 skin slots per vertex, as floats
    std::vector<float> weights;
    std::vector<std::uint32_t> indices;
    float baseColor[3] = {1.f, 1.f, 1.f};
    float metallic = 0.f;
    float roughness = 0.5f;
    std::vector<std::int32_t> fingerOfVertex;
};

struct SkinnedGlbModel {
    bool ok = false;
    std::int32_t mode = 0;       // 1 hand, 2 body
    std::string error;
    std::vector<GlbNode> nodes;
    std::vector<std::int32_t> order;
    std::int32_t handJointNodes[kHandJointCount];
    std::int32_t handJointSkinSlots[kHandJointCount];
    std::vector<std::int32_t> skinJoints;
    std::vector<QMatrix4x4> inverseBindMatrices;
    std::int32_t skinnedNode = -1;
    std::vector<SkinnedPrimitive> primitives;
    float restBoneLengths[kHandJointCount] = {};
    float stretchLengths[kHandJointCount] = {};
    bool lengthsFromMesh = false;
    bool palmReady = false;
    float restWrist[3] = {};
    float restFingerBases[5][3] = {};
    float palmForward[3] = {0.f, 1.f, 0.f};
    float palmAcross[3] = {1.f, 0.f, 0.f};
    std::vector<std::uint8_t> texturePixels;   // RGBA8
    std::int32_t textureWidth = 0;
    std::int32_t textureHeight = 0;

    SkinnedGlbModel()
    {
        for (int i = 0; i < kHandJointCount; ++i) {
            handJointNodes[i] = -1;
            handJointSkinSlots[i] = -1;
        }
    }
};

} // namespace orv
