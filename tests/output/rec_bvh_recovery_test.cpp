// BVH takes cut short by a crash: a take recorded in a child process that is
// killed with SIGKILL and finished by the next record service that gets its
// storage folder, compared byte for byte with the same frames recorded whole;
// and a table of hand-made temporaries (torn, malformed, empty, header-less,
// still being recorded) finished by the recovery functions directly; and the
// session manifest on a disk that is full for it.
#include "BvhMotionFile.h"
#include "BvhRecordService.h"
#include "BvhSessionWriter.h"
#include "BvhTakeRecovery.h"
#include "OutputFrame.h"
#include "PlaybackCoordinator.h"
#include "RecordingSessionFolder.h"
#include "TestApp.h"
#include "Wait.h"
#include "rec_bvh_reader.h"
#include "rec_test_support.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <string>

using namespace orv;
using namespace orv::rectest;
using namespace orv::testsupport;

namespace {

OutputFrame frameOf(int hand, int i)
{
    return makeRootRelativeFrame(fkHand(hand, i * 0.01, i, i), kCoordModeInertial);
}

// The .bvh file a whole take of the first `frames` frames of a hand gives.
QByteArray wholeTakeFile(int hand, int frames)
{
    QTemporaryDir tmp;
    BvhSessionWriter w;
    QString error;
    EXPECT_TRUE(w.openInFolder(tmp.path(), &error));
    for (int i = 0; i < frames; ++i)
        w.addFrame(frameOf(hand, i));
    EXPECT_TRUE(w.finish(&error)) << error.toStdString();
    return readAll(tmp.filePath(hand == 0 ? QStringLiteral("left_hand.bvh") : QStringLiteral("right_hand.bvh")));
}

// A temporary as a take of `frames` frames leaves it.
QByteArray takeTemporary(int hand, int frames)
{
    QByteArray bytes = BvhSessionWriter::motionPrefix(toBvhFrame(frameOf(hand, 0)));
    BvhFrame last;
    for (int i = 0; i < frames; ++i) {
        BvhFrame f = toBvhFrame(frameOf(hand, i));
        if (i > 0)
            unwrapEuler(last, f);
        BvhSessionWriter::appendMotionLine(bytes, f);
        last = f;
    }
    return bytes;
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

int framesOf(const QString& path)
{
    BvhFile bvh;
    EXPECT_TRUE(parseBvh(readAll(path).toStdString(), &bvh)) << path.toStdString();
    EXPECT_EQ(int(bvh.motion.size()), bvh.frames);
    return bvh.frames;
}

QStringList filesFromManifest(const QString& dir)
{
    const QJsonObject o = QJsonDocument::fromJson(readAll(QDir(dir).filePath(QStringLiteral("session.json")))).object();
    QStringList out;
    for (const QJsonValue& v : o.value(QStringLiteral("files")).toArray())
        out.append(v.toString());
    return out;
}

} // namespace

TEST(BvhTakeRecovery, takeKilledMidway_nextServiceFinishesEveryWholeFrame)
{
    coreApp();
    QTemporaryDir storage;
    const std::string child =
        (std::filesystem::read_symlink("/proc/self/exe").parent_path() / "rec_bvh_take_child").string();
    ChildProcess take;
    ASSERT_TRUE(take.start(child, {storage.path().toStdString(), "240"}));
    // Well past the first flush of the rows.
    int fed = 0;
    while (fed < 120) {
        const std::string line = take.readLine(20000);
        ASSERT_EQ(line.rfind("fed ", 0), 0u) << line;
        fed = std::stoi(line.substr(4));
    }
    // Both hands' rows have reached their temporaries.
    const auto rowsOnDisk = [&] {
        const QStringList sessions = QDir(storage.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
        if (sessions.size() != 1)
            return false;
        const QDir dir(QDir(storage.path()).filePath(sessions[0]));
        for (int hand = 0; hand < 2; ++hand) {
            const QString part = dir.filePath(hand == 0 ? QStringLiteral("left_hand.bvh.motion.part")
                                                        : QStringLiteral("right_hand.bvh.motion.part"));
            if (QFileInfo(part).size() <= BvhSessionWriter::motionPrefix(toBvhFrame(frameOf(hand, 0))).size())
                return false;
        }
        return true;
    };
    ASSERT_TRUE(waitUntil(rowsOnDisk, 20000));
    take.signal(SIGKILL);
    EXPECT_EQ(take.waitExit(10000), 128 + SIGKILL);

    const QStringList sessions = QDir(storage.path()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    ASSERT_EQ(sessions.size(), 1);
    const QString dir = QDir(storage.path()).filePath(sessions[0]);
    const QStringList left = QDir(dir).entryList(QDir::Files, QDir::Name);
    ASSERT_EQ(left, (QStringList{QStringLiteral("left_hand.bvh.motion.part"), QStringLiteral("right_hand.bvh.motion.part")}));

    // The next start sets the storage folder again.
    BvhRecordService svc;
    RecordRun run;
    watch(svc, run);
    svc.setOutputDir(storage.path());
    ASSERT_TRUE(waitUntil([&] { return run.messages.size() >= 2; }));
    const QStringList names{QStringLiteral("left_hand.bvh"), QStringLiteral("right_hand.bvh")};
    for (int hand = 0; hand < 2; ++hand) {
        const QString path = QDir(dir).filePath(names[hand]);
        const int frames = framesOf(path);
        EXPECT_GT(frames, 0) << names[hand].toStdString();
        EXPECT_EQ(run.messages[std::size_t(hand)],
                  QStringLiteral("BVH 录制已恢复: %1 %2 帧 dir=%3").arg(names[hand]).arg(frames).arg(dir));
        // Exactly the file the same frames give when the take ends normally.
        EXPECT_EQ(readAll(path), wholeTakeFile(hand, frames)) << names[hand].toStdString();
    }
    EXPECT_EQ(filesFromManifest(dir), names);
    EXPECT_EQ(QDir(dir).entryList({QStringLiteral("*.part")}, QDir::Files), QStringList{});
}

TEST(BvhTakeRecovery, leftTemporaries_table)
{
    const QByteArray five = takeTemporary(0, 5);
    const QByteArray whole3 = takeTemporary(0, 3);
    const QByteArray rowsOnly = five.mid(BvhSessionWriter::motionPrefix(toBvhFrame(frameOf(0, 0))).size());
    const struct {
        const char* name;
        QByteArray bytes;
        int frames;            // in left_hand.bvh; -1: none made
        bool partStays;
        const char* said;      // the run-log line starts so ("" none)
    } cases[] = {
        {"whole rows", five, 5, false, "BVH 录制已恢复: left_hand.bvh 5 帧 dir="},
        {"torn last row", five.left(five.size() - 7), 4, false, "BVH 录制已恢复: left_hand.bvh 4 帧 dir="},
        {"malformed row after three", whole3 + "1.0 2.0 x\n" + five.mid(whole3.size()), 3, false,
         "BVH 录制已恢复: left_hand.bvh 3 帧 dir="},
        {"hierarchy only", takeTemporary(0, 0), -1, false, "BVH 录制恢复: left_hand.bvh 没有完整帧，已删除临时文件 dir="},
        // An older build's rows without the hierarchy cannot make a file.
        {"no hierarchy", rowsOnly, -1, true, "BVH 录制恢复失败: left_hand.bvh.motion.part 缺少骨架信息"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir tmp;
        const QString part = tmp.filePath(QStringLiteral("left_hand.bvh.motion.part"));
        writeFile(part, c.bytes);
        const QStringList log = recoverBvhSession(tmp.path());
        ASSERT_EQ(log.size(), 1) << log.join('\n').toStdString();
        EXPECT_TRUE(log[0].startsWith(QString::fromUtf8(c.said))) << log[0].toStdString();
        const QString bvh = tmp.filePath(QStringLiteral("left_hand.bvh"));
        EXPECT_EQ(QFileInfo::exists(part), c.partStays);
        if (c.frames < 0) {
            EXPECT_FALSE(QFileInfo::exists(bvh));
            EXPECT_FALSE(QFileInfo::exists(tmp.filePath(QStringLiteral("session.json"))));
            continue;
        }
        EXPECT_EQ(framesOf(bvh), c.frames);
        EXPECT_EQ(readAll(bvh), wholeTakeFile(0, c.frames));
        EXPECT_EQ(filesFromManifest(tmp.path()), QStringList{QStringLiteral("left_hand.bvh")});
        // Finished once: a second pass has nothing to do.
        EXPECT_TRUE(recoverBvhSession(tmp.path()).isEmpty());
    }
}

TEST(BvhTakeRecovery, liveTakeAndExistingFile_areLeftAlone)
{
    // A take being recorded: its temporary is locked and stays untouched.
    QTemporaryDir storage;
    const QString session = QDir(storage.path()).filePath(QStringLiteral("20260101_000000"));
    ASSERT_TRUE(QDir().mkpath(session));
    BvhSessionWriter w;
    QString error;
    ASSERT_TRUE(w.openInFolder(session, &error));
    for (int i = 0; i < 20; ++i)
        w.addFrame(frameOf(1, i));
    w.flush();
    const QString part = QDir(session).filePath(QStringLiteral("right_hand.bvh.motion.part"));
    const QByteArray before = readAll(part);
    ASSERT_GT(before.size(), BvhSessionWriter::motionPrefix(toBvhFrame(frameOf(1, 0))).size());
    EXPECT_TRUE(recoverBvhTakes(storage.path()).isEmpty());
    EXPECT_TRUE(recoverBvhSession(session).isEmpty());
    EXPECT_EQ(readAll(part), before);
    for (int i = 20; i < 30; ++i)
        w.addFrame(frameOf(1, i));
    ASSERT_TRUE(w.finish(&error)) << error.toStdString();
    EXPECT_EQ(readAll(QDir(session).filePath(QStringLiteral("right_hand.bvh"))), wholeTakeFile(1, 30));

    // A finished file of the same name is never replaced by a leftover.
    QTemporaryDir other;
    writeFile(other.filePath(QStringLiteral("left_hand.bvh")), "kept");
    writeFile(other.filePath(QStringLiteral("left_hand.bvh.motion.part")), takeTemporary(0, 4));
    const QStringList log = recoverBvhSession(other.path());
    ASSERT_EQ(log.size(), 1);
    EXPECT_TRUE(log[0].startsWith(QStringLiteral("BVH 录制恢复失败: left_hand.bvh 已存在"))) << log[0].toStdString();
    EXPECT_EQ(readAll(other.filePath(QStringLiteral("left_hand.bvh"))), QByteArray("kept"));
    EXPECT_TRUE(QFileInfo::exists(other.filePath(QStringLiteral("left_hand.bvh.motion.part"))));

    // A take killed while making its file leaves no rows: removed without a word.
    QTemporaryDir started;
    const QString fresh = started.filePath(QStringLiteral("right_hand.bvh.motion.part.new"));
    writeFile(fresh, takeTemporary(1, 0));
    EXPECT_TRUE(recoverBvhSession(started.path()).isEmpty());
    EXPECT_FALSE(QFileInfo::exists(fresh));
}

TEST(BvhTakeRecovery, killedTakeOpenedInThePlayer_isFinishedAndNamedABvhSession)
{
    coreApp();
    for (const bool background : {false, true}) {
        SCOPED_TRACE(background ? "background open" : "direct open");
        QTemporaryDir tmp;
        writeFile(tmp.filePath(QStringLiteral("right_hand.bvh.motion.part")), takeTemporary(1, 6));
        std::vector<QString> status;   // before the player: it reports its close as it goes
        bool finished = false;
        PlaybackCoordinator pc;
        QObject::connect(&pc, &PlaybackCoordinator::statusMessage, [&](const QString& m) { status.push_back(m); });
        QObject::connect(&pc, &PlaybackCoordinator::openFinished, [&](bool, const QString&) { finished = true; });
        if (background) {
            ASSERT_TRUE(pc.beginOpenSession(tmp.path()));
            ASSERT_TRUE(waitUntil([&] { return finished; }));
        } else {
            EXPECT_FALSE(pc.openSession(tmp.path()));
        }
        ASSERT_EQ(status.size(), 2u);
        EXPECT_EQ(status[0], QStringLiteral("BVH 录制已恢复: right_hand.bvh 6 帧 dir=%1").arg(tmp.path()));
        EXPECT_TRUE(status[1].startsWith(QStringLiteral("当前仅支持 CSV 回放，该目录是 BVH 会话:\n"))) << status[1].toStdString();
        EXPECT_EQ(readAll(tmp.filePath(QStringLiteral("right_hand.bvh"))), wholeTakeFile(1, 6));
    }
}

TEST(SessionManifest, fullDisk_failsWithTheReasonAndKeepsTheOldManifest)
{
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("session.json"));
    writeFile(path, "{\"format_version\": \"1\"}");
    const QJsonObject manifest = BvhSessionWriter::sessionJson(QDateTime::currentDateTime(),
                                                               {QStringLiteral("left_hand.bvh")});
    QString error;
    {
        // Room for a few bytes only: the commit must not put a cut file in place.
        FileSizeCap cap(16);
        ASSERT_TRUE(cap.active());
        EXPECT_FALSE(writeJsonFileAtomically(path, manifest, &error));
    }
    EXPECT_TRUE(error.startsWith(QStringLiteral("无法写入 %1: ").arg(path))) << error.toStdString();
    EXPECT_EQ(readAll(path), QByteArray("{\"format_version\": \"1\"}"));
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files), QStringList{QStringLiteral("session.json")});
    ASSERT_TRUE(writeJsonFileAtomically(path, manifest, &error)) << error.toStdString();
    EXPECT_EQ(filesFromManifest(tmp.path()), QStringList{QStringLiteral("left_hand.bvh")});
}
