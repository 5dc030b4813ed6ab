/*
 * Builds a glTF model in memory by packing vertex, index, matrix and image bytes one after another
 * into a single buffer, then hands the model to tinygltf to be written. Data goes in through the
 * accessor and image methods, which share one routine that appends bytes and returns a view index;
 * each of them wraps that view and returns the index of its own new entry. Callers chain these
 * indices: image to texture, texture to material, material to primitive. Meshes, nodes, skins and
 * scenes are not created here, so the caller adds them through the model reference before writing.
 */
#include "GltfBuilder.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace orv::assets {

GltfBuilder::GltfBuilder()
{
    // The one buffer must exist before anything is added, because the view and .gltf code index
    // buffers[0] directly.
    m_model.asset.version = "2.0";
    m_model.asset.generator = "orvelle-assets";
    m_model.buffers.emplace_back();
}

// Copies the bytes to the end of buffer 0, so the caller's data need not outlive the call. The
// returned index stays valid because views are only ever appended.
int GltfBuilder::addView(const void* data, std::size_t bytes, int target)
{
    auto& buf = m_model.buffers[0].data;
    // Start each view on a 4-byte boundary: glTF requires accessor data aligned to its component
    // size, and vertex attributes to 4 bytes. A buffer of 6 bytes gets two zero bytes and the new
    // view starts at 8. The padding comes before byteOffset is read, so it belongs to no view.
    while (buf.size() % 4 != 0)
        buf.push_back(0);
    tinygltf::BufferView view;
    view.buffer = 0;
    view.byteOffset = buf.size();
    view.byteLength = bytes;
    view.target = target;
    const auto* p = static_cast<const unsigned char*>(data);
    buf.insert(buf.end(), p, p + bytes);
    m_model.bufferViews.push_back(view);
    return int(m_model.bufferViews.size()) - 1;
}

// Values are tightly packed, so their number must be a multiple of components: 12 floats with
// components 3 give count 4. Anything other than 2 or 3 components is declared as VEC4.
int GltfBuilder::addFloatAccessor(const std::vector<float>& values, int components, bool withMinMax, int target)
{
    tinygltf::Accessor acc;
    acc.bufferView = addView(values.data(), values.size() * sizeof(float), target);
    acc.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    acc.count = values.size() / std::size_t(components);
    acc.type = components == 2 ? TINYGLTF_TYPE_VEC2 : components == 3 ? TINYGLTF_TYPE_VEC3 : TINYGLTF_TYPE_VEC4;
    if (withMinMax) {
        // Start from the opposite extremes so the first value replaces both. The upper bound
        // starts at -max() because min() of a floating type is the smallest positive value and
        // would hide negative data.
        acc.minValues.assign(std::size_t(components), std::numeric_limits<double>::max());
        acc.maxValues.assign(std::size_t(components), -std::numeric_limits<double>::max());
        for (std::size_t i = 0; i < values.size(); ++i) {
            // The position within the tuple picks the component. For {1, 5, 2, -3, 4, 0} with 3
            // components, index 3 maps to c = 0, and the result is min {-3, 4, 0}, max {1, 5, 2}.
            const std::size_t c = i % std::size_t(components);
            acc.minValues[c] = std::min(acc.minValues[c], double(values[i]));
            acc.maxValues[c] = std::max(acc.maxValues[c], double(values[i]));
        }
    }
    m_model.accessors.push_back(acc);
    return int(m_model.accessors.size()) - 1;
}

int GltfBuilder::addUShortAccessor(const std::vector<std::uint16_t>& values, int components, int target)
{
    tinygltf::Accessor acc;
    acc.bufferView = addView(values.data(), values.size() * sizeof(std::uint16_t), target);
    acc.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    acc.count = values.size() / std::size_t(components);
    // One component means an index list; any other count is declared as VEC4, the shape joint
    // indices need.
    acc.type = components == 1 ? TINYGLTF_TYPE_SCALAR : TINYGLTF_TYPE_VEC4;
    m_model.accessors.push_back(acc);
    return int(m_model.accessors.size()) - 1;
}

int GltfBuilder::addUIntAccessor(const std::vector<std::uint32_t>& values, int target)
{
    tinygltf::Accessor acc;
    acc.bufferView = addView(values.data(), values.size() * sizeof(std::uint32_t), target);
    acc.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
    acc.count = values.size();
    acc.type = TINYGLTF_TYPE_SCALAR;
    m_model.accessors.push_back(acc);
    return int(m_model.accessors.size()) - 1;
}

int GltfBuilder::addMat4Accessor(const std::vector<Mat4>& matrices)
{
    tinygltf::Accessor acc;
    // Mat4 is 16 contiguous floats, 64 bytes per matrix, already in the column-major order glTF
    // expects. The target -1 is neither of the two glTF targets, since this is not vertex or index
    // data.
    acc.bufferView = addView(matrices.data(), matrices.size() * sizeof(Mat4), -1);
    acc.componentType = TINYGLTF_COMPONENT_TYPE_FLOAT;
    acc.count = matrices.size();
    acc.type = TINYGLTF_TYPE_MAT4;
    m_model.accessors.push_back(acc);
    return int(m_model.accessors.size()) - 1;
}

