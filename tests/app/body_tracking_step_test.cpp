// Drives the body tracking step with real services and no headset or
// trackers: the wrist poses a recording view sink receives per tracker
// source, a step that must not switch the body mode on, and the dump file
// with records appended directly. Settings and data live in a temporary folder.
#include "BodyTrackingStep.h"

#include "BodyIkDump.h"
#include "BodyIkService.h"
#include "DataPaths.h"
#include "IsolatedFolders.h"
#include "RecordingSink.h"
#include "TestApp.h"
#include "FrameHub.h"
#include "OutputCoordinator.h"
#include "SessionManager.h"
#include "TrackerPoseService.h"
#include "VizFramePublisher.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace orv;
using namespace orv::ctltest;
using namespace orv::testsupport;

namespace {

// Wires a body tracking step to real services and a recording sink, and lets the tests call its
// entry points directly instead of waiting for devices. The tests set up the services, call the
// step, then read the result from the sink's lines, the signals, the forearm hints or the dump
// file. The sink is not attached at first: a test that wants view calls sets it on the hub. The
// last test needs no rig and uses the dump file class alone with a fixed clock.
struct Rig {
    FrameHub hub;
    TrackerPoseService trackers;
    BodyIkService bodyIk;
    OutputCoordinator output;
    VizFramePublisher publisher;
    SessionManager sessions;
    AppState state;
    RecordingSink sink;
    // Declared after the services it is built from: members are constructed in this order and
    // destroyed in reverse, so the step goes before them.
    BodyTrackingStep step{{hub, trackers, bodyIk, output, publisher, sessions, state}};
    QStringList logs;

    Rig()
    {
        hub.attachReaders(&output, &publisher);
        QObject::connect(&step, &BodyTrackingStep::logMessage, [this](const QString& l) { logs << l; });
    }
    // The sink is declared after the hub and so is destroyed first; detaching it here keeps the
    // hub from holding a pointer to a dead sink.
    ~Rig() { hub.setSink(nullptr); }
};

} // namespace

