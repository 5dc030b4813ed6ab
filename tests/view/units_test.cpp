// The view's pure parts without a GL context: One Euro numbers, camera
// distances, settings normalisation, sensor model files refused on bad
// accessors (patched copies of the generated files), the sensor page trail
// rules and the body posing cases on the generated body model.
#include "BodySkeleton.h"
#include "HandSkinSolver.h"
#include "OneEuroFilter.h"
#include "SensorMesh.h"
#include "SensorPage.h"
#include "ViewCamera.h"
#include "ViewSettings.h"
#include "ViewTestFrames.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/stat.h>

#include <cmath>
#include <functional>

using namespace orv;

namespace {

// Resolves a path such as web/SK_robot_4.glb against the folder in ORV_BIN_DIR. With the variable
// unset QDir gets an empty path, which means the current directory, so the tests then find their
// models only when started from the right folder.
QString binFile(const char* rel)
{
    return QDir(qEnvironmentVariable("ORV_BIN_DIR")).filePath(QString::fromUtf8(rel));
}

TEST(OneEuro, mediumPreset_firstStepsMatchTheFormula)
{
    // One state serves the three calls below, so their order is part of the test: each result
    // depends on the sample before it.
    OneEuroState s;
    const OneEuroPreset p = oneEuroPreset(QStringLiteral("medium"));
    EXPECT_FLOAT_EQ(OneEuroFilter::filter(s, p, 0.f, 0.01f), 0.f);   // initialises
    EXPECT_NEAR(OneEuroFilter::filter(s, p, 1.f, 0.01f), 0.457817f, 1e-5f);
    // The second step closes slightly more of the remaining gap than the first: (0.709855 -
    // 0.457817) / 0.542183 is about 46.5 percent, against 45.8 percent. A filter with one fixed
    // smoothing factor would repeat the same share.
    EXPECT_NEAR(OneEuroFilter::filter(s, p, 1.f, 0.01f), 0.709855f, 1e-5f);
    // Unknown texts filter like "weak"; the forearm/body setters turn them into "none".
    EXPECT_FLOAT_EQ(oneEuroPreset(QStringLiteral("oneeuro")).minCutoff, 18.f);
    EXPECT_EQ(normalizeFilterLevel(QStringLiteral("oneeuro")), QStringLiteral("none"));
    EXPECT_EQ(normalizeFilterLevel(QStringLiteral("very_strong")), QStringLiteral("very_strong"));
}

TEST(ViewCameraTest, distancesFitTheScene)
{
    ViewCamera c;
    // The first two rows differ only in the both flag, which moves the camera back by a factor of
    // 1.125 (0.598725 to 0.673566). The last row passes values under both lower limits, so its
    // distance must come from the limits and not from the inputs.
    const struct { const char* page; bool both; float aspect; float zoom; float expect; } cases[] = {
        {"glb", false, 800.f / 600.f, 1.f, 0.598725f},
        {"glb", true, 800.f / 600.f, 1.f, 0.673566f},
        {"body", false, 0.1f, 0.1f, 1.646494f},   // aspect 0.25 and zoom 0.2 at the limits
    };
    for (const auto& k : cases) {
        // Zoom is state of the camera, while page, aspect and both are arguments of frame().
        c.zoom = k.zoom;
        EXPECT_NEAR(c.frame(k.aspect, QLatin1String(k.page), k.both).distance, k.expect, 1e-4f) << k.page;
    }
    // The loop leaves zoom at 0.1 from its last row, so it goes back to 1 before the direction
    // checks.
    c.zoom = 1.f;
    c.pitch = 3.f;
    // The y of a unit direction is the sine of its elevation, so asin gives the angle back. A
    // pitch of 3 has to stop at 1.4 rad, about 80 degrees and short of straight up; without the
    // limit the angle would pass the vertical and asin would give a small value.
    EXPECT_NEAR(std::asin(c.frame(1.f, QStringLiteral("glb"), false).direction.y()), 1.4f, 1e-5f);
    c.pitch = 0.f;
    const CameraFrame f = c.frame(1.f, QStringLiteral("glb"), false);
    EXPECT_LT(f.eye().z(), f.target.z());   // looks along +z from negative z
    // Pitch 0 is not level: the direction keeps a base elevation of about 5.7 degrees.
    EXPECT_NEAR(std::asin(f.direction.y()), 0.0997f, 1e-3f);
}

TEST(ViewSettingsTest, normalisation)
{
    ViewSettings s;
    // NaN needs its own row because it compares false with both bounds, so a plain clamp to 0..1
    // would hand it on.
    const struct { double in; float out; } stretch[] = {{1.7, 1.f}, {-0.3, 0.f}, {std::nan(""), 0.f}, {0.4, 0.4f}};
    for (const auto& k : stretch) {
        // The hand style "metal" and the light "x" are unknown texts on purpose. After the loop
        // they must read "debug" and "lit".
        s.apply(QStringLiteral("glb"), true, true, false, QStringLiteral("sensor"), s.trajectoryFilter,
                QStringLiteral("metal"), k.in, QStringLiteral("x"), false);
        EXPECT_FLOAT_EQ(s.stretchStrength, k.out) << k.in;
    }
    EXPECT_EQ(s.handStyle, QStringLiteral("debug"));
    EXPECT_EQ(s.light, QStringLiteral("lit"));
    EXPECT_TRUE(s.apply(QStringLiteral("raw"), true, true, false, QStringLiteral("balls"), QStringLiteral("none"),
                        QStringLiteral("capsule"), 0.8, QStringLiteral("flat"), false));
    EXPECT_EQ(s.rawStyle, QStringLiteral("trackball"));
    // This call differs from the one before it only in the style text: "balls" returned true,
    // "sensor" returns false.
    EXPECT_FALSE(s.apply(QStringLiteral("raw"), true, true, false, QStringLiteral("sensor"), QStringLiteral("none"),
                         QStringLiteral("capsule"), 0.8, QStringLiteral("flat"), false));
    // The row order matters because the check reads finger 2 each time. Scales are held to
    // 0.7..1.3 and NaN becomes 1; the row for finger 5, outside the five fingers, then has to
    // leave that 1 in place instead of storing 1.2.
    const struct { int finger; float scale; float expect; } caps[] = {
        {2, 0.5f, 0.7f}, {2, 1.5f, 1.3f}, {2, std::nanf(""), 1.f}, {5, 1.2f, 1.f}};
    for (const auto& k : caps) {
        s.setCapsuleThickness(k.finger, k.scale);
        EXPECT_FLOAT_EQ(s.capsuleScale[2], k.expect) << k.finger << " " << k.scale;
    }
}

TEST(SensorPageTest, trailsAndTimeSteps)
{
    SensorPage page;
    // A default placement and an unchanged point keep calibration and geometry out of the test, so
    // only the trail and filter rules decide the results.
    auto placement = [](int, bool) { return SensorPlacement(); };
    auto same = [](int, int, const QVector3D& p) { return p; };
    HandFrameSnapshot s = viewtest::gloveFrame(true, 0.0, 1);
    // Feeds 300 samples 10 ms apart, from 1000 to 3990 ms. The trail ends with 256 of them, so its
    // length is capped by count as well as by age.
    for (int i = 0; i < 300; ++i)
        page.ingest(s, 1000 + 10 * i, QStringLiteral("medium"), true, placement, same);
    EXPECT_EQ(page.side(1).trails[0].count, 256);
    // The newest sample is from 3990 ms, so at this time even that one is 3301 ms old and the
    // whole trail has to go.
    page.side(1).trails[0].expire(1000 + 10 * 299 + 3301, SensorPage::kTrailMs);
    EXPECT_EQ(page.side(1).trails[0].count, 0);
    // A frame 200 ms after the previous one restarts the filters.
    page.ingest(s, 1000 + 10 * 299 + 200, QStringLiteral("medium"), true, placement, same);
    EXPECT_FALSE(page.side(1).filters[0][0].initialised);
    // An invalid sensor loses its trail at once.
    s.sensorValid[3] = 0;
    // This frame comes 10 ms after the one at 4190 ms, so no time gap is involved and the cleared
    // sensorValid entry alone accounts for the empty trail.
    page.ingest(s, 1000 + 10 * 299 + 210, QStringLiteral("medium"), true, placement, same);
    EXPECT_EQ(page.side(1).trails[3].count, 0);
}

// Copies a generated sensor model into dir with its JSON changed.
QString patchedSensor(const QTemporaryDir& dir, const std::function<void(QJsonObject&)>& patch)
{
    QFile src(binFile("web/sensor_models/finger.gltf"));
    // EXPECT is used because the ASSERT macros return without a value and so do not compile in a
    // function that returns a QString.
    EXPECT_TRUE(src.open(QIODevice::ReadOnly));
    QJsonObject root = QJsonDocument::fromJson(src.readAll()).object();
    patch(root);
    // The buffer has to lie beside the model that names it. QFile::copy does not overwrite, so on
    // later calls with the same dir it fails and the identical earlier copy stays in use.
    QFile::copy(binFile("web/sensor_models/finger.bin"), dir.filePath(QStringLiteral("finger.bin")));
    const QString path = dir.filePath(QStringLiteral("finger.gltf"));
    // Each call with the same dir writes the same finger.gltf, so a patched model has to be loaded
    // before the next one is made.
    QFile out(path);
    EXPECT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(QJsonDocument(root).toJson());
    // There is no close() here: the destructor of out flushes and closes the file on return,
    // before the caller's load opens it.
    return path;
}

// Qt's JSON containers are values, so a and o are copies. The change reaches root only through the
// write-back from the inside out: object into array, then array into root. The value is a double,
// as JSON numbers are, which lets a case pass 4e9, more than a 32-bit int holds.
void setAccessorField(QJsonObject& root, int accessor, const char* key, double value)
{
    QJsonArray a = root[QStringLiteral("accessors")].toArray();
    QJsonObject o = a[accessor].toObject();
    o[QLatin1String(key)] = value;
    a[accessor] = o;
    root[QStringLiteral("accessors")] = a;
}

TEST(SensorMeshTest, generatedFilesLoad_badAccessorsAndIndicesAreRefused)
{
    for (const char* f : {"hand.gltf", "finger.gltf", "finger_f1_red.gltf"}) {
        SensorMesh m;
        EXPECT_TRUE(m.load(binFile((std::string("web/sensor_models/") + f).c_str()))) << f;
    }
    SensorMesh red;
    // ASSERT stops the test here on failure, since the next line indexes into the loaded colours.
    ASSERT_TRUE(red.load(binFile("web/sensor_models/finger_f1_red.gltf")));
    EXPECT_GT(red.colours()[0], red.colours()[1] + 0.5f) << "the thumb shell is red";
    QTemporaryDir dir;
    const struct { const char* name; std::function<void(QJsonObject&)> patch; } cases[] = {
        // Accessor 2 is the first primitive's index list; the second primitive still loads.
        {"negative offset", [](QJsonObject& r) { setAccessorField(r, 0, "byteOffset", -12); }},
        {"negative count", [](QJsonObject& r) { setAccessorField(r, 0, "count", -5); }},
        {"huge count", [](QJsonObject& r) { setAccessorField(r, 0, "count", 4e9); }},
    };
    for (const auto& c : cases) {
        SensorMesh m;
        const bool ok = m.load(patchedSensor(dir, c.patch));
        // The refused primitive is left out: fewer vertices than the whole file.
        SensorMesh whole;
        whole.load(binFile("web/sensor_models/finger.gltf"));
        // Two outcomes count as refusal: the load fails as a whole, or it succeeds with fewer
        // vertices than the unpatched file. Loading all the vertices despite the bad accessor is
        // the failure.
        EXPECT_TRUE(!ok || m.vertexCount() < whole.vertexCount()) << c.name;
    }
    // An index past its primitive's vertices refuses the whole file (raising
    // the vertex count below the index makes it point past the end).
    SensorMesh m;
    // A count of 3 is valid for the accessor itself, so reading it succeeds and only the index
    // check can refuse the file: with three vertices, indices 0 to 2 are the last allowed.
    EXPECT_FALSE(m.load(patchedSensor(dir, [](QJsonObject& r) { setAccessorField(r, 0, "count", 3); })));
}

TEST(SensorMeshTest, accessorSizesPastTheBuffer_areRefusedWithoutWrapping)
{
    const std::vector<std::uint8_t> bytes(64, 0);
    // An element is three 4-byte floats, 12 bytes. Four elements at stride 16 start at 0, 16, 32
    // and 48 and end at byte 60, inside the 64; a fifth would start at 64 and end at 76. A double
    // outside the 64-bit range has no defined conversion to an integer in C++, so those rows need
    // a range check before the cast.
    const struct { const char* name; double count; double stride; double offset; bool ok; } cases[] = {
        {"whole buffer", 4, 16, 0, true},
        // 2^24 + 1 elements 2^40 bytes apart: stride * (count - 1) is 2^64, 0 in 64 bits.
        {"stride times count wraps", 16777217.0, 1099511627776.0, 0, false},
        {"count past the 64-bit range", 2e54, 0, 0, false},
        {"offset past the 64-bit range", 1, 0, 2e54, false},
        {"offset below the 64-bit range", 1, 0, -2e54, false},
        {"one element too many", 5, 16, 0, false},
    };
    for (const auto& c : cases) {
        QJsonObject acc{{"bufferView", 0}, {"componentType", 5126}, {"type", "VEC3"}, {"count", c.count},
                        {"byteOffset", c.offset}};
        QJsonObject view{{"buffer", 0}};
        // A stride of 0 in the table means that the key is left out, and glTF then takes the
        // elements as tightly packed.
        if (c.stride > 0)
            view[QStringLiteral("byteStride")] = c.stride;
        std::vector<std::uint8_t> out;
        int count = 0;
        EXPECT_EQ(c.ok, readGltfAccessor(QJsonArray{acc}, QJsonArray{view}, bytes.data(), std::int64_t(bytes.size()),
                                         0, 5126, 3, &out, &count))
            << c.name;
    }
}

// Warnings of the view's log while a test runs.
struct LogCapture {
    // Qt takes a plain function pointer as handler, so the lines and the previous handler have to
    // be static. Two captures must not overlap: the second would clear the lines of the first and
    // save handle as its previous handler. Captured messages are not passed on.
    LogCapture() { s_lines.clear(); s_prev = qInstallMessageHandler(&LogCapture::handle); }
    ~LogCapture() { qInstallMessageHandler(s_prev); }
    static void handle(QtMsgType, const QMessageLogContext&, const QString& msg) { s_lines << msg; }
    QString text() const { return s_lines.join(QLatin1Char('\n')); }
    static inline QStringList s_lines;
    static inline QtMessageHandler s_prev = nullptr;
};

// The buffer named by a model must be a regular file inside the model's
// folder: a path out of it, a device or a FIFO is refused with a warning
// instead of being read (a FIFO would block the view, /dev/zero never ends).
TEST(SensorMeshTest, bufferOutsideTheFolderOrNotARegularFile_isRefusedAndLogged)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QDir root(dir.path());
    ASSERT_TRUE(root.mkdir(QStringLiteral("models")));
    const QDir models(root.filePath(QStringLiteral("models")));
    const QString bin = binFile("web/sensor_models/finger.bin");
    ASSERT_TRUE(QFile::copy(bin, root.filePath(QStringLiteral("outside.bin"))));
    // On Unix this is a symbolic link: its name lies inside models, its target outside, so
    // checking the text of the path is not enough to refuse it.
    ASSERT_TRUE(QFile::link(root.filePath(QStringLiteral("outside.bin")), models.filePath(QStringLiteral("link.bin"))));
    ASSERT_EQ(::mkfifo(QFile::encodeName(models.filePath(QStringLiteral("fifo.bin"))).constData(), 0600), 0);
    // A sparse file just past the size limit; its first bytes are the real buffer.
    ASSERT_TRUE(QFile::copy(bin, models.filePath(QStringLiteral("big.bin"))));
    {
        QFile big(models.filePath(QStringLiteral("big.bin")));
        // The size is 32 * 1048576 + 1 = 33554433 bytes. Because the file starts with the real
        // data, only its size can be the reason for the refusal.
        ASSERT_TRUE(big.resize((qint64(32) << 20) + 1));
    }
    // The first row is the control: it shows that the rewritten model loads with a good uri, so
    // the other rows fail because of the uri alone.
    const struct { QString uri; bool ok; } cases[] = {
        {QStringLiteral("finger.bin"), true},
        {QStringLiteral("../outside.bin"), false},
        {QStringLiteral("sub/../../outside.bin"), false},
        {QStringLiteral("..\\outside.bin"), false},
        {root.filePath(QStringLiteral("outside.bin")), false},
        {QStringLiteral("link.bin"), false},
        {QStringLiteral("fifo.bin"), false},
        {QStringLiteral("big.bin"), false},
        {QStringLiteral("/dev/zero"), false},
        {QString(), false},
    };
    QFile src(binFile("web/sensor_models/finger.gltf"));
    ASSERT_TRUE(src.open(QIODevice::ReadOnly));
    const QJsonObject original = QJsonDocument::fromJson(src.readAll()).object();
    QFile::copy(bin, models.filePath(QStringLiteral("finger.bin")));
    for (const auto& c : cases) {
        // Starts again from the unpatched object, so no case inherits the uri of the one before.
        QJsonObject r = original;
        QJsonArray buffers = r[QStringLiteral("buffers")].toArray();
        QJsonObject b = buffers[0].toObject();
        b[QStringLiteral("uri")] = c.uri;
        buffers[0] = b;
        r[QStringLiteral("buffers")] = buffers;
        const QString path = models.filePath(QStringLiteral("finger.gltf"));
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(QJsonDocument(r).toJson());
        // Here out is still in scope when the model is loaded, so without this close part of the
        // JSON could still sit in its write buffer.
        out.close();
        // Declared inside the loop, so each case sees only its own messages and the earlier
        // handler is back before the next capture begins.
        LogCapture log;
        SensorMesh m;
        EXPECT_EQ(m.load(path), c.ok) << c.uri.toStdString();
        // A refusal has to show in two places: as a warning in the log and as an error text on the
        // mesh.
        if (!c.ok) {
            EXPECT_TRUE(log.text().contains(QStringLiteral("[viz] sensor bin refused")))
                << c.uri.toStdString() << ": " << log.text().toStdString();
            EXPECT_FALSE(m.errorText().isEmpty()) << c.uri.toStdString();
        }
    }
    // The model file itself is read the same way.
    LogCapture log;
    SensorMesh m;
    // Opening a FIFO for reading waits for a writer, and there is none here, so a load that opened
    // it first and checked later would hang the test.
    EXPECT_FALSE(m.load(models.filePath(QStringLiteral("fifo.bin"))));
    EXPECT_TRUE(log.text().contains(QStringLiteral("[viz] sensor glTF refused"))) << log.text().toStdString();
}

