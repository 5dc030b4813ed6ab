// BVH recording: the session writer against a golden file and a forward-
// kinematics reader that rebuilds every joint from OFFSET and CHANNELS, on a
// full disk (a file size cap, and a real small tmpfs in a user namespace), the
// Euler helpers with tables, and the record service on its writer thread.
#include "BvhFrame.h"
#include "BvhRecordService.h"
#include "BvhSessionWriter.h"
#include "OutputFrame.h"
#include "TestApp.h"
#include "Wait.h"
#include "rec_bvh_reader.h"
#include "rec_test_support.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTextStream>

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <algorithm>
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

OutputFrame moving(int hand, int i)
{
    return makeRootRelativeFrame(fkHand(hand, i * 0.01, i, i), kCoordModeInertial);
}

// Share of the file system holding path that is in use.
double usedShare(const QString& path)
{
    struct statvfs st {};
    if (::statvfs(QFile::encodeName(path).constData(), &st) != 0 || st.f_blocks == 0)
        return 0;
    return 1.0 - double(st.f_bfree) / double(st.f_blocks);
}

// Asserts that path is a whole BVH file of its own frame count and returns it.
int wholeFileFrames(const QString& path)
{
    BvhFile bvh;
    EXPECT_TRUE(parseBvh(readAll(path).toStdString(), &bvh)) << path.toStdString();
    EXPECT_EQ(int(bvh.motion.size()), bvh.frames) << path.toStdString();
    return bvh.frames;
}

