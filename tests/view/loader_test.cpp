// Drives the skinned glTF loader with small fixtures written by tinygltf (some
// patched in their JSON) and with the generated hand models: the refusal
// table, the name and unit rules, and the palette invariant of the pose solve
// (palette x rest joint = tracked joint) for both sides.
#include "GlbFixture.h"
#include "GlbLoader.h"
#include "HandRestData.h"
#include "HandSkinSolver.h"
#include "ViewTestFrames.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fstream>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace orv;
using fixture::GlbSpec;

namespace {

// Checks loadSkinnedGlb and the hand skinning built on its result. The loader cases describe a
// variant in a GlbSpec, write it to a temporary folder, load it back and inspect the model or its
// error text. The skinning and mirror cases load the generated hands through modelPath() and
// compare solved palettes, deformed vertices and triangle winding with values worked out from the
// same models. The mode passed to the loader selects hand rules (1) or body rules (2), which
// differ in limits and in scale handling.
struct LoadCase {
    const char* name;
    std::function<void(GlbSpec&)> setup;
    int mode;
    bool ok;
    const char* error;   // substring of the error text when refused
};

// The loader's return value is not used; callers judge by ok and error in the returned model. The
// same file name is overwritten on each call, so calls sharing a folder must run one after
// another.
SkinnedGlbModel loadFixture(const GlbSpec& spec, int mode, const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("f.glb"));
    // EXPECT is used because the ASSERT macros return without a value and cannot be used in a
    // function that returns a model.
    EXPECT_TRUE(fixture::writeGlb(spec, path.toStdString()));
    SkinnedGlbModel m;
    loadSkinnedGlb(path, &m, mode);
    return m;
}

TEST(GlbLoader, edgeTable)
{
    QTemporaryDir dir;
    // A fixture has one mesh node and 21 bones, so 26 extras make 48 nodes and 27 make 49. In the
    // body rows 21 bones plus 75 or 76 joined extras make 96 or 97 skin joints. Index 21 is the
    // first past vertices 0 to 20. The patched accessors follow the order in which writeGlb adds
    // them: 0 is the positions, 4 the triangle indices.
    const LoadCase cases[] = {
        {"plain hand", [](GlbSpec&) {}, 1, true, ""},
        {"no skin", [](GlbSpec& s) { s.skin = false; }, 1, false, "GLB has no skin/nodes"},
        {"no inverse binds", [](GlbSpec& s) { s.inverseBinds = false; }, 1, false, "skin missing inverseBindMatrices"},
        {"inverse binds not float",
         [](GlbSpec& s) { s.ibmComponentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT; }, 1, false,
         "bad inverseBindMatrices accessor"},
        {"20 matrices for 21 joints", [](GlbSpec& s) { s.matrices = 20; }, 1, false,
         "inverseBindMatrices count mismatch"},
        {"49 nodes (hand)", [](GlbSpec& s) { s.extraNodes = 27; }, 1, false, "more than 48 nodes"},
        {"48 nodes (hand)", [](GlbSpec& s) { s.extraNodes = 26; }, 1, true, ""},
        {"97 skin joints (body)", [](GlbSpec& s) { s.extraNodes = 76; s.extraSkinJoints = 76; }, 2, false,
         "body skin_joints exceed palette"},
        {"96 skin joints (body)", [](GlbSpec& s) { s.extraNodes = 75; s.extraSkinJoints = 75; }, 2, true, ""},
        {"index past the vertex count", [](GlbSpec& s) { s.lastIndex = 21; }, 1, false, "index past the vertex count"},
        {"negative accessor offset",
         [](GlbSpec& s) { s.patch = [](nlohmann::json& j) { j["accessors"][0]["byteOffset"] = -12; }; }, 1, false,
         "negative offset or count"},
        {"negative view offset",
         [](GlbSpec& s) { s.patch = [](nlohmann::json& j) { j["bufferViews"][0]["byteOffset"] = -4096; }; }, 1,
         false, "negative offset or count"},
        {"count past the buffer",
         [](GlbSpec& s) { s.patch = [](nlohmann::json& j) { j["accessors"][0]["count"] = 4000000000u; }; }, 1, false, ""},
        {"negative count",
         [](GlbSpec& s) { s.patch = [](nlohmann::json& j) { j["accessors"][4]["count"] = -3; }; }, 1, false, ""},
    };
    for (const auto& c : cases) {
        // A new spec for each row keeps one row's changes from leaking into the next.
        GlbSpec spec;
        c.setup(spec);
        const SkinnedGlbModel m = loadFixture(spec, c.mode, dir.path());
        EXPECT_EQ(m.ok, c.ok) << c.name << ": " << m.error;
        if (!c.ok) {
            EXPECT_NE(m.error.find(c.error), std::string::npos) << c.name << ": " << m.error;
        }
    }
}

