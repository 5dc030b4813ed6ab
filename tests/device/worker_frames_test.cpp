// Drives the hand worker's frame conversion (sensor runtime Frame records in,
// snapshots out) with frames decoded from the in-process simulated glove's
// stream, and its IK side on those frames: cached skeletons, heading trim,
// the coil-root pose.
#include "FingerDisturbDetector.h"
#include "HandWorker.h"
#include "SimGloveStream.h"

#include "EnvGuard.h"
#include "TestApp.h"
#include "Wait.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

using namespace orv;
using namespace orv::testsupport;
using orvelle_magsensor::Frame;

namespace {

// A worker that is never started: its frame path is driven directly.
struct Harness {
    // A lambda connected without a context object runs directly in the emitting call, so snaps is
    // filled by the time processFrames returns. The data root points at the empty temporary folder
    // before createIk runs.
    explicit Harness(bool right, bool withIk = true) : worker(right ? Right : Left)
    {
        coreApp();
        env.set("ORVELLE_DATA_ROOT", data.path().toUtf8());
        QObject::connect(&worker, &HandWorker::frameReady, [this](const HandFrameSnapshot& s) { snaps.push_back(s); });
        if (withIk) {
            QString error;
            ikOk = worker.createIk(right ? Right : Left, &error);
        }
    }
    EnvGuard env;
    QTemporaryDir data;
    HandWorker worker;
    std::vector<HandFrameSnapshot> snaps;
    bool ikOk = false;
};

// Returns the largest of the 21 straight-line joint distances, so one bad joint cannot hide in an
// average. For a left hand x is mirrored: a true x of 0.03 is expected as -0.03.
double maxJointErrorM(const HandFrameSnapshot& s, const glovesim::SampleTruth& truth, bool left)
{
    double worst = 0;
    for (int j = 0; j < 21; ++j) {
        double d = 0;
        for (int k = 0; k < 3; ++k) {
            double expected = truth.joints[j].p[k];
            if (left && k == 0)
                expected = -expected;   // the truth is in the right-hand model
            d += std::pow(s.jointPos[j][k] - expected, 2);
        }
        worst = std::max(worst, std::sqrt(d));
    }
    return worst;
}

// Compares bytes with no tolerance, since a cached skeleton has to be an exact copy of the solved
// one.
bool sameJoints(const HandFrameSnapshot& a, const HandFrameSnapshot& b)
{
    return std::memcmp(a.jointPos, b.jointPos, sizeof a.jointPos) == 0
        && std::memcmp(a.jointQuat, b.jointQuat, sizeof a.jointQuat) == 0;
}

} // namespace

