// Drives the hand worker's IK stage on its own, without a worker or a port:
// frames come from the simulated glove's stream through the sensor runtime,
// calibrations from a temporary data folder.
#include "HandIkStage.h"

#include "DataPaths.h"
#include "ProfileStore.h"
#include "SimGloveStream.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

using namespace orv;
using orv::testsupport::SimGloveStream;
using orvelle_magsensor::Frame;

namespace {

// Fixture that points the data root at its own temporary folder and records what the stage reports
// through its callbacks. The variable belongs to the whole process and the destructor unsets it,
// so two fixtures must not be alive at once. The callbacks capture this, so the object has to stay
// where it was built. Only the latest pose is kept, with poses counting how many came.
struct Stage {
    Stage()
    {
        qputenv("ORVELLE_DATA_ROOT", data.path().toUtf8());
        ik.setCallbacks([this](const QString& line) { lines << line; },
                        [this](int hand, const float p[3], const float q[4]) {
                            ++poses;
                            handIndex = hand;
                            // The array parameters p and q are really pointers, so the sizes must
                            // be taken from the members; sizeof p would give the size of a pointer
                            // instead of 12 bytes.
                            std::memcpy(pos, p, sizeof pos);
                            std::memcpy(quat, q, sizeof quat);
                        });
    }
    ~Stage() { qunsetenv("ORVELLE_DATA_ROOT"); }
    QTemporaryDir data;
    HandIkStage ik;
    QStringList lines;
    int poses = 0;
    int handIndex = -1;
    float pos[3] = {};
    float quat[4] = {};
};

} // namespace

TEST(HandIkStage, createForLeftHand_reportsStepsAndTheSourcePose)
{
    Stage s;
    QString error;
    ASSERT_TRUE(s.ik.create(Left, QString(), &error)) << error.toStdString();
    EXPECT_TRUE(s.ik.hasIk());
    EXPECT_EQ(Left, s.ik.hand());
    // The exact list also fixes the order: first the factory axis mapping is reported as loaded,
    // then handik as created.
    EXPECT_EQ(QStringList({QStringLiteral("AxisMap 已加载出厂轴映射"), QStringLiteral("handik 已创建")}), s.lines);
    EXPECT_EQ(1, s.poses);
    EXPECT_EQ(0, s.handIndex);
    // The callback must deliver a unit quaternion, as the angle check in the heading test relies
    // on it.
    const double norm = std::sqrt(s.quat[0] * s.quat[0] + s.quat[1] * s.quat[1] + s.quat[2] * s.quat[2]
                                  + s.quat[3] * s.quat[3]);
    EXPECT_NEAR(1.0, norm, 1e-4);
    float pos[3], quat[4];
    ASSERT_TRUE(s.ik.coilRootPose(pos, quat));
    // A bytewise comparison: the callback and the getter must hand out the very same quaternion,
    // without rounding or a flipped sign between them.
    EXPECT_EQ(0, std::memcmp(quat, s.quat, sizeof quat));
}

TEST(HandIkStage, headingTrim_turnsTheSourcePoseAndKeepsItsPosition)
{
    Stage s;
    QString error;
    ASSERT_TRUE(s.ik.create(Left, QString(), &error)) << error.toStdString();
    // The next callback overwrites s.pos and s.quat, so the values from create are copied first.
    const float pos0[3] = {s.pos[0], s.pos[1], s.pos[2]};
    const float quat0[4] = {s.quat[0], s.quat[1], s.quat[2], s.quat[3]};
    const double trim0 = s.ik.headingTrimDeg();
    s.ik.setHeadingTrimDeg(trim0 + 10);
    // Creating the instance reported the first pose; changing the trim must report exactly one
    // more, without any step in between.
    ASSERT_EQ(2, s.poses);
    EXPECT_EQ(0, std::memcmp(pos0, s.pos, sizeof pos0));
    // Two unit quaternions 10 degrees apart: |dot| = cos(5 degrees).
    const double dot = quat0[0] * s.quat[0] + quat0[1] * s.quat[1] + quat0[2] * s.quat[2] + quat0[3] * s.quat[3];
    // The dot product of two unit quaternions is the cosine of half the angle between them, so 10
    // degrees give cos(5 degrees), about 0.9962. The absolute value is needed because q and -q are
    // the same rotation. The long constant converts degrees to radians.
    EXPECT_NEAR(std::cos(5 * 0.017453292519943295), std::abs(dot), 1e-4);
}

TEST(HandIkStage, noInstance_stepSaysNoIkAndNothingIsCached)
{
    SimGloveStream sim(false);
    ASSERT_TRUE(sim.ok);
    Stage s;
    const std::vector<Frame> frames = sim.next(5);
    ASSERT_FALSE(frames.empty());
    HandFrameSnapshot snap;
    // No create was called, so the step has nothing to solve with. It must say so through status
    // -4 and leave the result invalid.
    s.ik.step(frames.back(), 1, snap, false, false);
    EXPECT_EQ(-4, snap.ikStatus);
    EXPECT_EQ(0, snap.ikValid);
    HandFrameSnapshot later;
    // The fields start out nonzero on purpose: only then do the zeros below prove that an empty
    // cache resets them, and that the -4 from the failed step was not stored.
    later.ikStatus = 9;
    later.ikValid = 1;
    s.ik.fillFromCache(later);
    EXPECT_EQ(0, later.ikStatus);
    EXPECT_EQ(0, later.ikValid);
}

