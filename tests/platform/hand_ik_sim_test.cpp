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

} // namespace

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
