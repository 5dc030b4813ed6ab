/*
 * Reads a binary glTF file into a SkinnedGlbModel holding its node tree, the first skin, the
 * skinned primitives and one base colour image. loadSkinnedGlb drives the steps: the raw JSON is
 * checked, tinygltf parses the file, and nodes, skin, primitives and texture are copied out in
 * that order. Accessor contents are reached through accessorData, which bounds-checks them before
 * a reader copies an element. An unreadable primitive is skipped, while a broken skin or an index
 * past the vertices refuses the whole file with a text in error.
 */
#include "GlbLoader.h"

#include "HandRestData.h"

#include <tiny_gltf.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstring>

namespace orv {

// The position in this list is the hand joint number that also indexes handJointNodes and
// handJointSkinSlots, so the order must not change. Node names are compared after
// normalizeBoneName, hence no side suffix here.
const char* const kHandBoneNames[kHandJointCount] = {
    "Hand_Root",        "Thumb_Index_MCP_Joint", "Thumb_PIP_Joint",  "Thumb_DIP_Joint",  "Thumb_Tip_Joint",
    "Index_MCP_Joint",  "Index_PIP_Joint",       "Index_DIP_Joint",  "Index_Tip_Joint",  "Middle_MCP_Joint",
    "Middle_PIP_Joint", "Middle_DIP_Joint",      "Middle_Tip_Joint", "Ring_MCP_Joint",   "Ring_PIP_Joint",
    "Ring_DIP_Joint",   "Ring_Tip_Joint",        "Pinky_MCP_Joint",  "Pinky_PIP_Joint",  "Pinky_DIP_Joint",
    "Pinky_Tip_Joint"};

namespace {

// Zero for an unknown type makes the element size zero, which accessorData refuses.
int componentCount(int type)
{
    switch (type) {
    case TINYGLTF_TYPE_SCALAR: return 1;
    case TINYGLTF_TYPE_VEC2: return 2;
    case TINYGLTF_TYPE_VEC3: return 3;
    case TINYGLTF_TYPE_VEC4: return 4;
    case TINYGLTF_TYPE_MAT2: return 4;
    case TINYGLTF_TYPE_MAT3: return 9;
    case TINYGLTF_TYPE_MAT4: return 16;
    default: return 0;
    }
}

int componentSize(int componentType)
{
    switch (componentType) {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: return 2;
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return 4;
    case TINYGLTF_COMPONENT_TYPE_DOUBLE: return 8;
    default: return 0;
    }
}

// A checked view of an accessor's elements. data already includes both offsets and points into the
// parsed model's buffer, so it is valid only while that model lives unchanged.
struct AccessorSpan {
    const unsigned char* data = nullptr;
    std::uint64_t stride = 0;
    std::uint64_t count = 0;
};

// Where an accessor's elements lie. Every element must fit inside its buffer
// view and the view inside its buffer; sizes are checked in 64 bits, so huge
// or wrapped-around ("negative") offsets and counts are refused, not read.
bool accessorData(const tinygltf::Model& m, int index, AccessorSpan* out)
{
    if (index < 0 || index >= int(m.accessors.size()))
        return false;
    const auto& acc = m.accessors[std::size_t(index)];
    if (acc.bufferView < 0 || acc.bufferView >= int(m.bufferViews.size()) || acc.count < 1)
        return false;
    const auto& view = m.bufferViews[std::size_t(acc.bufferView)];
    if (view.buffer < 0 || view.buffer >= int(m.buffers.size()))
        return false;
    const auto& buf = m.buffers[std::size_t(view.buffer)].data;
    const std::uint64_t elem = std::uint64_t(componentCount(acc.type)) * std::uint64_t(componentSize(acc.componentType));
    if (elem == 0)
        return false;
    // In glTF a stride of zero means the elements are packed without gaps.
    const std::uint64_t stride = view.byteStride != 0 ? std::uint64_t(view.byteStride) : elem;
    const std::uint64_t limit = std::uint64_t(1) << 40;   // far beyond any model; keeps sums exact
    const std::uint64_t viewOffset = std::uint64_t(view.byteOffset), viewLength = std::uint64_t(view.byteLength);
    const std::uint64_t accOffset = std::uint64_t(acc.byteOffset), count = std::uint64_t(acc.count);
    if (viewOffset > limit || viewLength > limit || accOffset > limit || count > limit || stride > limit)
        return false;
    if (viewOffset + viewLength > std::uint64_t(buf.size()))
        return false;
    // The last element needs only its own bytes, not a full stride: three elements of 12 bytes at
    // stride 16 need 16 * 2 + 12 = 44 bytes. The product can wrap for huge values, but the next
    // test then refuses the accessor through count > limit / stride.
    const std::uint64_t span = accOffset + stride * (count - 1) + elem;   // < 2^82 cannot happen: both < 2^40
    if (stride < elem || count > limit / stride || span > viewLength)
        return false;
    out->data = buf.data() + viewOffset + accOffset;
    out->stride = stride;
    out->count = count;
    return true;
}

// Turns an index out of range, including the -1 of an absent attribute, into null, so callers can
// test once.
const tinygltf::Accessor* accessorOf(const tinygltf::Model& m, int index)
{
    return index >= 0 && index < int(m.accessors.size()) ? &m.accessors[std::size_t(index)] : nullptr;
}

// Copies the bytes because an element in the buffer need not be aligned for T, and a cast pointer
// would then be undefined behaviour.
template <class T>
T readAt(const unsigned char* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// Takes float vectors only. Elements are copied one by one, 12 bytes each, because the stride may
// leave gaps between them.
bool readVec3Accessor(const tinygltf::Model& m, int index, std::vector<float>& out)
{
    const auto* acc = accessorOf(m, index);
    AccessorSpan s;
    if (!acc || acc->type != TINYGLTF_TYPE_VEC3 || acc->componentType != TINYGLTF_COMPONENT_TYPE_FLOAT
        || !accessorData(m, index, &s))
        return false;
    out.resize(std::size_t(s.count) * 3);
    for (std::uint64_t i = 0; i < s.count; ++i)
        std::memcpy(&out[std::size_t(i) * 3], s.data + i * s.stride, 12);
    return true;
}

// Brings weights to floats. Integer weights are normalized fractions of their largest value, so a
// byte of 255 becomes 1.0 and 51 becomes 0.2. They are not rescaled to a sum of 1.
bool readWeightAccessor(const tinygltf::Model& m, int index, std::vector<float>& out)
{
    const auto* acc = accessorOf(m, index);
    AccessorSpan s;
    if (!acc || acc->type != TINYGLTF_TYPE_VEC4 || !accessorData(m, index, &s))
        return false;
    out.resize(std::size_t(s.count) * 4);
    for (std::uint64_t i = 0; i < s.count; ++i) {
        const unsigned char* p = s.data + i * s.stride;
        for (int k = 0; k < 4; ++k) {
            float v;
            switch (acc->componentType) {
            case TINYGLTF_COMPONENT_TYPE_FLOAT: v = readAt<float>(p + 4 * k); break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: v = float(p[k]) / 255.f; break;
            case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: v = float(readAt<std::uint16_t>(p + 2 * k)) / 65535.f; break;
            default: return false;
            }
            out[std::size_t(i) * 4 + std::size_t(k)] = v;
        }
    }
    return true;
}

// Joint numbers are positions in the skin's joint list, not node numbers, and are widened to int
// from the two storage sizes accepted here.
bool readJointAccessor(const tinygltf::Model& m, int index, std::vector<int>& out)
{
    const auto* acc = accessorOf(m, index);
    AccessorSpan s;
    if (!acc || acc->type != TINYGLTF_TYPE_VEC4
        || (acc->componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE
            && acc->componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT)
        || !accessorData(m, index, &s))
        return false;
    out.resize(std::size_t(s.count) * 4);
    const bool bytes = acc->componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE;
    for (std::uint64_t i = 0; i < s.count; ++i) {
        const unsigned char* p = s.data + i * s.stride;
        for (int k = 0; k < 4; ++k)
            out[std::size_t(i) * 4 + std::size_t(k)] = bytes ? int(p[k]) : int(readAt<std::uint16_t>(p + 2 * k));
    }
    return true;
}

// Widens the three unsigned index sizes to 32 bits. The values are not checked here; readPrimitive
// compares them with the vertex count.
bool readIndexAccessor(const tinygltf::Model& m, int index, std::vector<std::uint32_t>& out)
{
    const auto* acc = accessorOf(m, index);
    AccessorSpan s;
    if (!acc || acc->type != TINYGLTF_TYPE_SCALAR || !accessorData(m, index, &s))
        return false;
    out.resize(std::size_t(s.count));
    for (std::uint64_t i = 0; i < s.count; ++i) {
        const unsigned char* p = s.data + i * s.stride;
        switch (acc->componentType) {
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: out[std::size_t(i)] = p[0]; break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: out[std::size_t(i)] = readAt<std::uint16_t>(p); break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: out[std::size_t(i)] = readAt<std::uint32_t>(p); break;
        default: return false;
        }
    }
    return true;
}

// The parser reads offsets and counts as unsigned and quietly drops a
// negative one (the accessor then reads from offset 0), so the JSON chunk is
// checked first: a negative size anywhere in the accessors or views refuses
// the file.
bool hasNegativeSizes(const QString& path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return false;
    // A binary glTF file starts with a 12-byte header and the 8-byte header of the JSON chunk; the
    // chunk's length is at offset 12 and its text begins at 20.
    const QByteArray head = f.read(20);
    if (head.size() < 20 || !head.startsWith("glTF"))
        return false;
    std::uint32_t jsonLen = 0;
    std::memcpy(&jsonLen, head.constData() + 12, 4);
    // The length comes from the file: never allocate more than the file holds.
    if (qint64(jsonLen) > f.size() - 20)
        return false;
    const QJsonDocument doc = QJsonDocument::fromJson(f.read(qint64(jsonLen)));
    const QJsonObject root = doc.object();
    for (const char* array : {"accessors", "bufferViews"}) {
        for (const QJsonValue& v : root.value(QLatin1String(array)).toArray()) {
            const QJsonObject o = v.toObject();
            // A missing key reads as 0.0 and so passes.
            for (const char* key : {"byteOffset", "byteLength", "byteStride", "count"})
                if (o.value(QLatin1String(key)).toDouble(0.0) < 0.0)
                    return true;
        }
    }
    return false;
}

// Returns false so that callers can record the text and leave in one statement.
bool fail(SkinnedGlbModel* out, const char* text)
{
    out->error = text;
    out->ok = false;
    return false;
}

// Copies the node transforms, derives the parents from the child lists and finds an order in which
// parents come before children. Transform parts that are missing in the file keep the defaults of
// GlbNode.
void readNodes(const tinygltf::Model& gm, SkinnedGlbModel* out)
{
    const int n = int(gm.nodes.size());
    out->nodes.resize(std::size_t(n));
    for (int i = 0; i < n; ++i) {
        const auto& src = gm.nodes[std::size_t(i)];
        GlbNode& dst = out->nodes[std::size_t(i)];
        dst.name = src.name;
        if (src.translation.size() == 3)
            for (int k = 0; k < 3; ++k)
                dst.translation[k] = float(src.translation[std::size_t(k)]);
        if (src.rotation.size() == 4)
            dst.rotation = QQuaternion(float(src.rotation[3]), float(src.rotation[0]), float(src.rotation[1]),
                                       float(src.rotation[2]));
        if (src.scale.size() == 3)
            for (int k = 0; k < 3; ++k)
                dst.scale[k] = float(src.scale[std::size_t(k)]);
    }
    // The file lists children only. If two nodes claim the same child, the later one becomes its
    // parent.
    for (int i = 0; i < n; ++i)
        for (int c : gm.nodes[std::size_t(i)].children)
            if (c >= 0 && c < n)
                out->nodes[std::size_t(c)].parent = i;
    std::vector<char> placed(std::size_t(n), 0);
    bool progress = true;
    // Repeats passes until no node can be added. If node 0 is a child of root node 1, the first
    // pass places 1 and the second places 0. Nodes in a parent cycle are never placed, so order
    // can be shorter than nodes; the progress flag ends the loop then.
    while (progress && int(out->order.size()) < n) {
        progress = false;
        for (int i = 0; i < n; ++i) {
            if (placed[std::size_t(i)])
                continue;
            const int p = out->nodes[std::size_t(i)].parent;
            if (p < 0 || placed[std::size_t(p)]) {
                placed[std::size_t(i)] = 1;
                out->order.push_back(i);
                progress = true;
            }
        }
    }
}

// One skinned primitive; false leaves it out. Refusals of the whole file
// (an index past the vertex count) are reported through refuse.
bool readPrimitive(const tinygltf::Model& gm, const tinygltf::Primitive& p, SkinnedPrimitive* prim, bool* refuse)
{
    auto attr = [&](const char* name) {
        const auto it = p.attributes.find(name);
        return it == p.attributes.end() ? -1 : it->second;
    };
    const int pos = attr("POSITION"), nrm = attr("NORMAL"), jnt = attr("JOINTS_0"), wgt = attr("WEIGHTS_0");
    // Skinning needs all four attributes, and only indexed primitives are taken.
    if (pos < 0 || nrm < 0 || jnt < 0 || wgt < 0 || p.indices < 0)
        return false;
    std::vector<int> joints;
    if (!readVec3Accessor(gm, pos, prim->positions) || !readVec3Accessor(gm, nrm, prim->normals)
        || !readWeightAccessor(gm, wgt, prim->weights) || !readJointAccessor(gm, jnt, joints)
        || !readIndexAccessor(gm, p.indices, prim->indices))
        return false;
    const std::size_t vc = prim->positions.size() / 3;
    // Each vertex needs exactly four joints and four weights, because later code indexes them by
    // vertex number without further checks.
    if (vc == 0 || joints.size() != 4 * vc || prim->weights.size() != 4 * vc)
        return false;
    for (std::uint32_t idx : prim->indices) {
        if (idx >= vc) {
            *refuse = true;
            return false;
        }
    }
    const int uv = attr("TEXCOORD_0");
    const auto* uvAcc = accessorOf(gm, uv);
    AccessorSpan s;
    // Texture coordinates are optional. If they are absent, of another format or of another count,
    // zeros are stored, so the array still has two values per vertex.
    if (uvAcc && uvAcc->type == TINYGLTF_TYPE_VEC2 && uvAcc->componentType == TINYGLTF_COMPONENT_TYPE_FLOAT
        && accessorData(gm, uv, &s) && s.count == vc) {
        prim->texcoords.resize(2 * vc);
        for (std::size_t i = 0; i < vc; ++i)
            std::memcpy(&prim->texcoords[2 * i], s.data + i * s.stride, 8);
    } else {
        prim->texcoords.assign(2 * vc, 0.f);
    }
    // Converts the integers to the element type of the target array.
    prim->joints.assign(joints.begin(), joints.end());
    if (p.material >= 0 && p.material < int(gm.materials.size())) {
        const auto& mat = gm.materials[std::size_t(p.material)];
        const auto& f = mat.pbrMetallicRoughness.baseColorFactor;
        if (f.size() >= 3)
            for (int k = 0; k < 3; ++k)
                prim->baseColor[k] = float(f[std::size_t(k)]);
        prim->metallic = float(mat.pbrMetallicRoughness.metallicFactor);
        prim->roughness = float(mat.pbrMetallicRoughness.roughnessFactor);
        // 1 and 1 are also the values glTF assumes for factors left out of the file. With a base
        // colour texture present, such a material is shown as a non-metal of medium roughness
        // instead of as rough metal.
        if (prim->metallic > 0.99f && prim->roughness > 0.99f && mat.pbrMetallicRoughness.baseColorTexture.index >= 0) {
            prim->metallic = 0.f;
            prim->roughness = 0.5f;
        }
    }
    return true;
}

// Picks one image: the texture of the first material, else the first image with BaseColor in its
// name, else the first image. If there is none or it holds no pixels, the texture fields stay
// unset and loading goes on.
void readTexture(const tinygltf::Model& gm, SkinnedGlbModel* out)
{
    int image = -1;
    if (!gm.materials.empty()) {
        const int t = gm.materials[0].pbrMetallicRoughness.baseColorTexture.index;
        if (t >= 0 && t < int(gm.textures.size()) && gm.textures[std::size_t(t)].source >= 0)
            image = gm.textures[std::size_t(t)].source;
    }
    for (int i = 0; image < 0 && i < int(gm.images.size()); ++i) {
        const auto& name = gm.images[std::size_t(i)].name;
        if (name.size() >= 9 && name.find("BaseColor") != std::string::npos)
            image = i;
    }
    if (image < 0 && !gm.images.empty())
        image = 0;
    if (image < 0 || image >= int(gm.images.size()))
        return;
    const auto& img = gm.images[std::size_t(image)];
    if (img.width <= 0 || img.height <= 0 || img.image.empty())
        return;
    const std::size_t px = std::size_t(img.width) * std::size_t(img.height);
    out->textureWidth = img.width;
    out->textureHeight = img.height;
    // The result has four bytes per pixel. It starts as zeros, so an image that is neither RGB nor
    // RGBA, or has too little data, stays transparent black.
    out->texturePixels.assign(px * 4, 0);
    if (img.component == 4 && img.image.size() >= px * 4) {
        std::memcpy(out->texturePixels.data(), img.image.data(), px * 4);
    } else if (img.component == 3 && img.image.size() >= px * 3) {
        // Widens RGB to RGBA with full opacity: a 2 x 2 image grows from 12 to 16 bytes.
        for (std::size_t i = 0; i < px; ++i) {
            std::memcpy(&out->texturePixels[4 * i], &img.image[3 * i], 3);
            out->texturePixels[4 * i + 3] = 255;
        }
    }
}

} // namespace

// Strips an eight-character prefix and a one-letter side suffix, so that left and right hands
// share one name list: "pasted__Index_PIP_Joint_l" becomes "Index_PIP_Joint". Names without these
// parts come back unchanged.
std::string normalizeBoneName(const std::string& name)
{
    std::string n = name;
    if (n.size() > 7 && n.rfind("pasted__", 0) == 0)
        n = n.substr(8);
    if (n.size() >= 2 && n[n.size() - 2] == '_') {
        const char c = n.back();
        if (c == 'l' || c == 'r' || c == 'L' || c == 'R')
            n.resize(n.size() - 2);
    }
    return n;
}

void fillJointTable(std::int32_t table[kHandJointCount], std::int32_t value)
{
    for (int i = 0; i < kHandJointCount; ++i)
        table[i] = value;
}

// Mode 1 loads a hand, with limits on nodes and joints and a table from hand joints to nodes;
// other modes skip those steps. The model is reset first, so nothing from an earlier load remains
// in it.
bool loadSkinnedGlb(const QString& path, SkinnedGlbModel* out, int mode)
{
    if (!out)
        return false;
    *out = SkinnedGlbModel();
    out->mode = mode;

    // Must come before parsing, because the sign of such a value is lost afterwards.
    if (hasNegativeSizes(path))
        return fail(out, "accessor with a negative offset or count");
    tinygltf::TinyGLTF loader;
    tinygltf::Model gm;
    std::string err, warn;
    if (!loader.LoadBinaryFromFile(&gm, &err, &warn, path.toUtf8().toStdString())) {
        out->error = err.empty() ? "LoadBinaryFromFile failed" : err;
        return false;
    }
    if (gm.skins.empty() || gm.nodes.empty())
        return fail(out, "GLB has no skin/nodes");
    // The pose solve works on fixed arrays of 48 nodes; a larger hand would be
    // drawn frozen in its bind pose, so it is refused here instead.
    if (mode == 1 && int(gm.nodes.size()) > kHandModelMaxNodes)
        return fail(out, "hand model has more than 48 nodes");

    readNodes(gm, out);
    // The first node with a matching name wins, since the inner loop stops once the entry is set.
    // A joint without a match keeps its negative entry.
    if (mode == 1) {
        for (int j = 0; j < kHandJointCount; ++j)
            for (int i = 0; i < int(out->nodes.size()) && out->handJointNodes[j] < 0; ++i)
                if (normalizeBoneName(out->nodes[std::size_t(i)].name) == kHandBoneNames[j])
                    out->handJointNodes[j] = i;
    }

    // Only the first skin is used, and its inverse bind matrices are required to be 4 x 4 floats.
    const auto& skin = gm.skins[0];
    if (skin.inverseBindMatrices < 0)
        return fail(out, "skin missing inverseBindMatrices");
    const auto* ibmAcc = accessorOf(gm, skin.inverseBindMatrices);
    if (!ibmAcc || ibmAcc->type != TINYGLTF_TYPE_MAT4 || ibmAcc->componentType != TINYGLTF_COMPONENT_TYPE_FLOAT)
        return fail(out, "bad inverseBindMatrices accessor");
    AccessorSpan ibm;
    // There must be exactly one matrix per joint, since both lists are indexed by skin slot.
    if (!accessorData(gm, skin.inverseBindMatrices, &ibm) || ibm.count != skin.joints.size())
        return fail(out, "inverseBindMatrices count mismatch");
    if (mode == 1 && int(skin.joints.size()) > kSkinPaletteSize)
        return fail(out, "hand skin_joints exceed palette");
    out->skinJoints.assign(skin.joints.begin(), skin.joints.end());
    for (std::uint64_t i = 0; i < ibm.count; ++i) {
        float v[16];
        std::memcpy(v, ibm.data + i * ibm.stride, sizeof v);
        // The QMatrix4x4 constructor reads its 16 values row by row, hence the transpose.
        out->inverseBindMatrices.push_back(QMatrix4x4(v).transposed());   // file is column-major
    }
    // Finds the skin slot of each hand joint's node, because vertices refer to slots and the name
    // search gave node numbers. Joints without a node, or whose node is not in the skin, keep the
    // default slot.
    for (int j = 0; j < kHandJointCount; ++j) {
        for (std::size_t k = 0; k < out->skinJoints.size() && out->handJointNodes[j] >= 0; ++k) {
            if (out->skinJoints[k] == out->handJointNodes[j]) {
                out->handJointSkinSlots[j] = std::int32_t(k);
                break;
            }
        }
    }

    for (int i = 0; i < int(gm.nodes.size()); ++i) {
        const auto& node = gm.nodes[std::size_t(i)];
        if (node.skin < 0 || node.mesh < 0 || node.mesh >= int(gm.meshes.size()))
            continue;
        for (const auto& p : gm.meshes[std::size_t(node.mesh)].primitives) {
            SkinnedPrimitive prim;
            bool refuse = false;
            // A primitive lacking something needed is left out and the rest still load; only
            // refuse turns the failure into one for the whole file.
            if (!readPrimitive(gm, p, &prim, &refuse)) {
                if (refuse)
                    return fail(out, "index past the vertex count");
                continue;
            }
            // Remembers the first node that gave a usable primitive. Primitives of later skinned
            // nodes join the same list.
            if (out->skinnedNode < 0)
                out->skinnedNode = i;
            out->primitives.push_back(std::move(prim));
        }
    }
    if (out->primitives.empty())
        return fail(out, "no skinned primitives");
    readTexture(gm, out);
    // The last step decides the return value, so it runs only once nodes, skin and primitives are
    // filled in.
    return finishHandRestData(out);
}

} // namespace orv