// The JSON chunk's length is the file's word: a 40-byte file claiming 2 GB
// must be refused without the loader asking for 2 GB. Run in a child whose
// address space leaves no room for that (not under AddressSanitizer, whose
// shadow memory needs the room itself).
TEST(GlbLoader, chunkLengthPastTheFile_refusedWithoutAllocatingIt)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "address space limits do not mix with AddressSanitizer";
#else
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("claims.glb"));
    {
        // The inner scope closes the file, and so flushes it, before the child process opens it.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // Five 4-byte words and 20 spaces make 40 bytes, matching the total in the third word.
        // Only the chunk length in the fourth word disagrees with the file.
        const std::uint32_t header[5] = {0x46546C67u, 2u, 40u, 0x7FFFFFF0u, 0x4E4F534Au};   // glTF, v2, JSON chunk
        f.write(reinterpret_cast<const char*>(header), sizeof header);
        f.write(QByteArray(20, ' '));
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The first field of statm is the process's total address space, in pages.
        std::ifstream statm("/proc/self/statm");
        unsigned long pages = 0;
        statm >> pages;
        // The limit covers the whole address space, so it is set relative to what is already
        // mapped. The extra 512 MB leaves room for normal work but not for the nearly 2 GB
        // claimed.
        const rlim_t room = rlim_t(pages) * rlim_t(::sysconf(_SC_PAGESIZE)) + (rlim_t(512) << 20);
        const rlimit limit{room, room};
        ::setrlimit(RLIMIT_AS, &limit);
        // The child reports through its exit code: 0 for refused, 2 for accepted. _exit skips
        // destructors and exit handlers, so the child does not delete the temporary folder the
        // parent still owns.
        SkinnedGlbModel m;
        ::_exit(loadSkinnedGlb(path, &m, 1) ? 2 : 0);
    }
    int status = 0;
    // A child killed by a signal, for example after an uncaught allocation failure, fails the
    // WIFEXITED check below instead of passing for a refusal.
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
#endif
}

TEST(GlbLoader, boneNames_prefixAndSideSuffix)
{
    QTemporaryDir dir;
    // A prefix is accepted, and so are a lower-case side suffix and none at all; an unknown suffix
    // leaves the bone unmatched.
    const struct { const char* prefix; const char* suffix; bool found; } cases[] = {
        {"pasted__", "_R", true}, {"", "_l", true}, {"", "", true}, {"pasted__", "_X", false}};
    for (const auto& c : cases) {
        GlbSpec spec;
        spec.namePrefix = c.prefix;
        spec.nameSuffix = c.suffix;
        const SkinnedGlbModel m = loadFixture(spec, 1, dir.path());
        // Entry 6 is Index_PIP_Joint in the order of kBones; a negative node index means it was
        // not found.
        EXPECT_EQ(m.handJointNodes[6] >= 0, c.found) << c.prefix << "Index_PIP_Joint" << c.suffix;
    }
}

