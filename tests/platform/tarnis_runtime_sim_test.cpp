// Feeds the sensor runtime the byte stream of the in-process simulated glove
// engine, with the parameter files made from the blobs that glove serves, and
// compares the frames with the simulator's ground truth: exact without noise,
// within the noise with it, losing confidence near a metal object, where the
// coils still reported valid stay near the truth and each of the runtime's
// switches (anti-magnetic, pure magnetic) changes the result; and the
// module-to-fingertip calibration on the simulated hand held open.
#include "GloveSimEngine.h"
#include "HandModel.h"
#include "QuatMath.h"
#include "orvelle_magsensor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <unistd.h>

namespace fs = std::filesystem;
using orvelle_magsensor::Frame;
using orvelle_magsensor::Runtime;
using orv::glovesim::SampleTruth;

namespace {

std::string writeFile(const fs::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path.string();
}

double distMm(const SampleTruth& truth, const Frame& f, int n)
{
    double d = 0;
    for (int k = 0; k < 3; ++k)
        d += std::pow(truth.nodeInSourceHw[n].p[k] * 1000.0 - f.nodes[n].position[k], 2);
    return std::sqrt(d);
}

// Runs `seconds` of the glove through a runtime and hands every frame with its
// truth to `check`; `onRead` runs before each read of 50 ms of samples.
void runAgainstSim(const orv::glovesim::GloveSimConfig& config, double seconds,
                   const std::function<void(const Frame&, const SampleTruth&, double t)>& check,
                   const std::function<void(Runtime&, int read)>& onRead = {})
{
    static std::atomic<int> counter{0};
    const fs::path dir = fs::temp_directory_path()
        / ("orv_tarnis_sim_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::create_directories(dir);
    orv::glovesim::GloveSimEngine glove(config, 0);
    std::vector<std::string> paths{writeFile(dir / "TX.param", glove.txBlob())};
    for (int c = 0; c < 6; ++c)
        paths.push_back(writeFile(dir / ("RX" + std::to_string(c) + ".param"), glove.rxBlob(c)));

    Runtime rt;
    std::vector<std::string> info, errors;
    ASSERT_TRUE(rt.initialize(paths, 120.0, config.rightHand ? orvelle_magsensor::Handedness::Right
                                                             : orvelle_magsensor::Handedness::Left,
                              &info, &errors))
        << (errors.empty() ? "" : errors[0]);
    EXPECT_EQ(7u, info.size());

    std::vector<Frame> frames;
    const int reads = static_cast<int>(seconds * 20);
    for (int step = 1; step <= reads; ++step) {
        if (onRead)
            onRead(rt, step);
        glove.advanceTo(step * 50'000'000ll); // 50 ms of samples per read
        const std::vector<std::uint8_t> bytes = glove.takeAll();
        ASSERT_GE(rt.processBytes(bytes.data(), bytes.size(), frames), 0);
        for (const Frame& f : frames) {
            const auto truth = glove.truthFor(static_cast<std::uint32_t>(f.sequence));
            ASSERT_TRUE(truth.has_value());
            check(f, *truth, static_cast<double>(truth->timeNs) / 1e9);
        }
    }
    EXPECT_EQ(0u, rt.crcErrorCount());
    std::error_code ec;
    fs::remove_all(dir, ec);
}

class TarnisRuntimeSim : public ::testing::TestWithParam<bool> {};

} // namespace

TEST_P(TarnisRuntimeSim, noiseOff_everyNodeOnItsTruePoseWithFullConfidence)
{
    orv::glovesim::GloveSimConfig config;
    config.rightHand = GetParam();
    config.signal.noiseMm = 0;
    std::size_t checked = 0;
    double worst = 0;
    // Three seconds: the hand opens, closes and turns.
    runAgainstSim(config, 3.0, [&](const Frame& f, const SampleTruth& truth, double) {
        for (int n = 0; n < 6; ++n) {
            SCOPED_TRACE(n);
            const auto& pose = truth.nodeInSourceHw[n];
            ASSERT_EQ(1, f.nodes[n].valid);
            worst = std::max(worst, distMm(truth, f, n));
            // Same rotation up to the sign of the quaternion.
            const double dot = pose.q[0] * f.nodes[n].quaternion[3] + pose.q[1] * f.nodes[n].quaternion[0]
                + pose.q[2] * f.nodes[n].quaternion[1] + pose.q[3] * f.nodes[n].quaternion[2];
            EXPECT_GT(std::abs(dot), 0.99999);
            EXPECT_EQ(0, f.nodes[n].interference);
            EXPECT_GT(f.nodes[n].magConfidence, 0.99f);
            EXPECT_EQ(1, f.imu[n].valid);
        }
        EXPECT_EQ(1, f.sourceAttitudeValid);
        ++checked;
    });
    EXPECT_GE(checked, 350u);
    EXPECT_LT(worst, 0.1) << "mm";
}

TEST_P(TarnisRuntimeSim, defaultNoise_errorWithinTheNoiseAndNoFalseInterference)
{
    orv::glovesim::GloveSimConfig config;
    config.rightHand = GetParam();
    double sum2 = 0, worst = 0;
    std::size_t nodes = 0, low = 0, flagged = 0;
    runAgainstSim(config, 5.0, [&](const Frame& f, const SampleTruth& truth, double) {
        for (int n = 0; n < 6; ++n) {
            ASSERT_EQ(1, f.nodes[n].valid);
            const double d = distMm(truth, f, n);
            sum2 += d * d;
            worst = std::max(worst, d);
            low += f.nodes[n].magConfidence < 0.8f ? 1 : 0;
            flagged += f.nodes[n].interference;
            ++nodes;
        }
    });
    // 0.5 mm of noise: the fit follows it, it does not add to it.
    EXPECT_LT(std::sqrt(sum2 / double(nodes)), 0.7) << "RMS mm";
    EXPECT_LT(worst, 3.0) << "mm";
    EXPECT_LE(low, nodes / 200) << "of " << nodes << " node frames below 0.8 confidence";
    EXPECT_LE(flagged, nodes / 200) << "of " << nodes << " node frames flagged";
}

TEST_P(TarnisRuntimeSim, metalObjectNearTheFingers_theirConfidenceFallsTheForearmsDoesNot)
{
    orv::glovesim::GloveSimConfig config;
    config.rightHand = GetParam();
    config.signal.metalMm = 30;
    float nearIndex = 1, farIndex = 0, nearForearm = 1;
    bool flaggedOrLostNear = false;
    // The object is furthest at 0 s and 8 s and comes closest at 4 s.
    runAgainstSim(config, 8.5, [&](const Frame& f, const SampleTruth&, double t) {
        const float index = f.nodes[1].valid ? f.nodes[1].magConfidence : 0.0f;
        if (std::abs(t - 4.0) < 0.3) {
            nearIndex = std::min(nearIndex, index);
            nearForearm = std::min(nearForearm, f.nodes[5].magConfidence);
            flaggedOrLostNear = flaggedOrLostNear || f.nodes[1].interference || !f.nodes[1].valid;
        }
        if (std::abs(t - 8.0) < 0.3)
            farIndex = std::max(farIndex, index);
    });
    EXPECT_LT(nearIndex, 0.6f);
    EXPECT_TRUE(flaggedOrLostNear) << "reported disturbed or not at all, never as a clean pose";
    EXPECT_GT(farIndex, 0.95f);
    EXPECT_GT(nearForearm, 0.8f);
}

namespace {

// The fingertip coils while a metal object is within a second of its closest
// approach (4 s in), with the runtime's two switches set before the first read.
struct NearMetal {
    std::vector<double> validErrorMm;   // reported valid
    std::vector<double> tiltErrorDeg;   // of the valid ones' attitude against gravity
    std::size_t nodeFrames = 0;
    std::size_t withheld = 0;           // not valid, verdict set
    std::size_t flagged = 0;            // valid, verdict set
};

double percentileOf(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p / 100.0 * double(v.size())))];
}