class BodyPose : public ::testing::Test {
protected:
    // GoogleTest makes a new fixture for each test, so poses do not carry over between tests. A
    // fatal failure in SetUp also skips the test body, which would otherwise pose an unloaded
    // skeleton.
    void SetUp() override { ASSERT_TRUE(sk.load(binFile("web/SK_robot_4.glb"))) << sk.errorText().toStdString(); }
    BodySkeleton sk;
};

TEST_F(BodyPose, waistMovesTheHips_andRestPaletteIsMeshRest)
{
    QMatrix4x4 palette[kSkinPaletteSize];
    sk.skinPalette(palette);
    // At rest every used entry is the mesh's rest matrix (centimetres to metres).
    for (int k = 0; k < sk.skinJointCount(); ++k)
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(palette[k].constData()[i], palette[0].constData()[i], 1e-5f) << k;
    EXPECT_NEAR(palette[0](0, 0), 0.01f, 1e-6f);
    // The entry just past the last joint has to be identity, which also requires the model to have
    // fewer joints than kSkinPaletteSize.
    EXPECT_TRUE(palette[sk.skinJointCount()].isIdentity());
    BodyFrame f;
    f.valid = true;
    f.names << QStringLiteral("Waist");
    f.parents << -1;
    // One metre up is z in the frame but y in the model, so the hips are expected at (0, 1, 0).
    f.positions << QVector3D(0, 0, 1);
    f.rotations << QQuaternion();
    sk.applyPose(f, 0.8f);
    EXPECT_LT((sk.globalPos(sk.hipsBone()) - QVector3D(0, 1, 0)).length(), 1e-4f);
}

