// BVH recording: the session writer against a golden file and a forward-
// kinematics reader that rebuilds every joint from OFFSET and CHANNELS, the
// Euler helpers with tables, and the record service on its writer thread.
#include "BvhFrame.h"
#include "BvhRecordService.h"
#include "BvhSessionWriter.h"
#include "OutputFrame.h"
#include "TestApp.h"
#include "Wait.h"
#include "rec_test_support.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

using namespace orv;
using namespace orv::rectest;
using namespace orv::testsupport;

namespace {

const QString kGolden = QStringLiteral(ORV_REC_GOLDEN_DIR "/bvh_session/right_hand.bvh");

using Mat = std::array<double, 9>;

Mat matMul(const Mat& a, const Mat& b)
{
    Mat m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                m[r * 3 + c] += a[r * 3 + k] * b[k * 3 + c];
    return m;
}

Mat axisRot(char axis, double deg)
{
    const double a = deg * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    if (axis == 'X')
        return {1, 0, 0, 0, c, -s, 0, s, c};
    if (axis == 'Y')
        return {c, 0, s, 0, 1, 0, -s, 0, c};
    return {c, -s, 0, s, c, 0, 0, 0, 1};
}

// A small BVH reader: joints in file order with parent, offset and channels.
struct BvhJoint {
    std::string name;
    int parent = -1;
    double offset[3] = {};
    std::vector<std::string> channels;
};

struct BvhFile {
    std::vector<BvhJoint> joints;
    int endSites = 0;
    int frames = 0;
    std::vector<std::vector<double>> motion;
};

bool parseBvh(const std::string& text, BvhFile* out)
{
    std::istringstream in(text);
    std::string tok;
    std::vector<int> stack;
    bool inEnd = false;
    in >> tok;
    if (tok != "HIERARCHY")
        return false;
    while (in >> tok) {
        if (tok == "ROOT" || tok == "JOINT") {
            BvhJoint j;
            in >> j.name;
            j.parent = stack.empty() ? -1 : stack.back();
            out->joints.push_back(j);
        } else if (tok == "End") {
            in >> tok;   // Site
            inEnd = true;
            ++out->endSites;
        } else if (tok == "{") {
            if (!inEnd)
                stack.push_back(int(out->joints.size()) - 1);
        } else if (tok == "}") {
            if (inEnd)
                inEnd = false;
            else
                stack.pop_back();
        } else if (tok == "OFFSET") {
            double o[3];
            in >> o[0] >> o[1] >> o[2];
            if (!inEnd)
                std::copy(o, o + 3, out->joints.back().offset);
        } else if (tok == "CHANNELS") {
            int n = 0;
            in >> n;
            for (int i = 0; i < n; ++i) {
                in >> tok;
                out->joints.back().channels.push_back(tok);
            }
        } else if (tok == "MOTION") {
            break;
        }
    }
    in >> tok >> out->frames;   // Frames:
    in >> tok >> tok >> tok;    // Frame Time: value
    std::size_t values = 0;
    for (const BvhJoint& j : out->joints)
        values += j.channels.size();
    for (int f = 0; f < out->frames; ++f) {
        std::vector<double> row(values);
        for (double& v : row)
            if (!(in >> v))
                return false;
        out->motion.push_back(row);
    }
    return in >> tok ? false : true;   // nothing after the last frame
}

// World positions (metres) of every joint of one motion frame.
std::vector<std::array<double, 3>> forwardKinematics(const BvhFile& bvh, int frame)
{
    std::vector<std::array<double, 3>> pos(bvh.joints.size());
    std::vector<Mat> rot(bvh.joints.size());
    std::size_t k = 0;
    for (std::size_t j = 0; j < bvh.joints.size(); ++j) {
        const BvhJoint& joint = bvh.joints[j];
        double p[3] = {joint.offset[0], joint.offset[1], joint.offset[2]};
        Mat local{1, 0, 0, 0, 1, 0, 0, 0, 1};
        for (const std::string& ch : joint.channels) {
            const double v = bvh.motion[frame][k++];
            if (ch.size() == 9 && ch.substr(1) == "position")
                p[ch[0] - 'X'] = v;
            else
                local = matMul(local, axisRot(ch[0], v));
        }
        if (joint.parent < 0) {
            rot[j] = local;
            pos[j] = {p[0] / 100, p[1] / 100, p[2] / 100};
            continue;
        }
        const Mat& R = rot[joint.parent];
        for (int r = 0; r < 3; ++r)
            pos[j][r] = pos[joint.parent][r] + (R[r * 3] * p[0] + R[r * 3 + 1] * p[1] + R[r * 3 + 2] * p[2]) / 100;
        rot[j] = matMul(R, local);
    }
    return pos;
}

QString writeSession(const QString& dir, const std::vector<HandFrameSnapshot>& frames, QString* error)
{
    BvhSessionWriter w;
    EXPECT_TRUE(w.openInFolder(dir, error));
    for (const HandFrameSnapshot& s : frames)
        w.addFrame(makeRootRelativeFrame(s, kCoordModeInertial));
    w.finish(error);
    return dir;
}

} // namespace