// Where the source's up points in the node frame for a rotation (w first).
void upInNode(const double wxyz[4], const double sourceXyzw[4], double out[3])
{
    const double s[4] = {sourceXyzw[3], -sourceXyzw[0], -sourceXyzw[1], -sourceXyzw[2]};
    static constexpr double kUp[3] = {0, 0, 1};
    double up[3];
    orv::math::rotateVector(s, kUp, up);
    const double inverse[4] = {wxyz[0], -wxyz[1], -wxyz[2], -wxyz[3]};
    orv::math::rotateVector(inverse, up, out);
}

NearMetal runNearMetal(bool rightHand, bool antiMagnetic, bool pureMag)
{
    orv::glovesim::GloveSimConfig config;
    config.rightHand = rightHand;
    config.signal.metalMm = 30;
    NearMetal out;
    runAgainstSim(
        config, 5.0,
        [&](const Frame& f, const SampleTruth& truth, double t) {
            if (std::abs(t - 4.0) > 1.0)
                return;
            for (int n = 0; n < 5; ++n) {
                const orvelle_magsensor::NodePose& node = f.nodes[n];
                ++out.nodeFrames;
                if (!node.valid) {
                    out.withheld += node.interference;
                    continue;
                }
                out.flagged += node.interference;
                out.validErrorMm.push_back(distMm(truth, f, n));
                const double fitted[4] = {node.quaternion[3], node.quaternion[0], node.quaternion[1], node.quaternion[2]};
                double a[3], b[3];
                upInNode(truth.nodeInSourceHw[n].q, f.sourceQuaternion, a);
                upInNode(fitted, f.sourceQuaternion, b);
                const double c = std::clamp(a[0] * b[0] + a[1] * b[1] + a[2] * b[2], -1.0, 1.0);
                out.tiltErrorDeg.push_back(std::acos(c) * 180 / std::numbers::pi);
            }
        },
        [&](Runtime& rt, int read) {
            if (read == 1) {
                rt.setEnableZupt(antiMagnetic);
                rt.setEnablePureMag(pureMag);
            }
        });
    return out;
}

} // namespace