QStringList temporaries(const QString& dir)
{
    return QDir(dir).entryList({QStringLiteral("*.part"), QStringLiteral("*.bvh.*")}, QDir::Files);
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

TEST(BvhSessionWriter, noRoomLeftForTheHeader_lastRowsGiveTheirsAndTheErrorSaysWhatWasKept)
{
    QTemporaryDir tmp, whole;
    BvhSessionWriter w;
    QString error;
    ASSERT_TRUE(w.openInFolder(tmp.path(), &error));
    // Frames up to the first streamed block, so all rows are on the disk.
    const QString part = tmp.filePath(QStringLiteral("left_hand.bvh.motion.part"));
    const qint64 prefix = BvhSessionWriter::motionPrefix(toBvhFrame(moving(0, 0))).size();
    int added = 0;
    while (added < 5000 && QFileInfo(part).size() <= prefix)
        w.addFrame(moving(0, added++));
    const qint64 rowBytes = QFileInfo(part).size();
    ASSERT_GT(rowBytes, 0);
    {
        // The disk ends where the rows do: the header has no room of its own.
        FileSizeCap cap(rowBytes);
        ASSERT_TRUE(cap.active());
        EXPECT_FALSE(w.finish(&error));
    }
    const QString path = tmp.filePath(QStringLiteral("left_hand.bvh"));
    const int kept = wholeFileFrames(path);
    EXPECT_LT(kept, added);
    EXPECT_GT(kept, added - 10);
    EXPECT_LE(QFileInfo(path).size(), rowBytes);
    EXPECT_TRUE(error.contains(QStringLiteral("磁盘空间不足"))) << error.toStdString();
    EXPECT_TRUE(error.endsWith(QStringLiteral("已保留 left_hand.bvh %1 帧").arg(kept))) << error.toStdString();
    EXPECT_EQ(w.frameCount(), kept);
    EXPECT_TRUE(temporaries(tmp.path()).isEmpty()) << temporaries(tmp.path()).join(' ').toStdString();
    const QJsonObject o = QJsonDocument::fromJson(readAll(tmp.filePath(QStringLiteral("session.json")))).object();
    EXPECT_EQ(o.value(QStringLiteral("files")).toArray(), QJsonArray{QStringLiteral("left_hand.bvh")});

    // The same bytes as the whole take's file, cut after the kept frames.
    BvhSessionWriter ref;
    ASSERT_TRUE(ref.openInFolder(whole.path(), &error));
    for (int i = 0; i < added; ++i)
        ref.addFrame(moving(0, i));
    ASSERT_TRUE(ref.finish(&error)) << error.toStdString();
    QByteArray expect = readAll(whole.filePath(QStringLiteral("left_hand.bvh")));
    const qsizetype countAt = expect.indexOf("Frames: ") + 8;
    expect.replace(countAt, expect.indexOf('\n', countAt) - countAt, QByteArray::number(kept));
    qsizetype end = expect.indexOf("Frame Time: ");
    for (int i = 0; i <= kept; ++i)
        end = expect.indexOf('\n', end) + 1;
    EXPECT_EQ(readAll(path), expect.left(end));
}

TEST(BvhSessionWriter, realSmallDisk_takeFillingMostOfIt_isKeptWhole)
{
    const QString dir = smallFileSystem();
    if (dir.isEmpty())
        return rerunOnSmallFileSystem(4 << 20);
    BvhSessionWriter w;
    QString error;
    ASSERT_TRUE(w.openInFolder(dir, &error));
    // More than half of the disk: a second copy of the rows could not fit.
    int added = 0;
    while (added < 20000 && usedShare(dir) < 0.55) {
        for (int i = 0; i < 50; ++i)
            w.addFrame(moving(0, added++));
    }
    ASSERT_TRUE(w.finish(&error)) << error.toStdString();
    const QString path = QDir(dir).filePath(QStringLiteral("left_hand.bvh"));
    EXPECT_GT(QFileInfo(path).size(), (4 << 20) / 2);
    EXPECT_EQ(wholeFileFrames(path), added);
    EXPECT_TRUE(temporaries(dir).isEmpty()) << temporaries(dir).join(' ').toStdString();
}

TEST(BvhSessionWriter, realSmallDiskFillsMidTake_bothHandsKeptWholeAndTheErrorSaysSo)
{
    const QString dir = smallFileSystem();
    if (dir.isEmpty())
        return rerunOnSmallFileSystem(4 << 20);
    BvhSessionWriter w;
    QString error;
    ASSERT_TRUE(w.openInFolder(dir, &error));
    int added = 0;
    for (; added < 20000 && !w.failed(); ++added) {
        w.addFrame(moving(0, added));
        w.addFrame(moving(1, added));
    }
    ASSERT_TRUE(w.failed()) << "the disk never filled";
    EXPECT_FALSE(w.finish(&error));
    const int left = wholeFileFrames(QDir(dir).filePath(QStringLiteral("left_hand.bvh")));
    const int right = wholeFileFrames(QDir(dir).filePath(QStringLiteral("right_hand.bvh")));
    // Each hand keeps all but its rows still in memory and the few that made
    // room for its header.
    EXPECT_GT(left, added / 2);
    EXPECT_GT(right, added / 2);
    EXPECT_TRUE(error.contains(QStringLiteral("已保留 left_hand.bvh %1 帧、right_hand.bvh %2 帧").arg(left).arg(right)))
        << error.toStdString();
    EXPECT_TRUE(temporaries(dir).isEmpty()) << temporaries(dir).join(' ').toStdString();
}

// Each hand has its own file: the take's count is the frames a file holds,
// not both hands' frames added up.
TEST(BvhSessionWriter, frameCount_isTheLongerHandsFramesDuringAndAfterTheTake)
{
    const std::pair<int, int> takes[] = {{520, 520}, {520, 0}, {0, 12}, {10, 7}};
    for (const auto& [left, right] : takes) {
        QTemporaryDir tmp;
        BvhSessionWriter w;
        QString error;
        ASSERT_TRUE(w.openInFolder(tmp.path(), &error));
        for (int i = 0; i < std::max(left, right); ++i) {
            if (i < left)
                w.addFrame(moving(0, i));
            if (i < right)
                w.addFrame(moving(1, i));
        }
        EXPECT_EQ(w.frameCount(), std::max(left, right)) << left << "/" << right;
        ASSERT_TRUE(w.finish(&error)) << error.toStdString();
        EXPECT_EQ(w.frameCount(), std::max(left, right)) << left << "/" << right;
    }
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
    QStringList said;
    for (const QString& name : kept) {
        const int frames = wholeFileFrames(dir.filePath(name));
        EXPECT_GT(frames, 100) << name.toStdString();
        said.append(QStringLiteral("%1 %2 帧").arg(name).arg(frames));
    }
    // The run log says what the take kept.
    const auto failure = std::find_if(run.messages.begin(), run.messages.end(), [](const QString& m) {
        return m.startsWith(QStringLiteral("BVH 录制失败: "));
    });
    ASSERT_NE(failure, run.messages.end());
    EXPECT_TRUE(failure->contains(QStringLiteral("已保留 ") + said.join(QStringLiteral("、")))) << failure->toStdString();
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