TEST(BvhSessionWriter, goldenFrames_giveExactBytes)
{
    QTemporaryDir tmp;
    QString error;
    writeSession(tmp.path(), {fkHand(1, 0.0, 1, 10), fkHand(1, 0.4, 2, 20), fkHand(1, 0.8, 3, 30)}, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    const QByteArray actual = readAll(tmp.filePath(QStringLiteral("right_hand.bvh")));
    if (qEnvironmentVariableIsSet("ORV_REC_UPDATE_GOLDEN")) {
        QDir().mkpath(QFileInfo(kGolden).path());
        QFile f(kGolden);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(actual);
    }
    EXPECT_EQ(actual, readAll(kGolden));
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("left_hand.bvh"))));
    EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("right_hand.bvh.motion.part"))));
    const QJsonObject o = QJsonDocument::fromJson(readAll(tmp.filePath(QStringLiteral("session.json")))).object();
    EXPECT_EQ(o.value(QStringLiteral("files")).toArray(), QJsonArray{QStringLiteral("right_hand.bvh")});
    EXPECT_EQ(o.value(QStringLiteral("format_version")).toString(), QStringLiteral("1"));
}

TEST(BvhSessionWriter, forwardKinematicsOfFile_rebuildsInputSkeleton)
{
    QTemporaryDir tmp;
    QString error;
    std::vector<HandFrameSnapshot> frames;
    for (int i = 0; i < 60; ++i) {
        frames.push_back(fkHand(0, i * 0.15, i, i));
        frames.push_back(fkHand(1, i * 0.11 + 1, i, i));
    }
    HandFrameSnapshot noIk = fkHand(0, 0, 99, 99);
    noIk.ikValid = 0;   // skipped: no skeleton
    frames.push_back(noIk);
    writeSession(tmp.path(), frames, &error);
    ASSERT_TRUE(error.isEmpty()) << error.toStdString();
    for (int hand = 0; hand < 2; ++hand) {
        const QString name = hand == 0 ? QStringLiteral("left_hand.bvh") : QStringLiteral("right_hand.bvh");
        BvhFile bvh;
        ASSERT_TRUE(parseBvh(readAll(tmp.filePath(name)).toStdString(), &bvh)) << name.toStdString();
        ASSERT_EQ(bvh.joints.size(), 21u);
        EXPECT_EQ(bvh.endSites, 5);
        ASSERT_EQ(bvh.frames, 60);
        EXPECT_EQ(bvh.joints[0].channels.size(), 6u);
        for (int j = 0; j < 21; ++j)
            EXPECT_EQ(bvh.joints[j].name, kBvhJointNames[j]);
        for (int f = 0; f < 60; ++f) {
            ASSERT_EQ(bvh.motion[f].size(), 66u);
            const OutputFrame expect = makeRootRelativeFrame(frames[f * 2 + hand], kCoordModeInertial);
            const auto pos = forwardKinematics(bvh, f);
            for (int j = 0; j < 21; ++j)
                for (int c = 0; c < 3; ++c)
                    ASSERT_NEAR(pos[j][c], expect.wristRel[j].pos[c], 2e-5) << "hand " << hand << " frame " << f
                                                                            << " joint " << j;
            if (f > 0) {
                // Unwrapped: no channel jumps by more than half a turn.
                for (std::size_t k = 3; k < 66; ++k)
                    ASSERT_LE(std::abs(bvh.motion[f][k] - bvh.motion[f - 1][k]), 180.0);
            }
        }
    }
}

