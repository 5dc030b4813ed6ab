// Drives the hand IK with the simulated glove's own hand: the hardware-axis
// poses the glove puts on the wire go through the embedded axis map the way the
// hand worker maps them, and the solved joints are compared with the joints the
// simulator placed (its ground truth), for both gloves over a few seconds of motion.
#include "HandMotion.h"
#include "HandModel.h"
#include "hand_ik.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstring>
#include <random>

namespace hm = orv::handmodel;

namespace {

struct AxisMap {
    double source[3][3];
    double coil[3][3];
};

AxisMap embeddedAxisMap()
{
    const auto json = nlohmann::json::parse(ov_ik_embedded_vkrt_json());
    AxisMap m{};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) {
            m.source[r][c] = json.at("R_source_hw_to_urdf").at(r).at(c).get<double>();
            m.coil[r][c] = json.at("R_coil_body_hw_to_urdf").at(r).at(c).get<double>();
        }
    return m;
}

// p' = S p, R' = S R C, as float.
void mapNode(const AxisMap& m, const hm::Pose& hw, IkPose* out)
{
    double r[3][3], t[3][3], u[3][3];
    hm::matrixFromQuat(hw.q, r);
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            t[i][j] = 0;
            for (int k = 0; k < 3; ++k)
                t[i][j] += m.source[i][k] * r[k][j];
        }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            u[i][j] = 0;
            for (int k = 0; k < 3; ++k)
                u[i][j] += t[i][k] * m.coil[k][j];
        }
    double q[4];
    hm::quatFromMatrix(u, q);
    hm::quatNormalize(q);
    for (int i = 0; i < 3; ++i)
        out->position[i] = static_cast<float>(m.source[i][0] * hw.p[0] + m.source[i][1] * hw.p[1]
                                              + m.source[i][2] * hw.p[2]);
    for (int i = 0; i < 4; ++i)
        out->rotation[i] = static_cast<float>(q[i]);
    out->valid = 1;
}

// Gaussian noise on a node pose: `mm` per axis on the position, `deg` about a
// random axis on the rotation.
hm::Pose noisy(const hm::Pose& p, double mm, double deg, std::mt19937& rng)
{
    std::normal_distribution<double> n(0.0, 1.0);
    hm::Pose out = p;
    for (double& v : out.p)
        v += n(rng) * mm / 1000.0;
    const double w[3] = {n(rng) * deg * M_PI / 180 / 2, n(rng) * deg * M_PI / 180 / 2, n(rng) * deg * M_PI / 180 / 2};
    const double dq[4] = {1, w[0], w[1], w[2]};
    hm::quatMultiply(p.q, dq, out.q);
    hm::quatNormalize(out.q);
    return out;
}

struct NoiseRun {
    double rmsMm = 0, worstMm = 0;
    int jumps = 0, fingerFrames = 0, mostIterations = 0;
    int heavySteps = 0;   // steps over 100 iterations: fresh starts
};

// 20 s at 120 Hz of the simulated hand (with `geometry`) through the default
// calibration's IK, the inputs noisy; jumps: a finger's joint moving 5 mm
// more or less than the true joint did from one frame to the next.
NoiseRun runWithNoise(bool right, const hm::HandGeometry& geometry, double mm, double deg, unsigned seed)
{
    const AxisMap axes = embeddedAxisMap();
    const orv::glovesim::HandMotion motion(right, geometry);
    const ov_ik_handle h = ov_ik_create_from_toml(ov_ik_embedded_seed_toml(right), right);
    std::mt19937 rng(seed);
    NoiseRun run;
    double sum2 = 0;
    int joints = 0;
    float prev[21][3] = {};
    orv::glovesim::SampleTruth prevTruth;
    for (int k = 0; k < 2400; ++k) {
        orv::glovesim::SampleTruth truth;
        motion.truthAt(k / 120.0, &truth);
        IkInput in;
        std::memset(&in, 0, sizeof in);
        in.version = OV_IK_INPUT_VERSION;
        in.isRight = right;
        in.frameNumber = k;
        for (int f = 0; f < 5; ++f)
            mapNode(axes, noisy(truth.nodeInSourceHw[f], mm, deg, rng), &in.fingertips[f]);
        mapNode(axes, noisy(truth.nodeInSourceHw[5], mm, deg, rng), &in.forearm);
        IkStepOutput out;
        std::memset(&out, 0, sizeof out);
        if (ov_ik_step(h, &in, &out) < 0)
            continue;
        int iterations = 0;
        for (int n : out.iterations)
            iterations += n;
        run.mostIterations = std::max(run.mostIterations, iterations);
        run.heavySteps += iterations > 100 ? 1 : 0;
        float p[21][3], q[21][4];
        ov_ik_skeleton_poses(h, p, q);
        for (int j = 1; j < 21 && k >= 12; ++j) {
            double d = 0;
            for (int i = 0; i < 3; ++i)
                d += std::pow(p[j][i] - truth.joints[j].p[i], 2);
            sum2 += d;
            ++joints;
            run.worstMm = std::max(run.worstMm, std::sqrt(d) * 1000);
        }
        for (int f = 0; f < 5 && k >= 13; ++f) {
            double worst = 0;
            for (int j = 1 + 4 * f; j < 5 + 4 * f; ++j) {
                double d = 0;
                for (int i = 0; i < 3; ++i)
                    d += std::pow((p[j][i] - prev[j][i]) - (truth.joints[j].p[i] - prevTruth.joints[j].p[i]), 2);
                worst = std::max(worst, std::sqrt(d));
            }
            run.jumps += worst > 0.005 ? 1 : 0;
            ++run.fingerFrames;
        }
        std::memcpy(prev, p, sizeof prev);
        prevTruth = truth;
    }
    ov_ik_destroy(h);
    run.rmsMm = std::sqrt(sum2 / std::max(joints, 1)) * 1000;
    return run;
}

} // namespace