TEST_P(TarnisRuntimeSim, metalObjectNear_withTheProgramsSwitches_validCoilsStayWithin10mm)
{
    // The program starts with the anti-magnetic switch on and pure magnetic off.
    const NearMetal near = runNearMetal(GetParam(), true, false);
    ASSERT_GT(near.validErrorMm.size(), near.nodeFrames / 3);
    EXPECT_LE(percentileOf(near.validErrorMm, 99), 10.0) << "mm, p99 of the coils reported valid";
    EXPECT_LE(percentileOf(near.validErrorMm, 50), 2.0) << "mm, median";
    EXPECT_GT(near.withheld + near.flagged, near.nodeFrames / 10) << "the disturbance is reported";
}

TEST_P(TarnisRuntimeSim, metalObjectNear_eachSwitchChangesWhatTheRuntimeReports)
{
    const NearMetal both = runNearMetal(GetParam(), true, false);
    const NearMetal pureMag = runNearMetal(GetParam(), true, true);
    const NearMetal standard = runNearMetal(GetParam(), false, false);
    // Pure magnetic: the fit keeps no IMU attitude, so the metal tilts the
    // coils it bends; with the IMU the tilt stays on gravity.
    EXPECT_LT(percentileOf(both.tiltErrorDeg, 90), 1.5) << "deg";
    EXPECT_GT(percentileOf(pureMag.tiltErrorDeg, 90), 3.0) << "deg";
    EXPECT_GT(percentileOf(pureMag.validErrorMm, 99), percentileOf(both.validErrorMm, 99) + 2.0) << "mm";
    // The anti-magnetic switch: without it a disturbed coil is only flagged
    // and may be far off; with it the worst are withheld.
    EXPECT_EQ(0u, standard.withheld);
    EXPECT_GT(both.withheld, both.nodeFrames / 20);
    EXPECT_GT(percentileOf(standard.validErrorMm, 99), 2 * percentileOf(both.validErrorMm, 99)) << "mm";
}

