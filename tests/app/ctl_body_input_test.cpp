// Drives buildBodyHandInput with small hand skeletons: the fixed forearm and
// wrist records, positions made forearm-relative in the solver's axes, the
// right hand's half turn and the record order the body solver expects.
#include "BodyHandInput.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace orv;

namespace {

struct Input {
    float joints[21][7] = {};
    float forearm[7] = {0, 0, 0, 1, 0, 0, 0};
    Input()
    {
        for (auto& j : joints) {
            j[3] = 1.f;   // identity rotations
        }
    }
};

void expectPose(const float r[7], float x, float y, float z, const char* what)
{
    SCOPED_TRACE(what);
    EXPECT_NEAR(r[0], x, 1e-6f);
    EXPECT_NEAR(r[1], y, 1e-6f);
    EXPECT_NEAR(r[2], z, 1e-6f);
    EXPECT_NEAR(std::fabs(r[3]), 1.f, 1e-6f);   // identity (sign free)
    EXPECT_NEAR(r[4], 0.f, 1e-6f);
    EXPECT_NEAR(r[5], 0.f, 1e-6f);
    EXPECT_NEAR(r[6], 0.f, 1e-6f);
}

TEST(BodyHandInput, wristAtTheForearmGivesZeroWristRecord)
{
    for (int hand : {0, 1}) {
        Input in;
        const float pose[7] = {0.1f, 0.2f, 0.3f, 1, 0, 0, 0};
        std::copy(pose, pose + 7, in.forearm);
        std::copy(pose, pose + 7, in.joints[0]);
        float out[22][7];
        buildBodyHandInput(hand, in.joints, in.forearm, out);
        expectPose(out[15], 0, 0, 0, "record 15: the forearm");
        expectPose(out[16], 0, 0, 0, "record 16: the wrist");
    }
}

TEST(BodyHandInput, positionsAreForearmRelativeInSolverAxesAndOrdered)
{
    struct Case {
        int hand;
        float sign;   // the right hand turns half a turn about z: x and y flip
    };
    for (const Case c : {Case{0, 1.f}, Case{1, -1.f}}) {
        Input in;
        for (int j = 0; j < 21; ++j) {
            // (x, y, z) -> (-x, z, y) in the solver's axes
            in.joints[j][0] = -0.001f * static_cast<float>(j);
            in.joints[j][1] = 0.f;
            in.joints[j][2] = 0.f;
        }
        float out[22][7];
        buildBodyHandInput(c.hand, in.joints, in.forearm, out);
        // Output record i holds skeleton joint kJoint[i] (-1: the forearm).
        const int kJoint[22] = {1, 2, 3, 5, 6, 7, 9, 10, 11, 13, 14, 15, 17, 18, 19, -1, 0, 4, 8, 12, 16, 20};
        for (int i = 0; i < 22; ++i) {
            const float x = kJoint[i] < 0 ? 0.f : 0.001f * static_cast<float>(kJoint[i]);
            expectPose(out[i], c.sign * x, 0, 0, ("record " + std::to_string(i)).c_str());
        }
    }
}

} // namespace