TEST(HandIkStage, goodStep_isCopiedIntoSkippedFramesUntilTheCacheIsCleared)
{
    SimGloveStream sim(false);
    ASSERT_TRUE(sim.ok);
    Stage s;
    QString error;
    ASSERT_TRUE(s.ik.create(Left, QString(), &error)) << error.toStdString();
    HandFrameSnapshot solved;
    // A single read may bring no frame or no valid solution, so up to five reads are tried, and
    // the loop ends at the first valid one. That last step is the one the cache must now hold.
    for (int read = 0; read < 5 && !solved.ikValid; ++read) {
        const std::vector<Frame> frames = sim.next(9);
        if (!frames.empty())
            s.ik.step(frames.back(), read, solved, true, true);
    }
    ASSERT_EQ(1, solved.ikValid);
    EXPECT_EQ(1, solved.coilRootValid);
    EXPECT_EQ(1, solved.tipDiagValid);

    // Stands for a frame on which the solver is not run: it gets its pose from fillFromCache
    // alone.
    HandFrameSnapshot skipped;
    s.ik.fillFromCache(skipped);
    EXPECT_EQ(1, skipped.ikValid);
    EXPECT_EQ(solved.ikStatus, skipped.ikStatus);
    // Compared byte by byte, since the cache must copy the solved values and not calculate them
    // again.
    EXPECT_EQ(0, std::memcmp(solved.jointPos, skipped.jointPos, sizeof skipped.jointPos));
    EXPECT_EQ(0, std::memcmp(solved.jointQuat, skipped.jointQuat, sizeof skipped.jointQuat));
    EXPECT_EQ(0, std::memcmp(solved.coilRootQuat, skipped.coilRootQuat, sizeof skipped.coilRootQuat));
    EXPECT_EQ(1, skipped.coilRootValid);

    // After this the earlier solution must not reappear, although the IK instance itself still
    // exists.
    s.ik.clearCache();
    HandFrameSnapshot afterClear;
    s.ik.fillFromCache(afterClear);
    EXPECT_EQ(0, afterClear.ikValid);
}

TEST(HandIkStage, recreateFromBrokenUserProfile_keepsTheOldInstance)
{
    SimGloveStream sim(false);
    ASSERT_TRUE(sim.ok);
    Stage s;
    const QString user = QStringLiteral("tester");
    QString error;
    // The first create has to run before the broken file is written, because it needs a working
    // instance that the later failure could destroy.
    ASSERT_TRUE(s.ik.create(Left, user, &error)) << error.toStdString();
    const QString path = profilePath(Left, user);
    ASSERT_FALSE(path.isEmpty());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile broken(path);
    ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
    broken.write("not a profile");
    broken.close();

    // Drops the lines logged by create, so the single line expected below can only come from
    // recreate.
    s.lines.clear();
    EXPECT_FALSE(s.ik.recreate(user));
    ASSERT_EQ(1, s.lines.size());
    // The log line starts with the statement that recreating the IK failed and ends with the path
    // of the profile, so a user can find the file at fault.
    EXPECT_TRUE(s.lines[0].startsWith(QStringLiteral("recreate IK 失败"))) << s.lines[0].toStdString();
    EXPECT_TRUE(s.lines[0].endsWith(path)) << s.lines[0].toStdString();
    EXPECT_TRUE(s.ik.hasIk());
    // Having an instance is not enough: a fresh snapshot must become valid again, which shows that
    // the old one was not left half torn down.
    HandFrameSnapshot snap;
    for (int read = 0; read < 5 && !snap.ikValid; ++read) {
        const std::vector<Frame> frames = sim.next(9);
        if (!frames.empty())
            s.ik.step(frames.back(), read, snap, false, false);
    }
    EXPECT_EQ(1, snap.ikValid) << "the old instance still solves";
}