// The snapshot rules as one table: which frames of a read run the IK step and
// what the others carry.
TEST(HandWorkerFrames, ikRunsOnlyOnLastFrameOfRead_othersCarryCache)
{
    struct Case {
        const char* name;
        bool withIk;
        bool skipIk;
        double runtimeMs;        // of the second read
        // True when the step is attempted, which processFrames reports by a result of zero or
        // more. It stays true without an IK instance and for a failing step.
        bool secondReadRunsIk;
        int expectOtherStatus;   // ikValid of frames that did not run the step (1 = the cache)
        bool noTargets = false;  // every fingertip invalid: the step itself fails
    };
    const Case cases[] = {
        {"normal", true, false, 1.0, true, 1},
        {"slow runtime", true, false, 4.0, false, 1},
        {"skip ik", true, true, 1.0, false, 0},
        {"no ik instance", false, false, 1.0, true, 0},
        {"failed step", true, false, 1.0, true, 0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimGloveStream sim(true);
        ASSERT_TRUE(sim.ok);
        Harness h(true, c.withIk);
        ASSERT_EQ(c.withIk, h.ikOk);
        h.worker.setSkipIk(c.skipIk);

        std::vector<Frame> first = sim.next(5);   // one sample
        ASSERT_EQ(1u, first.size());
        std::vector<Frame> second = sim.next(25); // three samples in one read
        ASSERT_EQ(3u, second.size());
        if (c.noTargets) {
            // Both reads lose their fingertips, so the first solve fails as well and there is no
            // cached skeleton for the later frames to carry.
            for (std::vector<Frame>* read : {&first, &second})
                for (Frame& f : *read)
                    for (int tip = 0; tip < 5; ++tip)
                        f.nodes[tip].valid = 0;
        }
        // The first read is fast in each case, so a slow second read still finds the skeleton
        // solved here.
        h.worker.processFrames(first, 1000, 1.0);
        const double ikUs = h.worker.processFrames(second, 2000, c.runtimeMs);
        ASSERT_EQ(4u, h.snaps.size());
        EXPECT_EQ(c.secondReadRunsIk, ikUs >= 0);

        const HandFrameSnapshot& solved = h.snaps[0];
        EXPECT_EQ(first[0].frameNumber, solved.frameIndex) << "the runtime's number, also after a failed step";
        if (c.noTargets) {
            EXPECT_LT(solved.ikStatus, 0);
            EXPECT_EQ(0, solved.ikValid);
            EXPECT_LT(h.snaps[3].ikStatus, 0);
            EXPECT_EQ(0, h.snaps[3].ikValid);
        } else if (c.skipIk) {
            // Skipping is not a failure: status and valid are both 0, while a missing IK instance
            // gives -4.
            EXPECT_EQ(0, solved.ikStatus);
            EXPECT_EQ(0, solved.ikValid);
        } else if (!c.withIk) {
            EXPECT_EQ(-4, solved.ikStatus);
            EXPECT_EQ(0, solved.ikValid);
        } else {
            EXPECT_GE(solved.ikStatus, 0);
            EXPECT_EQ(1, solved.ikValid);
        }
        for (int n = 1; n <= 3; ++n) {
            const HandFrameSnapshot& s = h.snaps[n];
            // Frames of one read share the time passed in for that read, yet keep their own frame
            // numbers.
            EXPECT_EQ(2000, s.timestampNs) << n;
            EXPECT_EQ(second[n - 1].frameNumber, s.frameIndex) << n;
            // Only the newest frame of the second read can run the step, and it does not when the
            // runtime was too slow or IK is skipped. The frames before it are checked as cache
            // carriers.
            const bool ranIk = n == 3 && c.secondReadRunsIk;
            if (ranIk)
                continue;
            EXPECT_EQ(c.expectOtherStatus, s.ikValid) << n;
            if (c.expectOtherStatus) {
                EXPECT_TRUE(sameJoints(s, solved)) << n;
            } else {
                // The status is 0 even after a failed solve: a frame that did not run the step
                // does not repeat the old error.
                EXPECT_EQ(0, s.ikStatus) << n;
            }
        }
        if (c.secondReadRunsIk && c.withIk && !c.skipIk && !c.noTargets) {
            EXPECT_FALSE(sameJoints(h.snaps[3], solved)) << "the hand moved";
        }
    }
}

TEST(HandWorkerFrames, magSourceAxesShown_solvedAndCachedFramesCarryTheEmittedPose)
{
    SimGloveStream sim(false);
    ASSERT_TRUE(sim.ok);
    Harness h(false, false);
    float emitted[7] = {};
    // Attached before createIk, because that call already emits the pose.
    QObject::connect(&h.worker, &HandWorker::coilRootPoseReady,
                     [&](int hand, float x, float y, float z, float qw, float qx, float qy, float qz) {
                         EXPECT_EQ(0, hand);
                         const float v[7] = {x, y, z, qw, qx, qy, qz};
                         std::copy_n(v, 7, emitted);
                     });
    QString error;
    ASSERT_TRUE(h.worker.createIk(Left, &error)) << error.toStdString();

    h.worker.processFrames(sim.next(5), 1, 0.5);
    ASSERT_EQ(1u, h.snaps.size());
    EXPECT_EQ(0, h.snaps[0].coilRootValid) << "not shown: not filled";

    h.worker.setShowMagSourceAxes(true);
    h.worker.processFrames(sim.next(5), 2, 0.5);
    h.worker.processFrames(sim.next(25), 3, 9.0);   // too slow for IK: all from the cache
    ASSERT_EQ(5u, h.snaps.size());
    // Starts at 1 because frame 0 came before the axes were switched on. Frame 1 is solved and
    // frames 2 to 4 come from the cache; they must carry the same seven floats, position first,
    // then the quaternion with w leading.
    for (std::size_t n = 1; n < h.snaps.size(); ++n) {
        const HandFrameSnapshot& s = h.snaps[n];
        EXPECT_EQ(1, s.coilRootValid) << n;
        EXPECT_EQ(0, std::memcmp(emitted, s.coilRootPos, sizeof s.coilRootPos)) << n;
        EXPECT_EQ(0, std::memcmp(emitted + 3, s.coilRootQuat, sizeof s.coilRootQuat)) << n;
    }
}

TEST(HandWorkerFrames, skeletonFollowsGroundTruth_leftMirrored)
{
    for (bool right : {true, false}) {
        SCOPED_TRACE(right ? "right" : "left");
        SimGloveStream sim(right);
        ASSERT_TRUE(sim.ok);
        Harness h(right);
        ASSERT_TRUE(h.ikOk);
        double worst = 0;
        int checked = 0;
        for (int read = 0; read < 40; ++read) {
            const std::vector<Frame> frames = sim.next(9);
            // Clearing makes back() below the last frame of this read and not a leftover.
            h.snaps.clear();
            h.worker.processFrames(frames, read, 0.5);
            if (frames.empty())
                continue;
            const HandFrameSnapshot& s = h.snaps.back();
            ASSERT_EQ(1, s.ikValid);
            EXPECT_EQ(right ? 1 : 0, s.hand);
            // The last frame is the one that ran the solver, so the truth is looked up by its
            // sequence number; an earlier frame's truth would count the hand's motion as error.
            const auto truth = sim.engine.truthFor(std::uint32_t(frames.back().sequence));
            ASSERT_TRUE(truth.has_value());
            if (read >= 5) {   // after the warm-up of the solver
                worst = std::max(worst, maxJointErrorM(s, *truth, !right));
                ++checked;
            }
        }
        // worst starts at 0, so without this count a run that compared nothing would pass.
        EXPECT_GT(checked, 20);
        EXPECT_LT(worst, 0.002) << "joint error in metres";
    }
}

TEST(HandWorkerFrames, metalObjectNearTheFingers_theirConfidenceFallsAndTheIkHoldsThem)
{
    glovesim::SignalOptions signal;
    signal.metalMm = 30;   // closest 4 s in, furthest at 0 s and 8 s
    SimGloveStream sim(true, signal);
    ASSERT_TRUE(sim.ok);
    Harness h(true);
    ASSERT_TRUE(h.ikOk);
    float lowestNear = 1, lowestFar = 1, forearmNear = 1;
    bool heldNear = false, flaggedNear = false, heldFar = false;
    for (int read = 0; read < 900; ++read) {   // 8.1 s, one read per 9 ms
        const std::vector<Frame> frames = sim.next(9);
        h.snaps.clear();
        h.worker.processFrames(frames, read, 0.5);
        if (h.snaps.empty())
            continue;
        const HandFrameSnapshot& s = h.snaps.back();
        const double t = read * 0.009;
        // The sign is tested first because a failed step gives a negative status, and a value such
        // as -1 has bit 1 set too.
        const bool held = s.ikStatus > 0 && (s.ikStatus & 0x2) != 0;   // the index finger
        // Near means 3.7 to 4.3 s, around the closest approach; read 444, for example, falls at
        // 3.996 s. Times between this window and the far ones are not judged.
        if (std::abs(t - 4.0) < 0.3) {
            lowestNear = std::min(lowestNear, s.magConfidence[1]);
            forearmNear = std::min(forearmNear, s.magConfidence[5]);
            heldNear = heldNear || held;
            flaggedNear = flaggedNear || h.worker.disturbDetector().finger(1).disturbed;
        } else if (t > 7.5 || (t > 0.5 && t < 1.0)) {
            lowestFar = std::min(lowestFar, s.magConfidence[1]);
            // The detector's release runs on the host clock, which this loop
            // hardly moves: only the time before the approach shows no hold.
            heldFar = heldFar || (held && t < 1.0);
        }
    }
    EXPECT_LT(lowestNear, 0.6f);
    EXPECT_TRUE(flaggedNear) << "finger disturbance engaged";
    EXPECT_TRUE(heldNear) << "the IK holds the disturbed finger";
    // The forearm has to stay confident while the index finger drops below 0.6, so the confidence
    // must be worked out per sensor and not for the whole glove.
    EXPECT_GT(forearmNear, 0.8f);
    EXPECT_GT(lowestFar, 0.9f);
    EXPECT_FALSE(heldFar);
}

TEST(HandWorkerFrames, invalidSensorRowIsClearedWhateverItsImuSays)
{
    SimGloveStream sim(true);
    ASSERT_TRUE(sim.ok);
    std::vector<Frame> frames = sim.next(5);
    ASSERT_EQ(1u, frames.size());
    Frame f = frames[0];
    // Node 0 is made invalid while its IMU still claims to be valid and its interference flag is
    // set, so either claim leaking into the snapshot would show.
    f.nodes[0].valid = 0;
    f.imu[0].valid = 1;
    f.nodes[0].interference = 1;
    f.sourceAttitudeValid = 0;
    f.imu[orvelle_magsensor::kSourceImu].valid = 0;
    const HandFrameSnapshot s = HandWorker::snapshotFromFrame(f, Right, 77);
    EXPECT_EQ(0, s.sensorValid[0]);
    EXPECT_EQ(0, s.imuValid[0]);
    EXPECT_EQ(0, s.magDisturbed[0]);
    EXPECT_EQ(0.f, s.magConfidence[0]);
    const float identity[4] = {1, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(identity, s.sensorQuat[0], sizeof identity));
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(0.f, s.sensorPos[0][k]);
        EXPECT_EQ(0.f, s.sensorEulerDeg[0][k]);
        EXPECT_EQ(0.f, s.imuAccG[0][k]);
        EXPECT_EQ(0.f, s.sourceAccG[k]);
    }
    EXPECT_EQ(0, std::memcmp(identity, s.ahrsQuat, sizeof identity));
    // Clearing is per row: the other five keep their data. Positions go from millimetres to
    // metres, so 250 becomes 0.25, and w moves from index 3 of the runtime's quaternion to index
    // 0.
    for (int i = 1; i < 6; ++i) {
        EXPECT_EQ(1, s.sensorValid[i]) << i;
        EXPECT_NEAR(f.nodes[i].position[0] * 0.001, s.sensorPos[i][0], 1e-6);
        EXPECT_FLOAT_EQ(float(f.nodes[i].quaternion[3]), s.sensorQuat[i][0]);   // w first
    }
    EXPECT_EQ(77, s.timestampNs);
    EXPECT_EQ(f.frameNumber, s.frameIndex);
}

