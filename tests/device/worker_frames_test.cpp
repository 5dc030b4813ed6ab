// Drives the hand worker's frame conversion (sensor runtime Frame records in,
// snapshots out) with frames decoded from the in-process simulated glove's
// stream, and the pure pieces of its IK side: axis map, matrix to quaternion,
// finger disturbance over an injected clock, heading trim.
#include "AxisMap.h"
#include "FingerDisturbDetector.h"
#include "GloveSimEngine.h"
#include "HandWorker.h"

#include "DeviceTestApp.h"
#include "EnvGuard.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>

using namespace orv;
using namespace orv::devtest;
using orvelle_magsensor::Frame;

namespace {

// Runtime frames of a simulated glove, with the engine kept for ground truth.
struct SimStream {
    explicit SimStream(bool right, const glovesim::SignalOptions& signal = {}) : engine(makeConfig(right, signal), 0)
    {
        std::vector<std::string> paths{write("TX.param", engine.txBlob())};
        for (int c = 0; c < 6; ++c)
            paths.push_back(write("RX" + std::to_string(c) + ".param", engine.rxBlob(c)));
        std::vector<std::string> info, errors;
        ok = runtime.initialize(paths, 120.0,
                                right ? orvelle_magsensor::Handedness::Right : orvelle_magsensor::Handedness::Left,
                                &info, &errors);
    }
    static glovesim::GloveSimConfig makeConfig(bool right, const glovesim::SignalOptions& signal)
    {
        glovesim::GloveSimConfig c;
        c.rightHand = right;
        c.signal = signal;
        return c;
    }
    std::string write(const std::string& name, const std::vector<std::uint8_t>& bytes)
    {
        const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path;
    }
    // The frames of the next `ms` milliseconds of stream.
    std::vector<Frame> next(int ms)
    {
        nowNs += std::int64_t(ms) * 1'000'000;
        engine.advanceTo(nowNs);
        const std::vector<std::uint8_t> bytes = engine.takeAll();
        std::vector<Frame> frames;
        runtime.processBytes(bytes.data(), bytes.size(), frames);
        return frames;
    }