TEST(GlbLoader, centimetreHands_areScaledAndRootScaleIsFixed)
{
    QTemporaryDir dir;
    {
        GlbSpec spec;
        spec.unit = 100.f;   // wrist to middle tip 18 units
        const SkinnedGlbModel m = loadFixture(spec, 1, dir.path());
        ASSERT_TRUE(m.ok) << m.error;
        // Joint 9 is the middle knuckle, written at 9 units and expected at 0.09 m. The vertex
        // check that follows makes sure the mesh is scaled along with the skeleton.
        EXPECT_NEAR(m.nodes[std::size_t(m.handJointNodes[9])].translation[1], 0.09f, 1e-5f);
        EXPECT_NEAR(m.primitives[0].positions[9 * 3 + 1], 0.09f, 1e-5f);
        // The length stored for joint 9 is the 3 cm to joint 10, not the 9 cm back to the wrist.
        EXPECT_NEAR(m.restBoneLengths[9], 0.03f, 1e-5f);
    }
    // In hand mode a root scale of 0.0105 is replaced by 1 while 0.012 is kept; in body mode
    // 0.0105 is kept as well.
    const struct { int mode; float scale; float expect; } cases[] = {
        {1, 0.0105f, 1.f}, {1, 0.012f, 0.012f}, {2, 0.0105f, 0.0105f}};
    for (const auto& c : cases) {
        GlbSpec spec;
        spec.rootScale = c.scale;
        const SkinnedGlbModel m = loadFixture(spec, c.mode, dir.path());
        ASSERT_TRUE(m.ok) << m.error;
        // Node 1 is the wrist, the only node writeGlb gives a scale.
        EXPECT_FLOAT_EQ(m.nodes[1].scale[0], c.expect) << "mode " << c.mode << " scale " << c.scale;
    }
}

// The generated models are read by the loader they were made for.
QString modelPath(const char* rel)
{
    // Model paths are relative to the folder in ORV_BIN_DIR, so the tests using them need that
    // variable set. They are decoded as UTF-8 because one folder name is not ASCII.
    return QDir(qEnvironmentVariable("ORV_BIN_DIR")).filePath(QString::fromUtf8(rel));
}

TEST(HandSkin, paletteTimesRestJoint_isTrackedJoint_bothSides)
{
    const char* files[] = {"web/SK_hand9/SK_hand9_l.glb", "web/SK_hand9/SK_hand9_r.glb",
                           "web/写实手_新/SK_hand10_2_l.glb", "web/写实手_新/SK_hand10_2_r.glb"};
    for (const char* file : files) {
        SkinnedGlbModel m;
        ASSERT_TRUE(loadSkinnedGlb(modelPath(file), &m, 1)) << file << ": " << m.error;
        ASSERT_TRUE(m.palmReady) << file;
        // The side comes from the file name, so that the simulated motion matches the model's
        // hand.
        const bool right = QString::fromUtf8(file).endsWith(QLatin1String("_r.glb"));
        const HandFrameSnapshot s = viewtest::gloveFrame(right, 1.3, 1);
        QVector3D tracked[21];
        // The constant shift moves the wrist away from its sampled position, so a solve that
        // ignored the hand's translation would fail.
        for (int j = 0; j < 21; ++j)
            tracked[j] = QVector3D(s.jointPos[j][0], s.jointPos[j][1], s.jointPos[j][2]) + QVector3D(0.1f, 0.2f, 0.3f);
        QMatrix4x4 palette[kSkinPaletteSize];
        solveHandSkinPalette(m, tracked, palette);
        const auto globals = computeGlobalMatrices(m);
        for (int j = 0; j < 21; ++j) {
            // Two numberings meet here: the palette is indexed by skin slot, the global matrices
            // by node.
            const int slot = m.handJointSkinSlots[j];
            ASSERT_GE(slot, 0) << file << " joint " << j;
            // The last column of a global matrix is the node's rest position in model space.
            const QVector3D rest = globals[std::size_t(m.handJointNodes[j])].column(3).toVector3D();
            const QVector3D got = palette[slot].map(rest);
            EXPECT_LT((got - tracked[j]).length(), 2e-4f) << file << " joint " << j;
        }
    }
}

TEST(HandSkin, oversizedOrFailedModel_givesTheIdentityPalette)
{
    SkinnedGlbModel m;
    ASSERT_TRUE(loadSkinnedGlb(modelPath("web/SK_hand9/SK_hand9_r.glb"), &m, 1));
    QVector3D tracked[21];
    for (auto& t : tracked)
        t = QVector3D(1, 2, 3);
    QMatrix4x4 palette[kSkinPaletteSize];
    // One node more than the 48 a hand may have. The loader would refuse such a file, so the model
    // is enlarged after loading to reach the solver's own check.
    m.nodes.resize(49);
    solveHandSkinPalette(m, tracked, palette);
    for (const auto& p : palette)
        EXPECT_TRUE(p.isIdentity());
}