TEST_F(BodyPose, quarterTurnAboutFrameX_turnsTheBoneAboutModelZ)
{
    BodyFrame f = viewtest::madeUpBody();
    for (auto& q : f.rotations)
        q = QQuaternion();
    const int chest = f.names.indexOf(QStringLiteral("Chest"));
    // The arguments are w, x, y, z. With w = x = 0.7071, the cosine and sine of 45 degrees, this
    // is a 90 degree turn about x.
    f.rotations[chest] = QQuaternion(0.7071068f, 0.7071068f, 0, 0);
    sk.applyPose(f, 0.f);
    const int b = sk.boneIndex(QStringLiteral("Spine2"));
    // Multiplying by the inverse of the rest rotation leaves only the turn the pose added, in
    // model axes. A quarter turn about model z takes (1, 0, 0) to (0, 1, 0).
    const QQuaternion change = rotationFromMatrix(sk.bone(b).globalMatrix) * sk.bone(b).restGlobalRotation.conjugated();
    const QVector3D turned = change.rotatedVector(QVector3D(1, 0, 0));
    EXPECT_LT((turned - QVector3D(0, 1, 0)).length(), 1e-3f) << turned.x() << "," << turned.y() << "," << turned.z();
}

TEST_F(BodyPose, jointsCloserThan5mm_leaveTheBoneAtRest)
{
    // The gaps of 4 and 6 mm lie on either side of the 5 mm limit, under which the direction
    // between two joints is too uncertain to aim a bone.
    const struct { float gap; bool turns; } cases[] = {{0.004f, false}, {0.006f, true}};
    for (const auto& c : cases) {
        BodyFrame f = viewtest::madeUpBody();
        const int neck = f.names.indexOf(QStringLiteral("Neck")), head = f.names.indexOf(QStringLiteral("Head"));
        f.positions[head] = f.positions[neck] + QVector3D(0, 0, c.gap);
        // The 40 degree turn makes a posed head differ clearly from its rest rotation, so the
        // comparison below can tell the two cases apart.
        f.rotations[head] = QQuaternion::fromAxisAndAngle(0, 0, 1, 40);
        sk.applyPose(f, 0.f);
        const int b = sk.boneIndex(QStringLiteral("Head"));
        const bool atRest = qFuzzyCompare(sk.bone(b).localRotation, sk.bone(b).restRotation);
        EXPECT_EQ(!atRest, c.turns) << c.gap;
    }
}