// Stores the encoded PNG bytes unchanged and gives the image its own sampler and texture. The
// result is the texture index, which is what a material refers to, not the image index.
int GltfBuilder::addImagePng(const std::vector<unsigned char>& png, const std::string& name)
{
    tinygltf::Image image;
    image.name = name;
    image.mimeType = "image/png";
    image.bufferView = addView(png.data(), png.size(), -1);
    m_model.images.push_back(image);
    tinygltf::Sampler sampler;
    sampler.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
    sampler.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR_MIPMAP_LINEAR;
    m_model.samplers.push_back(sampler);
    tinygltf::Texture tex;
    tex.source = int(m_model.images.size()) - 1;
    tex.sampler = int(m_model.samplers.size()) - 1;
    m_model.textures.push_back(tex);
    return int(m_model.textures.size()) - 1;
}

int GltfBuilder::addMaterial(const std::string& name, const float rgb[3], float metallic, float roughness,
                             int baseColorTexture)
{
    tinygltf::Material mat;
    mat.name = name;
    mat.pbrMetallicRoughness.baseColorFactor = {rgb[0], rgb[1], rgb[2], 1.0};
    mat.pbrMetallicRoughness.metallicFactor = metallic;
    mat.pbrMetallicRoughness.roughnessFactor = roughness;
    // A negative index means no texture; the colour factor then stands alone. With a texture, glTF
    // multiplies the two.
    if (baseColorTexture >= 0)
        mat.pbrMetallicRoughness.baseColorTexture.index = baseColorTexture;
    m_model.materials.push_back(mat);
    return int(m_model.materials.size()) - 1;
}

tinygltf::Primitive GltfBuilder::makePrimitive(const MeshBuilder& mesh, int material, bool skinned,
                                               bool shortIndices)
{
    // Split the interleaved vertices into one array per attribute, since each accessor here covers
    // its own tightly packed view.
    std::vector<float> pos, nrm, uv, w;
    std::vector<std::uint16_t> j;
    for (const auto& v : mesh.vertices) {
        pos.insert(pos.end(), v.pos.begin(), v.pos.end());
        nrm.insert(nrm.end(), v.nrm.begin(), v.nrm.end());
        uv.insert(uv.end(), {v.uv[0], v.uv[1]});
        j.insert(j.end(), {v.joints[0], v.joints[1], v.joints[2], v.joints[3]});
        w.insert(w.end(), {v.weights[0], v.weights[1], v.weights[2], v.weights[3]});
    }
    tinygltf::Primitive prim;
    prim.mode = TINYGLTF_MODE_TRIANGLES;
    prim.material = material;
    // glTF requires min and max on POSITION, so only this attribute asks for them.
    prim.attributes["POSITION"] = addFloatAccessor(pos, 3, true, TINYGLTF_TARGET_ARRAY_BUFFER);
    prim.attributes["NORMAL"] = addFloatAccessor(nrm, 3, false, TINYGLTF_TARGET_ARRAY_BUFFER);
    if (skinned) {
        prim.attributes["TEXCOORD_0"] = addFloatAccessor(uv, 2, false, TINYGLTF_TARGET_ARRAY_BUFFER);
        prim.attributes["JOINTS_0"] = addUShortAccessor(j, 4, TINYGLTF_TARGET_ARRAY_BUFFER);
        prim.attributes["WEIGHTS_0"] = addFloatAccessor(w, 4, false, TINYGLTF_TARGET_ARRAY_BUFFER);
    }
    if (shortIndices) {
        // Narrowing keeps only the low 16 bits, so 65536 would become 0. Ask for short indices
        // only when the mesh is small enough for them.
        std::vector<std::uint16_t> idx(mesh.indices.begin(), mesh.indices.end());
        prim.indices = addUShortAccessor(idx, 1, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    } else {
        prim.indices = addUIntAccessor(mesh.indices, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
    }
    return prim;
}

bool GltfBuilder::writeGlb(const std::string& path, std::string* error)
{
    tinygltf::TinyGLTF writer;
    // The flags embed images and buffers, turn pretty printing off and select binary output. The
    // error string is written only on failure, and must then be a valid pointer.
    if (!writer.WriteGltfSceneToFile(&m_model, path, true, true, false, true)) {
        *error = "write failed: " + path;
        return false;
    }
    return true;
}

bool GltfBuilder::writeGltf(const std::string& path, std::string* error)
{
    tinygltf::TinyGLTF writer;
    // Without a slash, find_last_of returns npos and adding 1 wraps to 0, so the whole path is the
    // base name.
    std::string base = path.substr(path.find_last_of('/') + 1);
    // The path must end in ".gltf", as exactly five characters are cut: "out/finger.gltf" gives
    // the uri "finger.bin". Leaving out the directory keeps the reference relative to the .gltf
    // file.
    m_model.buffers[0].uri = base.substr(0, base.size() - 5) + ".bin";
    if (!writer.WriteGltfSceneToFile(&m_model, path, true, false, true, false)) {
        *error = "write failed: " + path;
        return false;
    }
    return true;
}

} // namespace orv::assets