TEST(BodyTrackingStep, trackerPoseTable_noGloveMeansNoValidWrist)
{
    // The digits in calls are spatial, valid and markers. Valid is 0 in every row since no glove
    // delivers a wrist; the headset row also expects spatial and markers as 0 although both are
    // switched on.
    struct Case {
        const char* name;
        TrackerSource source;
        bool spatial;
        bool markers;
        QStringList calls;
    } cases[] = {
        {"vive, plain", TrackerSource::Vive, false, false,
         {QStringLiteral("tracker L 0 0 0"), QStringLiteral("tracker R 0 0 0")}},
        {"vive, spatial with markers", TrackerSource::Vive, true, true,
         {QStringLiteral("tracker L 1 0 1"), QStringLiteral("tracker R 1 0 1")}},
        {"headset", TrackerSource::Pico, true, true,
         {QStringLiteral("tracker L 0 0 0"), QStringLiteral("tracker R 0 0 0")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        rig.trackers.setSource(c.source);
        rig.trackers.setSpatialLocate(c.spatial);
        rig.trackers.setShowTrackerMarkers(c.markers);
        rig.step.pushTrackerPoses();   // no sink: nothing to do
        rig.hub.setSink(&rig.sink);
        // Drops whatever attaching the sink recorded, so that only the next push is compared.
        rig.sink.take();
        rig.step.pushTrackerPoses();
        EXPECT_EQ(c.calls, rig.sink.take());
    }
}

TEST(BodyTrackingStep, withoutHeadsetData_theBodyModeStaysOff)
{
    Rig rig;
    // Attached before the step runs, so a body frame sent by the poll or the update would be
    // recorded.
    rig.hub.setSink(&rig.sink);
    QSignalSpy mode(&rig.step, &BodyTrackingStep::modeChanged);
    QSignalSpy joints(&rig.step, &BodyTrackingStep::jointsUpdated);
    rig.trackers.setSource(TrackerSource::Pico);
    rig.trackers.setSpatialLocate(true);
    rig.step.onTrackerPolled();
    rig.step.update();
    EXPECT_FALSE(rig.step.isBodyIkMode());
    EXPECT_EQ(0, mode.count());
    EXPECT_EQ(0, joints.count());
    // Only a valid body frame is ruled out; a "bodyFrame 0" line would pass.
    EXPECT_FALSE(rig.sink.take().contains(QStringLiteral("bodyFrame 1")));
}

TEST(BodyTrackingStep, forearmHintTable_changesOnlyWhenASolvedHandLosesOrRegainsItsForearm)
{
    // One hand frame and what must hold after it: changed is the return value of noteHandFrame,
    // the last two are the stored hints for hand 0 (left) and hand 1 (right).
    struct Step {
        int hand;
        bool ikValid;
        bool forearmValid;
        bool changed;
        bool leftMissing;
        bool rightMissing;
    };
    const Step steps[] = {
        {0, true, true, false, false, false},
        {0, true, false, true, true, false},    // solved, no forearm
        {0, true, false, false, true, false},   // still missing: no change
        {1, false, false, false, true, false},  // not solved: no hint for that hand
        {1, true, false, true, true, true},
        {0, false, false, true, false, true},   // unsolved clears the hint
        {1, true, true, true, false, false},
    };
    // One rig serves all rows, because each row builds on the hints left by the rows before it;
    // reordering them changes the expected values.
    Rig rig;
    int n = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(n++);
        HandFrameSnapshot snap;
        snap.hand = s.hand;
        snap.ikValid = s.ikValid;
        snap.forearmValid = s.forearmValid;
        // Must come before the two hint checks, as this call updates them. In the sixth row hand 0
        // is no longer solved, so the left hint clears while the right one, set a row earlier,
        // stays.
        EXPECT_EQ(s.changed, rig.step.noteHandFrame(snap));
        EXPECT_EQ(s.leftMissing, rig.bodyIk.forearmMissing(true));
        EXPECT_EQ(s.rightMissing, rig.bodyIk.forearmMissing(false));
    }
}

TEST(BodyTrackingStep, dumpFile_countsTheRecordsItWrote)
{
    Rig rig;
    BodyIkDumpFile& dump = rig.step.dump();
    QString path;
    QString error;
    ASSERT_TRUE(dump.start(&path, &error)) << error.toStdString();
    float pico[30][10] = {};
    float hand[22][7] = {};
    float positions[64][3] = {};
    float rotations[64][4] = {};
    pico[0][0] = 1.5f;
    dump.append(pico, true, hand, false, hand, positions, rotations);
    dump.append(pico, false, hand, true, hand, positions, rotations);
    // Read before stop(), which resets the count.
    EXPECT_EQ(2, dump.recordCount());
    dump.stop();
    dump.append(pico, true, hand, true, hand, positions, rotations);   // stopped: dropped
    EXPECT_FALSE(dump.isActive());
    // The whole log is compared, so the append after stop() must not log anything either.
    EXPECT_EQ(QStringList({QStringLiteral("[body_ik_dump] 开始: %1").arg(path),
                           QStringLiteral("[body_ik_dump] 停止: 2 帧 → %1").arg(path)}),
              rig.logs);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Header plus two records, 28 + 2 * 4240 = 8508 bytes: the dropped third append left no trace
    // in the file.
    EXPECT_EQ(bodyikdump::kHeaderSize + 2 * bodyikdump::kRecordSize, file.size());
    file.close();
    QFile::remove(path);
}

// Dumps started within one second (a fixed clock here) each get their own
// file, as does one whose first name is already taken; none is truncated.
TEST(BodyIkDumpFile, dumpsStartedInTheSameSecond_neverOverwriteEachOther)
{
    const QDateTime at(QDate(2026, 3, 4), QTime(5, 6, 7));
    QStringList logs;
    BodyIkDumpFile dump([&logs](const QString& l) { logs << l; }, [at] { return at; });
    const QString folder = bodyIkDumpFolderPath();
    const QString first = folder + QStringLiteral("/body_ik_20260304_050607.bin");
    const QString taken = folder + QStringLiteral("/body_ik_20260304_050607_3.bin");
    // Clears leftovers of an earlier run; an existing file would shift the suffixes expected
    // below.
    for (const QString& name : {first, folder + QStringLiteral("/body_ik_20260304_050607_2.bin"), taken,
                                folder + QStringLiteral("/body_ik_20260304_050607_4.bin")})
        QFile::remove(name);
    ASSERT_TRUE(QDir().mkpath(folder));
    // Occupies the _3 name with known content, so the third dump has to skip it and the content
    // can be checked at the end.
    QFile other(taken);
    ASSERT_TRUE(other.open(QIODevice::WriteOnly));
    other.write("kept");
    other.close();

    float pico[30][10] = {};
    float hand[22][7] = {};
    float positions[64][3] = {};
    float rotations[64][4] = {};
    struct Case { int records; const char* suffix; };
    // The first dump gets the plain name, the second _2, and the third _4 because _3 is taken.
    // Their different record counts give each file its own size.
    const Case cases[] = {{3, ""}, {2, "_2"}, {0, "_4"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.suffix);
        QString path;
        QString error;
        ASSERT_TRUE(dump.start(&path, &error)) << error.toStdString();
        EXPECT_EQ(path.toStdString(),
                  (folder + QStringLiteral("/body_ik_20260304_050607%1.bin").arg(QLatin1String(c.suffix))).toStdString());
        for (int i = 0; i < c.records; ++i)
            dump.append(pico, true, hand, true, hand, positions, rotations);
        // Each dump is stopped before the next start, so that the next one opens a new file.
        dump.stop();
        EXPECT_EQ(logs.last().toStdString(),
                  QStringLiteral("[body_ik_dump] 停止: %1 帧 → %2").arg(c.records).arg(path).toStdString());
    }
    // Sizes are checked only after all three dumps, so a later start that truncated an earlier
    // file would show. Expected are 12748, 8508 and 28 bytes.
    for (const Case& c : cases) {
        const QString path = folder + QStringLiteral("/body_ik_20260304_050607%1.bin").arg(QLatin1String(c.suffix));
        EXPECT_EQ(QFileInfo(path).size(), bodyikdump::kHeaderSize + c.records * bodyikdump::kRecordSize) << c.suffix;
        QFile::remove(path);
    }
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), QByteArray("kept"));
    other.close();
    QFile::remove(taken);
}

int main(int argc, char** argv)
{
    IsolatedFolders::forProcess();   // before the application and any QSettings
    return runTestsInApp(argc, argv);
}