TEST(BvhSessionWriter, diskFullMidTake_failsAndKeepsAReadableFile)
{
    QTemporaryDir tmp;
    BvhSessionWriter w;
    QString error;
    ASSERT_TRUE(w.openInFolder(tmp.path(), &error));
    // A full disk, simulated by the file size limit (EFBIG instead of SIGXFSZ):
    // the first streamed block fits, the second does not.
    constexpr rlim_t kLimit = 300 * 1024;
    FileSizeCap cap(kLimit);
    ASSERT_TRUE(cap.active());
    int added = 0;
    for (; added < 5000 && !w.failed(); ++added)
        w.addFrame(makeRootRelativeFrame(fkHand(0, added * 0.01, added, added), kCoordModeInertial));
    cap.restore();
    ASSERT_TRUE(w.failed()) << "the size limit was never reached";
    EXPECT_FALSE(w.finish(&error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("无法写入 BVH"))) << error.toStdString();
    // What reached the disk whole is a consistent file: its frame count matches
    // its motion rows.
    BvhFile bvh;
    ASSERT_TRUE(parseBvh(readAll(tmp.filePath(QStringLiteral("left_hand.bvh"))).toStdString(), &bvh));
    EXPECT_GT(bvh.frames, 100);
    EXPECT_LT(bvh.frames, added);
    ASSERT_EQ(int(bvh.motion.size()), bvh.frames);
    EXPECT_EQ(bvh.motion.back().size(), 66u);
}

TEST(BvhFrame, eulerUnwrapAndGimbal_table)
{
    // A joint turning steadily about Z through 180°.
    BvhFrame prev, cur;
    double out[4];
    const double deg[4] = {175, 179, 181, 185};
    for (int i = 0; i < 4; ++i) {
        OutputFrame f;
        f.ikValid = 1;
        const double a = deg[i] * M_PI / 180;
        for (int j = 1; j < 21; ++j) {
            f.wristRel[j].quat[0] = 1;
        }
        f.wristRel[1].quat[0] = float(std::cos(a / 2));
        f.wristRel[1].quat[3] = float(std::sin(a / 2));
        cur = toBvhFrame(f);
        if (i > 0)
            unwrapEuler(prev, cur);
        out[i] = cur.eulerDeg[1][2];
        prev = cur;
    }
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(out[i], deg[i], 1e-3) << i;

    // Pitch +90° (L20 = -1): Y 90, Z 0, X from atan2(L01, L11).
    OutputFrame f;
    f.ikValid = 1;
    for (int j = 1; j < 21; ++j)
        f.wristRel[j].quat[0] = 1;
    f.wristRel[5].quat[0] = float(std::cos(M_PI / 4));
    f.wristRel[5].quat[2] = float(std::sin(M_PI / 4));
    const BvhFrame g = toBvhFrame(f);
    EXPECT_NEAR(g.eulerDeg[5][1], 90.0, 1e-3);
    EXPECT_EQ(g.eulerDeg[5][2], 0.0);
    EXPECT_NEAR(g.eulerDeg[5][0], std::atan2(g.rot[5][1], g.rot[5][4]) * 180 / M_PI, 1e-9);
    // A zero quaternion is the identity; the wrist is always the identity.
    EXPECT_EQ(g.rot[0][0], 1.0);
    EXPECT_EQ(g.eulerDeg[0][0], 0.0);
}

TEST(BvhRecordService, onlyFramesWithoutSkeleton_failWithClearText)
{
    coreApp();
    QTemporaryDir tmp;
    BvhRecordService svc;
    RecordRun run;
    watch(svc, run);
    svc.setOutputDir(tmp.path());
    svc.startRecording();
    ASSERT_TRUE(waitUntil([&] { return svc.isRecording(); }));
    HandFrameSnapshot s = fkHand(1, 0, 1, 1);
    s.ikValid = 0;
    for (int i = 0; i < 5; ++i)
        svc.onWorkerFrame(s);
    ASSERT_TRUE(svc.stopAndWait(5000));
    ASSERT_TRUE(waitUntil([&] { return run.finished; }));
    EXPECT_FALSE(run.ok);
    EXPECT_EQ(run.count, 0);
    EXPECT_TRUE(std::find(run.messages.begin(), run.messages.end(), QStringLiteral("BVH 录制失败: 没有可用骨架帧"))
                != run.messages.end());
    EXPECT_TRUE(run.messages.back().startsWith(QStringLiteral("BVH 录制未完成 frames=0")));
    // Nothing was kept, so no empty session folder is left behind.
    EXPECT_TRUE(run.dir.isEmpty());
    EXPECT_TRUE(QDir(tmp.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot));
}