    QTemporaryDir dir;
    glovesim::GloveSimEngine engine;
    orvelle_magsensor::Runtime runtime;
    bool ok = false;
    std::int64_t nowNs = 0;
};

// A worker that is never started: its frame path is driven directly.
struct Harness {
    explicit Harness(bool right, bool withIk = true) : worker(right ? Right : Left)
    {
        ensureApp();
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
        SimStream sim(true);
        ASSERT_TRUE(sim.ok);
        Harness h(true, c.withIk);
        ASSERT_EQ(c.withIk, h.ikOk);
        h.worker.setSkipIk(c.skipIk);

        std::vector<Frame> first = sim.next(5);   // one sample
        ASSERT_EQ(1u, first.size());
        std::vector<Frame> second = sim.next(25); // three samples in one read
        ASSERT_EQ(3u, second.size());
        if (c.noTargets) {
            for (std::vector<Frame>* read : {&first, &second})
                for (Frame& f : *read)
                    for (int tip = 0; tip < 5; ++tip)
                        f.nodes[tip].valid = 0;
        }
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
            EXPECT_EQ(2000, s.timestampNs) << n;
            EXPECT_EQ(second[n - 1].frameNumber, s.frameIndex) << n;
            const bool ranIk = n == 3 && c.secondReadRunsIk;
            if (ranIk)
                continue;
            EXPECT_EQ(c.expectOtherStatus, s.ikValid) << n;
            if (c.expectOtherStatus) {
                EXPECT_TRUE(sameJoints(s, solved)) << n;
            } else {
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
    SimStream sim(false);
    ASSERT_TRUE(sim.ok);
    Harness h(false, false);
    float emitted[7] = {};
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
        SimStream sim(right);
        ASSERT_TRUE(sim.ok);
        Harness h(right);
        ASSERT_TRUE(h.ikOk);
        double worst = 0;
        int checked = 0;
        for (int read = 0; read < 40; ++read) {
            const std::vector<Frame> frames = sim.next(9);
            h.snaps.clear();
            h.worker.processFrames(frames, read, 0.5);
            if (frames.empty())
                continue;
            const HandFrameSnapshot& s = h.snaps.back();
            ASSERT_EQ(1, s.ikValid);
            EXPECT_EQ(right ? 1 : 0, s.hand);
            const auto truth = sim.engine.truthFor(std::uint32_t(frames.back().sequence));
            ASSERT_TRUE(truth.has_value());
            if (read >= 5) {   // after the warm-up of the solver
                worst = std::max(worst, maxJointErrorM(s, *truth, !right));
                ++checked;
            }
        }
        EXPECT_GT(checked, 20);
        EXPECT_LT(worst, 0.002) << "joint error in metres";
    }
}

TEST(HandWorkerFrames, metalObjectNearTheFingers_theirConfidenceFallsAndTheIkHoldsThem)
{
    glovesim::SignalOptions signal;
    signal.metalMm = 30;   // closest 4 s in, furthest at 0 s and 8 s
    SimStream sim(true, signal);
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
        const bool held = s.ikStatus > 0 && (s.ikStatus & 0x2) != 0;   // the index finger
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
    EXPECT_GT(forearmNear, 0.8f);
    EXPECT_GT(lowestFar, 0.9f);
    EXPECT_FALSE(heldFar);
}

TEST(HandWorkerFrames, invalidSensorRowIsClearedWhateverItsImuSays)
{
    SimStream sim(true);
    ASSERT_TRUE(sim.ok);
    std::vector<Frame> frames = sim.next(5);
    ASSERT_EQ(1u, frames.size());
    Frame f = frames[0];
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
    for (const auto& c : cases) {
        env.set("ORV_SKIP_IK", c.value);
        EXPECT_EQ(c.skip, HandWorker::skipIkFromEnvironment()) << c.value;
    }
}

TEST(HandWorkerIk, headingTrimIsClampedAndNaNBecomesZero)
{
    Harness h(true, false);
    const struct {
        double in;
        double stored;
    } cases[] = {{std::numeric_limits<double>::quiet_NaN(), 0}, {20, 15}, {-20, -15}, {7.5, 7.5},
                 {std::numeric_limits<double>::infinity(), 0}};
    for (const auto& c : cases) {
        h.worker.setHeadingTrimDeg(c.in);
        EXPECT_EQ(c.stored, h.worker.headingTrimDeg()) << c.in;
    }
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
    ASSERT_TRUE(h.worker.createIk(Right, &error)) << error.toStdString();
    EXPECT_EQ(1, emitted);
    EXPECT_GT(std::abs(qw), 0.f);
    h.worker.setHeadingTrimDeg(5);
    EXPECT_EQ(2, emitted);
}

// --- axis map -------------------------------------------------------------

TEST(AxisMap, keysAndMatrixShapes)
{
    const char* rot = "[[0,1,0],[-1,0,0],[0,0,1]]";
    const struct {
        const char* name;
        QByteArray json;
        bool ok;
        double source01;   // sourceRotation[0][1]
        double coil00;     // coilBodyRotation[0][0]
        const char* error;
    } cases[] = {
        {"R keys", QByteArray("{\"R_source_hw_to_urdf\":") + rot + ",\"R_coil_body_hw_to_urdf\":[[-1,0,0],[0,-1,0],[0,0,1]]}",
         true, 1, -1, ""},
        {"R source only falls back to T", QByteArray("{\"R_source_hw_to_urdf\":[[1,0,0],[0,1,0],[0,0,1]],\"T_source_hw_to_urdf\":")
             + rot + ",\"T_coil_body_hw_to_urdf\":[[1,0,0],[0,1,0],[0,0,1],[0,0,0]]}",
         true, 1, 1, ""},
        {"rotation only", QByteArray("{\"rotation\":") + rot + "}", true, 1, 1, ""},
        {"rotation and coil_rotation", QByteArray("{\"rotation\":") + rot + ",\"coil_rotation\":[[-1,0,0],[0,1,0],[0,0,-1]]}",
         true, 1, -1, ""},
        {"4x4 matrix", "{\"rotation\":[[0,1,0,5],[-1,0,0,6],[0,0,1,7],[0,0,0,1]]}", true, 1, 1, ""},
        {"non-number reads 0", "{\"rotation\":[[1,\"x\",0],[0,1,0],[0,0,1]]}", true, 0, 1, ""},
        {"row of two", "{\"rotation\":[[1,0],[0,1,0],[0,0,1]]}", false, 0, 1, "axis map missing rotation matrices"},
        {"two rows", "{\"rotation\":[[1,0,0],[0,1,0]]}", false, 0, 1, "axis map missing rotation matrices"},
        {"coil key of wrong kind", QByteArray("{\"rotation\":") + rot + ",\"rotation_post\":3}", false, 0, 1,
         "axis map missing rotation matrices"},
        {"nothing", "{}", false, 0, 1, "axis map missing rotation matrices"},
        {"not an object", "[1,2]", false, 0, 1, "invalid axis map JSON: "},
        {"broken", "{\"rotation\":", false, 0, 1, "invalid axis map JSON: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AxisMap map;
        map.sourceRotation[0][1] = 9;
        QString error;
        EXPECT_EQ(c.ok, AxisMap::parse(c.json, &map, &error));
        EXPECT_EQ(c.source01, map.sourceRotation[0][1]);
        EXPECT_EQ(c.coil00, map.coilBodyRotation[0][0]);
        if (c.ok) {
            EXPECT_TRUE(error.isEmpty()) << error.toStdString();
        } else {
            EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.error))) << error.toStdString();
        }
    }
}