TEST_P(TarnisRuntimeSim, nodeDropouts_lostThenValidAgain)
{
    orv::glovesim::GloveSimConfig config;
    config.rightHand = GetParam();
    config.signal.dropoutRate = 0.02;
    std::size_t nodes = 0, lost = 0, recovered = 0;
    bool lastValid[6] = {true, true, true, true, true, true};
    runAgainstSim(config, 5.0, [&](const Frame& f, const SampleTruth& truth, double) {
        for (int n = 0; n < 6; ++n) {
            ++nodes;
            const bool valid = f.nodes[n].valid != 0;
            lost += valid ? 0 : 1;
            if (valid && !lastValid[n]) {
                ++recovered;
                EXPECT_LT(distMm(truth, f, n), 3.0) << "first pose after a dropout, node " << n;
            }
            if (!valid) {
                EXPECT_EQ(0.0f, f.nodes[n].magConfidence);
            }
            lastValid[n] = valid;
        }
    });
    // 2 % of samples start a dropout of 1..12 samples.
    EXPECT_GT(lost, nodes / 50);
    EXPECT_LT(lost, nodes / 4);
    EXPECT_GT(recovered, 20u);
}

TEST_P(TarnisRuntimeSim, mod2FtCalib_findsTheCoilMoved3mmOffItsMountAndPutsItBack)
{
    orv::glovesim::GloveSimConfig config;
    config.rightHand = GetParam();
    config.signal.holdOpen = true;
    config.signal.coilOffsetMm[1] = {0.0, 3.0, 0.0};   // index coil 3 mm along its finger
    // Where the index coil would be on its nominal mount.
    const orv::glovesim::HandMotion nominal(config.rightHand, orv::handmodel::defaultGeometry(), true);
    SampleTruth onMount;
    nominal.truthAt(0, &onMount);
    // Mean reported index position before the calibration and after it.
    double before[3] = {}, after[3] = {};
    int nBefore = 0, nAfter = 0;
    orvelle_magsensor::Mod2FtCalibState state = orvelle_magsensor::Mod2FtCalibState::Idle;
    std::string message;
    runAgainstSim(
        config, 3.0,
        [&](const Frame& f, const SampleTruth&, double t) {
            double* sum = t < 0.5 ? before : t > 2.0 ? after : nullptr;
            if (!sum)
                return;
            for (int k = 0; k < 3; ++k)
                sum[k] += f.nodes[1].position[k];
            ++(t < 0.5 ? nBefore : nAfter);
        },
        [&](Runtime& rt, int read) {
            if (read == 12) {   // 0.6 s in
                ASSERT_TRUE(rt.startMod2FtCalib());
            }
            state = rt.mod2FtCalibState();
            message = rt.mod2FtCalibStatusMessage();
        });
    auto offMount = [&](const double sum[3], int n) {
        double d2 = 0;
        for (int k = 0; k < 3; ++k)
            d2 += std::pow(sum[k] / std::max(n, 1) - onMount.nodeInSourceHw[1].p[k] * 1000, 2);
        return std::sqrt(d2);
    };
    EXPECT_EQ(orvelle_magsensor::Mod2FtCalibState::Done, state) << message;
    EXPECT_NE(std::string::npos, message.find("完成")) << message;
    EXPECT_NEAR(3.0, offMount(before, nBefore), 0.2) << "mm off the mount before";
    EXPECT_LT(offMount(after, nAfter), 0.2) << "mm off the mount after";
}

TEST_P(TarnisRuntimeSim, mod2FtCalib_handMovingOrNodeMissing_failsWithItsText)
{
    struct Case {
        const char* name;
        bool holdOpen;
        double dropout;
        const char* because;
    };
    const Case cases[] = {
        {"hand moving", false, 0.0, "移动"},
        {"nodes dropping out", true, 0.3, "完整帧不足"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        orv::glovesim::GloveSimConfig config;
        config.rightHand = GetParam();
        config.signal.holdOpen = c.holdOpen;
        config.signal.dropoutRate = c.dropout;
        std::string message;
        orvelle_magsensor::Mod2FtCalibState state{};
        runAgainstSim(
            config, 4.0, [](const Frame&, const SampleTruth&, double) {},
            [&](Runtime& rt, int read) {
                if (read == 1) {
                    ASSERT_TRUE(rt.startMod2FtCalib());
                }
                state = rt.mod2FtCalibState();
                message = rt.mod2FtCalibStatusMessage();
            });
        EXPECT_EQ(orvelle_magsensor::Mod2FtCalibState::Idle, state) << message;
        EXPECT_NE(std::string::npos, message.find(c.because)) << message;
    }
}

INSTANTIATE_TEST_SUITE_P(Hands, TarnisRuntimeSim, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& p) { return p.param ? "right" : "left"; });