TEST(HandWorkerFrames, skipIkEnvironmentValues)
{
    const struct {
        const char* value;
        bool skip;
    } cases[] = {{"1", true}, {"true", true}, {"TRUE", true}, {"YES", true}, {"yes", true},
                 {"2", false}, {"0", false}, {"", false}, {"no", false}};
    EnvGuard env;
    // The accepted words work in upper and lower case, and 2 is refused, so the value is not
    // simply tested for being a nonzero number.
    for (const auto& c : cases) {
        env.set("ORV_SKIP_IK", c.value);
        EXPECT_EQ(c.skip, HandWorker::skipIkFromEnvironment()) << c.value;
    }
}

TEST(HandWorkerIk, headingTrimIsStoredThroughTheTrimRule)
{
    // The rule itself (range, non-finite values) is tested where it lives.
    Harness h(true, false);
    h.worker.setHeadingTrimDeg(20);
    EXPECT_EQ(15, h.worker.headingTrimDeg());
    // A plain clamp lets NaN through, as comparisons with it are false. The expected result is 0,
    // not the 15 left by the call before.
    h.worker.setHeadingTrimDeg(std::numeric_limits<double>::quiet_NaN());
    EXPECT_EQ(0, h.worker.headingTrimDeg());
}

TEST(HandWorkerIk, coilRootPoseIsEmittedFromBaseCalibration)
{
    Harness h(true, false);
    int emitted = 0;
    float qw = 0;
    QObject::connect(&h.worker, &HandWorker::coilRootPoseReady,
                     [&](int hand, float, float, float, float w, float, float, float) {
                         EXPECT_EQ(1, hand);
                         qw = w;
                         ++emitted;
                     });
    QString error;
    // The slot has to be in place first, since this call emits once by itself. qw starts at 0, so
    // a nonzero value shows that the slot received a rotation.
    ASSERT_TRUE(h.worker.createIk(Right, &error)) << error.toStdString();
    EXPECT_EQ(1, emitted);
    EXPECT_GT(std::abs(qw), 0.f);
    // A new trim emits the pose again without a frame being processed.
    h.worker.setHeadingTrimDeg(5);
    EXPECT_EQ(2, emitted);
}
