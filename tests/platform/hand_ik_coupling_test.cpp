// Drives the hand IK through its C entry points with a hand whose distal joints
// follow the middle ones by 0.6 instead of the model's 2/3: the IK must take each
// finger's coupling from the calibration text to place the joints where they are.
#include "HandModel.h"
#include "hand_ik.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

namespace hm = orv::handmodel;

namespace {

constexpr double kDeg = 3.14159265358979323846 / 180;

std::string textWithCoupling(const char* line)
{
    std::string text = ov_ik_embedded_seed_toml(1);
    for (const char* finger : {"thumb", "index", "middle", "ring", "pinky"}) {
        const std::string header = std::string("[bone_lengths.") + finger + "]\n";
        const std::size_t at = text.find(header);
        if (at != std::string::npos)
            text.insert(at + header.size(), line);
    }
    return text;
}

void fill(IkPose* out, const hm::Pose& p)
{
    for (int i = 0; i < 3; ++i)
        out->position[i] = static_cast<float>(p.p[i]);
    for (int i = 0; i < 4; ++i)
        out->rotation[i] = static_cast<float>(p.q[i]);
    out->valid = 1;
}

struct Solve {
    double jointError = INFINITY; // farthest solved joint from the true one (m)
    int iterations = 0;           // all fingers' solver iterations
};

// One step of a fresh IK on the exact coil poses of the given chains.
Solve solveOnce(const std::string& text, const hm::FingerChain truth[hm::kFingers])
{
    Solve result;
    const ov_ik_handle h = ov_ik_create_from_toml(text.c_str(), 1);
    EXPECT_NE(h, 0u);
    if (!h)
        return result;
    const hm::HandGeometry g = hm::defaultGeometry();
    const hm::Pose wristToSource = hm::inverse(g.sourceInWrist);
    IkInput in;
    std::memset(&in, 0, sizeof in);
    in.version = OV_IK_INPUT_VERSION;
    in.isRight = 1;
    in.frameNumber = 1;
    for (int f = 0; f < hm::kFingers; ++f)
        fill(&in.fingertips[f], hm::compose(wristToSource, truth[f].coil));
    fill(&in.forearm, hm::compose(wristToSource, g.forearmInWrist));
    IkStepOutput out{};
    EXPECT_EQ(ov_ik_step(h, &in, &out), 0);
    float p[21][3], q[21][4];
    EXPECT_EQ(ov_ik_skeleton_poses(h, p, q), 0);
    ov_ik_destroy(h);
    result.jointError = 0;
    for (int f = 0; f < hm::kFingers; ++f) {
        result.iterations += out.iterations[f];
        for (int j = 0; j < 4; ++j) {
            double d2 = 0;
            for (int i = 0; i < 3; ++i)
                d2 += (p[1 + 4 * f + j][i] - truth[f].joint[j].p[i]) * (p[1 + 4 * f + j][i] - truth[f].joint[j].p[i]);
            result.jointError = std::max(result.jointError, std::sqrt(d2));
        }
    }
    return result;
}

} // namespace

TEST(HandIkCoupling, eachFingersOwnCouplingFromTheTextPlacesTheJoints)
{
    const hm::FingerAngles poses[] = {{0, 20 * kDeg, 70 * kDeg},
                                      {5 * kDeg, 45 * kDeg, 90 * kDeg},
                                      {-8 * kDeg, 30 * kDeg, 80 * kDeg}};
    const std::string own = textWithCoupling("distal_coupling = 0.600\n");
    const std::string model = textWithCoupling("");
    const hm::HandGeometry modelHand = hm::defaultGeometry();
    for (const hm::FingerAngles& a : poses) {
        SCOPED_TRACE(a.middleFlex / kDeg);
        hm::FingerChain truth[hm::kFingers], modelTruth[hm::kFingers];
        for (int f = 0; f < hm::kFingers; ++f) {
            hm::FingerGeometry finger = modelHand.finger[f];
            finger.distalCoupling = 0.6;
            truth[f] = hm::forwardFinger(finger, hm::clampToLimits(f, a));
            modelTruth[f] = hm::forwardFinger(modelHand.finger[f], hm::clampToLimits(f, a));
        }
        const Solve solved = solveOnce(own, truth);
        EXPECT_LT(solved.jointError, 0.05e-3);
        // Its derivatives follow the coupling too: the solve converges as fast
        // as the model's own hand does at the same pose.
        const Solve usual = solveOnce(model, modelTruth);
        EXPECT_LT(usual.jointError, 0.05e-3);
        EXPECT_LE(solved.iterations, usual.iterations + usual.iterations / 10);
        // Read as the model's 2/3, the same coils put the joints elsewhere.
        EXPECT_GT(solveOnce(model, truth).jointError, 0.5e-3);
    }
}
