// Appends buffers, views, accessors and skinned meshes to a tinygltf model and
// writes it through tinygltf's writer. Used by orvelle-assets only; one thread.
#pragma once

#include "MeshBuilder.h"

#include <tiny_gltf.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::assets {

using Mat4 = std::array<float, 16>;   // column-major

class GltfBuilder {
public:
    GltfBuilder();

    tinygltf::Model& model() { return m_model; }

    // A vertex attribute or index accessor over new bytes of buffer 0.
    int addFloatAccessor(const std::vector<float>& values, int components, bool withMinMax, int target);
    int addUShortAccessor(const std::vector<std::uint16_t>& values, int components, int target);
    int addUIntAccessor(const std::vector<std::uint32_t>& values, int target);
    int addMat4Accessor(const std::vector<Mat4>& matrices);
    int addImagePng(const std::vector<unsigned char>& png, const std::string& name);

    int addMaterial(const std::string& name, const float rgb[3], float metallic, float roughness,
                    int baseColorTexture = -1);
    // One triangle primitive with POSITION and NORMAL (+ TEXCOORD_0, JOINTS_0,
    // WEIGHTS_0 when skinned is set); 32-bit or 16-bit indices.
    tinygltf::Primitive makePrimitive(const MeshBuilder& mesh, int material, bool skinned, bool shortIndices);

    // glb (single file) or .gltf with its .bin beside it.
    bool writeGlb(const std::string& path, std::string* error);
    bool writeGltf(const std::string& path, std::string* error);

private:
    int addView(const void* data, std::size_t bytes, int target);

    tinygltf::Model m_model;
};

} // namespace orv::assets