TEST(AxisMap, embeddedMapParses)
{
    AxisMap map;
    QString error;
    EXPECT_TRUE(AxisMap::parse(QByteArray(ov_ik_embedded_vkrt_json()), &map, &error)) << error.toStdString();
}

TEST(AxisMap, matrixToQuaternionAllBranchesRoundTrip)
{
    // One rotation per branch: trace > 0, and each diagonal element largest.
    const double s = std::sqrt(0.5);
    const double quats[][4] = {
        {1, 0, 0, 0}, {s, s, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {0.1, 0.9, 0.3, 0.2}, {0.05, 0.2, 0.95, 0.1},
        {0.02, 0.1, 0.2, 0.97},
    };
    for (const auto& raw : quats) {
        double n = std::sqrt(raw[0] * raw[0] + raw[1] * raw[1] + raw[2] * raw[2] + raw[3] * raw[3]);
        const double q[4] = {raw[0] / n, raw[1] / n, raw[2] / n, raw[3] / n};
        double m[3][3];
        quaternionToMatrix(q, m);
        double back[4];
        matrixToQuaternion(m, back);
        const double dot = q[0] * back[0] + q[1] * back[1] + q[2] * back[2] + q[3] * back[3];
        EXPECT_NEAR(1.0, std::abs(dot), 1e-9) << raw[0] << " " << raw[1] << " " << raw[2] << " " << raw[3];
    }
    // A quarter turn about z: w = cos 45, z = sin 45.
    const double rz[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    double q[4];
    matrixToQuaternion(rz, q);
    EXPECT_NEAR(s, q[0], 1e-12);
    EXPECT_NEAR(0, q[1], 1e-12);
    EXPECT_NEAR(0, q[2], 1e-12);
    EXPECT_NEAR(s, q[3], 1e-12);
}

TEST(AxisMap, mapNodeTurnsPositionAndRotation_invalidIsZero)
{
    AxisMap map;
    const double rz[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
    std::memcpy(map.sourceRotation, rz, sizeof rz);
    orvelle_magsensor::NodePose node{};
    node.valid = 1;
    node.position[0] = 100;   // mm
    node.quaternion[3] = 1;   // identity, x y z w
    const IkPose p = map.mapNode(node);
    EXPECT_EQ(1, p.valid);
    EXPECT_NEAR(0, p.position[0], 1e-7);
    EXPECT_NEAR(0.1, p.position[1], 1e-7);
    const double s = std::sqrt(0.5);
    EXPECT_NEAR(s, p.rotation[0], 1e-6);
    EXPECT_NEAR(s, p.rotation[3], 1e-6);

    node.valid = 0;
    const IkPose z = map.mapNode(node);
    const IkPose zero{};
    EXPECT_EQ(0, std::memcmp(&zero, &z, sizeof z));
}

// --- finger disturbance ----------------------------------------------------

TEST(FingerDisturbDetector, timelineWithInjectedClock)
{
    std::int64_t now = 0;
    FingerDisturbDetector d([&] { return now; });
    const std::int64_t ms = 1'000'000;
    bool flags[5];
    auto step = [&](float c0, double advanceMs) {
        now += static_cast<std::int64_t>(advanceMs * ms);
        const float c[5] = {c0, 1, 1, 1, 1};
        d.update(c, flags);
        EXPECT_FALSE(flags[1]);
        return flags[0];
    };

    // 0.5 flags at once; latches once bad steps add up to 0.04 s.
    EXPECT_TRUE(step(0.5f, 0));          // first update counts 0 s
    EXPECT_FALSE(d.finger(0).latched);
    EXPECT_TRUE(step(0.5f, 25));
    EXPECT_FALSE(d.finger(0).latched);
    EXPECT_TRUE(step(0.5f, 25));
    EXPECT_TRUE(d.finger(0).latched);
    // Latched: needs 1.0 s above 0.8 without a step at or below 0.8.
    for (int i = 0; i < 15; ++i)
        EXPECT_TRUE(step(0.9f, 62.5));   // 0.9375 s
    EXPECT_TRUE(step(0.8f, 62.5));       // at 0.8: the clean time restarts
    for (int i = 0; i < 15; ++i)
        EXPECT_TRUE(step(0.9f, 62.5));
    EXPECT_FALSE(step(0.9f, 62.5));      // 1.0 s clean
    EXPECT_FALSE(d.finger(0).latched);

    // 0.7 flags on the fifth such step in a row; 0.75 in between restarts the count.
    d.reset();
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(step(0.7f, 8));
    EXPECT_FALSE(step(0.75f, 8));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(step(0.7f, 8));
    EXPECT_TRUE(step(0.7f, 8));
    // Released after 0.2 s of steps that are not bad; a gap of 2 s counts 0.1 s.
    EXPECT_TRUE(step(0.9f, 2000));
    EXPECT_FALSE(step(0.9f, 2000));
}

TEST(FingerDisturbDetector, tuningTakesThresholdsAlwaysAndTimesWhenPositive)
{
    FingerDisturbDetector d([] { return std::int64_t(0); });
    DisturbTuning t{};
    t.lowThreshold = 0;
    t.suspectThreshold = 0.5f;
    t.recoverThreshold = 0.9f;
    t.latchMs = 0;
    t.releaseMs = 300;
    t.suspectFrames = -1;
    t.latchedReleaseMs = 2000;
    d.applyTuning(t);
    EXPECT_EQ(0.f, d.lowThreshold);
    EXPECT_EQ(0.5f, d.suspectThreshold);
    EXPECT_EQ(0.9f, d.recoverThreshold);
    EXPECT_DOUBLE_EQ(0.04, d.latchSec);
    EXPECT_DOUBLE_EQ(0.3, d.releaseSec);
    EXPECT_DOUBLE_EQ(2.0, d.latchedReleaseSec);
    EXPECT_EQ(5, d.suspectFrames);
}