TEST(HandIkWithSimulatedGlove, seededNoise_jointsWithinTheNoiseAndNoJumps)
{
    struct Case {
        const char* name;
        double mm, deg;
        double rmsBelow, worstBelow;
        int jumpsPerMille;
    };
    // Each joint hangs on one coil, so its error is about the coil's noise:
    // bounds a little over it. At 0.5 mm per axis no finger jumps; at twice
    // that a rare one may.
    const Case cases[] = {
        {"0.5 mm / 0.5 deg", 0.5, 0.5, 0.8, 4.0, 0},
        {"1 mm / 1 deg", 1.0, 1.0, 1.4, 7.0, 5},
    };
    for (const Case& c : cases) {
        for (bool right : {true, false}) {
            SCOPED_TRACE(testing::Message() << c.name << (right ? " right" : " left"));
            const NoiseRun run = runWithNoise(right, hm::defaultGeometry(), c.mm, c.deg, 11);
            EXPECT_LT(run.rmsMm, c.rmsBelow);
            EXPECT_LT(run.worstMm, c.worstBelow);
            EXPECT_LE(run.jumps, run.fingerFrames * c.jumpsPerMille / 1000) << "of " << run.fingerFrames << " finger frames";
        }
    }
}

TEST(HandIkWithSimulatedGlove, bonesLongerThanTheCalibration_stepStaysBoundedAndSteady)
{
    hm::HandGeometry longer = hm::defaultGeometry();
    for (auto& f : longer.finger)
        for (double& l : f.length)
            l *= 1.08;
    const NoiseRun run = runWithNoise(true, longer, 0.5, 0.5, 5);
    // The model cannot reach every coil: the skeleton is off by the mismatch,
    // but no frame restarts every finger from cold or jumps.
    EXPECT_LT(run.worstMm, 20.0);
    EXPECT_LE(run.mostIterations, 400);
    EXPECT_LE(run.heavySteps, 5) << "steps that started fingers afresh, of 2400";
    EXPECT_EQ(0, run.jumps) << "of " << run.fingerFrames << " finger frames";
}

TEST(HandIkWithSimulatedGlove, solvedJointsMatchTheSimulatorsJoints)
{
    const AxisMap axes = embeddedAxisMap();
    for (bool right : {true, false}) {
        SCOPED_TRACE(right ? "right glove" : "left glove");
        const orv::glovesim::HandMotion motion(right);
        const ov_ik_handle h = ov_ik_create_from_toml(ov_ik_embedded_seed_toml(right), right);
        ASSERT_NE(h, 0u);
        double worst = 0;
        for (int k = 0; k < 120; ++k) {
            orv::glovesim::SampleTruth truth;
            motion.truthAt(k * 0.05, &truth);
            IkInput in;
            std::memset(&in, 0, sizeof in);
            in.version = OV_IK_INPUT_VERSION;
            in.isRight = right;
            in.frameNumber = k;
            for (int f = 0; f < 5; ++f)
                mapNode(axes, truth.nodeInSourceHw[f], &in.fingertips[f]);
            mapNode(axes, truth.nodeInSourceHw[5], &in.forearm);

            ASSERT_GE(ov_ik_step(h, &in, nullptr), 0) << "sample " << k;
            float p[21][3], q[21][4];
            ASSERT_EQ(ov_ik_skeleton_poses(h, p, q), 0);
            // The library answers in the right-hand model, the simulator's truth frame.
            for (int j = 1; j < 21; ++j) {
                double d = 0;
                for (int i = 0; i < 3; ++i)
                    d += (p[j][i] - truth.joints[j].p[i]) * (p[j][i] - truth.joints[j].p[i]);
                worst = std::max(worst, std::sqrt(d));
            }
            // The forearm module's pose gives the wrist bend the simulator made.
            double fp[3], fq[4];
            bool valid = false;
            ASSERT_EQ(ov_ik_viz_forearm(h, &in, fp, fq, &valid), 0);
            ASSERT_TRUE(valid);
            const hm::Pose bend = hm::compose(truth.forearmInWrist, hm::inverse(hm::defaultGeometry().forearmInWrist));
            const double dot = fq[0] * bend.q[0] + fq[1] * bend.q[1] + fq[2] * bend.q[2] + fq[3] * bend.q[3];
            EXPECT_NEAR(std::abs(dot), 1.0, 1e-4) << "sample " << k;
        }
        EXPECT_LT(worst, 0.002);
        RecordProperty(right ? "worstRightMm" : "worstLeftMm", std::to_string(worst * 1000));
        ov_ik_destroy(h);
    }
}