TEST(BvhRecordService, diskFillsMidTake_keepsWholeFilesAndNoTemporaries)
{
    coreApp();
    QTemporaryDir tmp;
    BvhRecordService svc;
    RecordRun run;
    watch(svc, run);
    svc.setOutputDir(tmp.path());
    svc.startRecording();
    ASSERT_TRUE(waitUntil([&] { return svc.isRecording(); }));
    // The first streamed block of each hand fits, the second does not.
    FileSizeCap cap(300 * 1024);
    ASSERT_TRUE(cap.active());
    for (int i = 0; i < 20000 && !run.finished; ++i) {
        svc.onWorkerFrame(fkHand(0, i * 0.01, i, i));
        svc.onWorkerFrame(fkHand(1, i * 0.01, i, i));
        if (i % 200 == 199)
            spinFor(20);   // the writer ends the take by itself
    }
    ASSERT_TRUE(waitUntil([&] { return run.finished; }));
    cap.restore();
    EXPECT_FALSE(run.ok);
    ASSERT_FALSE(run.dir.isEmpty());
    const QDir dir(run.dir);
    EXPECT_TRUE(dir.entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty()) << dir.entryList().join(' ').toStdString();
    const QStringList kept = dir.entryList({QStringLiteral("*.bvh")}, QDir::Files);
    ASSERT_FALSE(kept.isEmpty());
    for (const QString& name : kept) {
        BvhFile bvh;
        ASSERT_TRUE(parseBvh(readAll(dir.filePath(name)).toStdString(), &bvh)) << name.toStdString();
        EXPECT_GT(bvh.frames, 100) << name.toStdString();
        EXPECT_EQ(int(bvh.motion.size()), bvh.frames) << name.toStdString();
    }
}

TEST(BvhSessionWriter, leftFileCannotBeWritten_noTemporaryStaysBehind)
{
    QTemporaryDir tmp;
    BvhSessionWriter w;
    QString error;
    ASSERT_TRUE(w.openInFolder(tmp.path(), &error));
    for (int i = 0; i < 20; ++i) {
        w.addFrame(makeRootRelativeFrame(fkHand(0, i * 0.1, i, i), kCoordModeInertial));
        w.addFrame(makeRootRelativeFrame(fkHand(1, i * 0.1, i, i), kCoordModeInertial));
    }
    // A folder where the left file should go: it cannot be written.
    ASSERT_TRUE(QDir(tmp.path()).mkdir(QStringLiteral("left_hand.bvh")));
    EXPECT_FALSE(w.finish(&error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("无法写入 BVH"))) << error.toStdString();
    const QStringList left = QDir(tmp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    EXPECT_EQ(left, QStringList{QStringLiteral("left_hand.bvh")}) << left.join(' ').toStdString();
}

TEST(BvhRecordService, rightGloveOnly_writesRightFileBesideCsvRecorderFolder)
{
    coreApp();
    QTemporaryDir tmp;
    BvhRecordService svc;
    RecordRun run;
    watch(svc, run);
    // A "~" storage folder lands under the home folder; point HOME at the temp dir.
    const QByteArray oldHome = qgetenv("HOME");
    qputenv("HOME", QFile::encodeName(tmp.path()));
    svc.setOutputDir(QStringLiteral(" ~/takes "));
    svc.startRecording();
    ASSERT_TRUE(waitUntil([&] { return svc.isRecording(); }));
    for (int i = 0; i < 30; ++i)
        svc.onWorkerFrame(fkHand(1, i * 0.1, i, i));
    ASSERT_TRUE(svc.stopAndWait(5000));
    ASSERT_TRUE(waitUntil([&] { return run.finished; }));
    qputenv("HOME", oldHome);
    EXPECT_TRUE(run.ok);
    EXPECT_EQ(run.count, 30);
    EXPECT_TRUE(run.dir.startsWith(QDir(tmp.path()).filePath(QStringLiteral("takes/"))));
    EXPECT_TRUE(QFileInfo::exists(QDir(run.dir).filePath(QStringLiteral("right_hand.bvh"))));
    EXPECT_FALSE(QFileInfo::exists(QDir(run.dir).filePath(QStringLiteral("left_hand.bvh"))));
    EXPECT_EQ(run.messages.back(), QStringLiteral("BVH 录制结束 frames=30 drops=0 dir=%1").arg(run.dir));
}