// Each case damages one value in the default calibration text. The file stays readable as a
// profile, so the refusal must name the exact value or section at fault.
TEST(HandIkStage, userProfileTheIkRefuses_isRefusedWithTheReason_table)
{
    struct Case {
        const char* what;
        const char* find; // in the default text
        const char* replace;
        const char* reason; // the end of the logged reason
    };
    // The reasons state the limits: a bone may not exceed 200 mm, distal_coupling must lie in 0.50
    // to 0.85 (0.95 is refused), and a base offset may not exceed 15 mm (40 is refused). A garbled
    // number or an offset with two values instead of three is reported as missing or unreadable.
    const Case cases[] = {
        {"absurd bone", "pip_to_dip = 29.000", "pip_to_dip = 1e300", "pip_to_dip=1e+300 mm 超出节长上限 200.000 mm"},
        {"coupling out of range", "[bone_lengths.index]\n", "[bone_lengths.index]\ndistal_coupling = 0.95\n",
         "食指 distal_coupling 超出 0.50-0.85"},
        {"coupling garbled", "[bone_lengths.ring]\n", "[bone_lengths.ring]\ndistal_coupling = abc\n",
         "缺少或无法解析 bone_lengths.ring.distal_coupling"},
        {"base offset too far", "[bone_lengths.middle]\n",
         "[bone_lengths.middle]\nbase_offset_mm = [0.0, 40.0, 0.0]\n", "中指 base_offset_mm 超出 15.000 mm"},
        {"base offset two numbers", "[bone_lengths.pinky]\n", "[bone_lengths.pinky]\nbase_offset_mm = [1.0, 2.0]\n",
         "缺少或无法解析 bone_lengths.pinky.base_offset_mm"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Stage s;
        const QString user = QStringLiteral("tester");
        QString error;
        // The path depends on the data root, so this must follow the construction of the fixture.
        // With no profile there, the create below succeeds and leaves an instance that can survive
        // the refusal.
        QFile::remove(profilePath(Right, user));
        ASSERT_TRUE(s.ik.create(Right, user, &error)) << error.toStdString();
        QString text;
        ASSERT_TRUE(loadDefaultCalibToml(Right, &text));
        const QString find = QString::fromUtf8(c.find);
        // If the default text changes and no longer holds the search string, indexOf would return
        // -1 and the edit would go wrong; the assertion stops the case here instead.
        ASSERT_TRUE(text.contains(find));
        text.replace(text.indexOf(find), find.size(), QString::fromUtf8(c.replace));
        const QString path = profilePath(Right, user);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        // Saving accepts the bad value, so the refusals that follow come from loading the profile
        // into the IK.
        ASSERT_TRUE(saveProfileText(path, text, &error)) << error.toStdString();

        s.lines.clear();
        EXPECT_FALSE(s.ik.recreate(user));
        ASSERT_EQ(1, s.lines.size());
        EXPECT_TRUE(s.lines[0].contains(QString::fromUtf8(c.reason))) << s.lines[0].toStdString();
        EXPECT_TRUE(s.ik.hasIk());

        // A stage without an earlier instance takes the other route: create fails and returns the
        // reason, with the path, through its error argument. No callbacks are set, so nothing here
        // is added to s.lines.
        HandIkStage fresh;
        EXPECT_FALSE(fresh.create(Right, user, &error));
        EXPECT_TRUE(error.startsWith(QStringLiteral("ov_ik_create 失败: 标定档案 %1 无效: ").arg(path)))
            << error.toStdString();
        EXPECT_TRUE(error.endsWith(QString::fromUtf8(c.reason))) << error.toStdString();
    }
}

TEST(HandIkStage, disturbedFinger_staysHeldAfterTheInstanceIsRebuilt)
{
    SimGloveStream sim(false);
    ASSERT_TRUE(sim.ok);
    Stage s;
    QString error;
    ASSERT_TRUE(s.ik.create(Left, QString(), &error)) << error.toStdString();
    // The thumb's confidence is low; the other fingers are clean.
    const auto step = [&] {
        HandFrameSnapshot snap;
        std::fill(std::begin(snap.magConfidence), std::end(snap.magConfidence), 1.f);
        snap.magConfidence[0] = 0.1f;
        std::vector<Frame> frames;
        for (int tries = 0; tries < 5 && frames.empty(); ++tries)
            frames = sim.next(9);
        if (!frames.empty())
            s.ik.step(frames.back(), 0, snap, false, false);
        return snap;
    };
    HandFrameSnapshot snap;
    // Bit n of a positive status marks finger n as held. The sign is tested first because negative
    // values are error codes, and an odd one such as -1 would have bit 0 set as well. With 5 ms of
    // sleep per round, 200 rounds give the detector at least one second to latch.
    for (int n = 0; n < 200 && !(snap.ikStatus > 0 && (snap.ikStatus & 1)); ++n) {
        snap = step();
        QThread::msleep(5);   // the detector latches on host time
    }
    ASSERT_TRUE(snap.ikStatus > 0 && (snap.ikStatus & 1)) << "status " << snap.ikStatus;

    // A new instance starts with no finger held: the stage must tell it again.
    ASSERT_TRUE(s.ik.recreate(QString()));
    // A single step with no waiting: the detector had no time to latch anew, so bit 0 can only be
    // set because the held state was carried over to the new instance.
    snap = step();
    EXPECT_TRUE(snap.ikStatus > 0 && (snap.ikStatus & 1)) << "status " << snap.ikStatus;
    // Bit 1 belongs to the next finger, whose confidence is 1, so the stage must pass on just the
    // held finger and not hold them all.
    EXPECT_EQ(0, snap.ikStatus & 2);
}