TEST_F(BodyPose, armsFollowTheTrackedElbowAndWrist)
{
    const BodyFrame f = viewtest::madeUpBody();
    sk.applyPose(f, 0.8f);
    const int elbow = f.names.indexOf(QStringLiteral("LeftElbow")), wrist = f.names.indexOf(QStringLiteral("LeftWrist"));
    const QVector3D fore = sk.globalPos(sk.boneIndex(QStringLiteral("LeftForeArm")));
    EXPECT_LT((fore - frameToModel(f.positions[elbow])).length(), 1e-3f);
    // The forearm's -Z axis points at the tracked wrist.
    const QVector3D axis = rotationFromMatrix(sk.bone(sk.boneIndex(QStringLiteral("LeftForeArm"))).globalMatrix)
                               .rotatedVector(QVector3D(0, 0, -1));
    const QVector3D want = (frameToModel(f.positions[wrist]) - frameToModel(f.positions[elbow])).normalized();
    // A dot product of 0.999 between unit vectors allows about 2.6 degrees of error.
    EXPECT_GT(QVector3D::dotProduct(axis, want), 0.999f);
    // Same frame twice: identical stretched vertices.
    const std::vector<float> first = sk.workingPositions(0);
    sk.applyPose(f, 0.8f);
    EXPECT_EQ(first, sk.workingPositions(0));
    // Two empty lists would also compare equal, so this keeps the check above from passing on
    // nothing.
    EXPECT_FALSE(first.empty());
}

TEST_F(BodyPose, aimBoneWithFromEqualTo_pointsMinusZAlongMinusZ)
{
    const int b = sk.boneIndex(QStringLiteral("LeftArm"));
    // Equal points give a zero direction that cannot be normalised. The bone must then get a fixed
    // direction; a NaN would fail the length check below as well.
    sk.aimBone(b, QVector3D(0.1f, 1.f, 0.f), QVector3D(0.1f, 1.f, 0.f));
    // The global matrix read next has to be refreshed after aimBone has changed the bone.
    sk.updateGlobals();
    const QVector3D axis = rotationFromMatrix(sk.bone(b).globalMatrix).rotatedVector(QVector3D(0, 0, -1));
    EXPECT_LT((axis - QVector3D(0, 0, -1)).length(), 1e-4f);
}

} // namespace