TEST(HandSkin, palmBend_ofTheRestHand_reproducesTheRestPalm)
{
    SkinnedGlbModel m;
    ASSERT_TRUE(loadSkinnedGlb(modelPath("web/SK_hand9/SK_hand9_r.glb"), &m, 1));
    const auto g = computeGlobalMatrices(m);
    QVector3D rest[21];
    // Feeding the model's own rest joints back in means the deformation should move nothing.
    for (int j = 0; j < 21; ++j)
        rest[j] = g[std::size_t(m.handJointNodes[j])].column(3).toVector3D();
    const SkinnedPrimitive& p = m.primitives[0];
    // Prefilled with -7, so a palm vertex the deformation failed to write shows up as a large
    // difference.
    std::vector<float> out(p.positions.size(), -7.f);
    ASSERT_TRUE(deformHandMeshFromJoints(m, rest, p, &out));
    int palm = 0;
    for (std::size_t v = 0; v < p.fingerOfVertex.size(); ++v) {
        // Vertices with a negative finger number are left out of the comparison.
        if (p.fingerOfVertex[v] < 0)
            continue;
        ++palm;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(out[3 * v + std::size_t(k)], p.positions[3 * v + std::size_t(k)], 1e-5f);
    }
    // Guards against passing without having compared a meaningful number of vertices.
    EXPECT_GT(palm, 100);
}

} // namespace

namespace {

// The left models are the right ones mirrored: x negated, every node scale
// positive, and triangles still wound counter-clockwise seen from outside.
TEST(GeneratedHands, leftIsATrueMirrorOfRight)
{
    for (const char* stem : {"web/SK_hand9/SK_hand9", "web/SK_Skeleton/SK_Skeleton_hand", "web/写实手_新/SK_hand10_2"}) {
        SkinnedGlbModel l, r;
        ASSERT_TRUE(loadSkinnedGlb(modelPath((std::string(stem) + "_l.glb").c_str()), &l, 1)) << stem;
        ASSERT_TRUE(loadSkinnedGlb(modelPath((std::string(stem) + "_r.glb").c_str()), &r, 1)) << stem;
        const auto& pl = l.primitives[0].positions;
        const auto& pr = r.primitives[0].positions;
        ASSERT_EQ(pl.size(), pr.size()) << stem;
        // Steps through x, y, z triples and pairs vertices by index, so both files must list them
        // in the same order.
        for (std::size_t v = 0; v < pl.size(); v += 3) {
            ASSERT_FLOAT_EQ(pl[v], -pr[v]) << stem;
            ASSERT_FLOAT_EQ(pl[v + 1], pr[v + 1]) << stem;
        }
        for (const auto* m : {&l, &r}) {
            // A mirror made with a negative node scale would fail here; the mirroring has to be in
            // the vertex data.
            for (const auto& n : m->nodes)
                EXPECT_TRUE(n.scale[0] > 0 && n.scale[1] > 0 && n.scale[2] > 0) << stem;
            const auto& p = m->primitives[0];
            int outward = 0, inward = 0;
            for (std::size_t t = 0; t + 2 < p.indices.size(); t += 3) {
                QVector3D c[3], n;
                for (int k = 0; k < 3; ++k) {
                    const std::size_t i = p.indices[t + std::size_t(k)];
                    c[k] = QVector3D(p.positions[3 * i], p.positions[3 * i + 1], p.positions[3 * i + 2]);
                    // The three vertex normals are summed without normalising, since only the sign
                    // of the dot product below matters.
                    n += QVector3D(p.normals[3 * i], p.normals[3 * i + 1], p.normals[3 * i + 2]);
                }
                // Points to the side from which the corners run counter-clockwise: (0,0,0),
                // (1,0,0), (0,1,0) gives (0,0,1). Agreement with the summed normals counts as
                // outward.
                const QVector3D face = QVector3D::crossProduct(c[1] - c[0], c[2] - c[0]);
                if (face.length() < 1e-9f)
                    continue;   // pole triangles of the caps have no area
                (QVector3D::dotProduct(face, n) > 0 ? outward : inward) += 1;
            }
            // Tolerates a few triangles facing the other way: with none inward at least 21 outward
            // are needed, with 5 inward more than 100.
            EXPECT_GT(outward, 20 * std::max(inward, 1)) << stem << (m == &l ? " left" : " right");
        }
    }
}

} // namespace
