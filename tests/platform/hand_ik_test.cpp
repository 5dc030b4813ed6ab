// Drives the hand IK shared library through its C entry points only. Fingertip
// targets come from the hand model's forward kinematics (the same way the
// simulated glove makes them), so every solved joint has a known true place.
#include "HandModel.h"
#include "hand_ik.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <unistd.h>
#include <string>

namespace hm = orv::handmodel;
namespace fs = std::filesystem;

namespace {

// Radians per degree. Angles in this file are given to the model in radians, so literals written
// in degrees are multiplied by this.
constexpr double kDeg = 3.14159265358979323846 / 180;

// The pose a test chooses, as joint angles per finger. It has no left or right: a left hand comes
// from mirroring the sensor input later, in inputFor.
struct Hand {
    hm::FingerAngles angles[hm::kFingers];
};

// What the solver should find: the joint and coil poses of each finger in the wrist frame of the
// right-hand model, whichever hand the input is made for.
struct Truth {
    hm::FingerChain chain[hm::kFingers];
};

// Runs the model's forward kinematics finger by finger. The result is the source of both the
// solver's input (the coil poses) and the expected answer (the joints), so a test must use one
// Truth for both.
Truth forward(const Hand& hand, const hm::HandGeometry& g = hm::defaultGeometry())
{
    Truth t;
    for (int f = 0; f < hm::kFingers; ++f)
        t.chain[f] = hm::forwardFinger(g.finger[f], hand.angles[f]);
    return t;
}

// Narrows a model pose to the float input format, the quaternion in the same order with w first.
// It marks the pose valid, so a test for a missing sensor must clear the flag afterwards.
void fill(IkPose* out, const hm::Pose& p)
{
    for (int i = 0; i < 3; ++i)
        out->position[i] = static_cast<float>(p.p[i]);
    for (int i = 0; i < 4; ++i)
        out->rotation[i] = static_cast<float>(p.q[i]);
    out->valid = 1;
}

// The coils as the sensor runtime reports them after the axis map: source frame.
// A left hand is the mirror image of the right-hand model.
IkInput inputFor(const Truth& t, bool isRight, int frame = 7,
                 const hm::Pose& forearmInWrist = hm::defaultGeometry().forearmInWrist,
                 const hm::Pose& sourceInWrist = hm::defaultGeometry().sourceInWrist)
{
    // The chain's coils are in the wrist frame but the library expects them in the source frame,
    // hence the inverse: coil in source = inverse(source in wrist) * coil in wrist.
    const hm::Pose wristToSource = hm::inverse(sourceInWrist);
    IkInput in;
    // Clears the whole struct, padding included, so a field not set below reaches the library as
    // zero and not as stack contents.
    std::memset(&in, 0, sizeof in);
    in.version = OV_IK_INPUT_VERSION;
    in.isRight = isRight ? 1 : 0;
    in.timestampNs = 123456789;
    in.frameNumber = frame;
    for (int f = 0; f < hm::kFingers; ++f) {
        // Mirroring comes after the change to the source frame. A left input therefore looks as if
        // the source itself were mirrored too, and a left handle's calibration must describe that
        // mirrored source.
        const hm::Pose coil = hm::compose(wristToSource, t.chain[f].coil);
        fill(&in.fingertips[f], isRight ? coil : hm::mirror(coil));
    }
    const hm::Pose fa = hm::compose(wristToSource, forearmInWrist);
    fill(&in.forearm, isRight ? fa : hm::mirror(fa));
    return in;
}

// The library's 21 joints. Index 0 is the wrist and joint j of finger f is 1 + 4 * f + j, so the
// thumb tip is 4 and the index fingertip is 1 + 4 + 3 = 8. Quaternions have w first.
struct Skeleton {
    float p[21][3];
    float q[21][4];
};

Skeleton skeletonOf(ov_ik_handle h)
{
    // Zeroed first because a failed EXPECT does not leave the function: the caller still gets
    // defined numbers, along with the recorded failure.
    Skeleton s{};
    EXPECT_EQ(ov_ik_skeleton_poses(h, s.p, s.q), 0);
    return s;
}

double dist(const float a[3], const double b[3])
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]));
}

// Largest distance between a solved joint and its true place, in metres, over the four joints of
// each finger. The wrist is left out, as it is the origin of the frame.
double maxJointError(const Skeleton& s, const Truth& t)
{
    double worst = 0;
    for (int f = 0; f < hm::kFingers; ++f)
        for (int j = 0; j < 4; ++j)
            worst = std::max(worst, dist(s.p[1 + 4 * f + j], t.chain[f].joint[j].p));
    return worst;
}

// Draws spread within 15 degrees to either side and flexion from straight to 60 and 70 degrees, so
// no finger bends backwards. The braces evaluate left to right, which fixes the order in which the
// generator is used for a given seed.
Hand randomHand(std::mt19937& rng)
{
    std::uniform_real_distribution<double> abd(-15 * kDeg, 15 * kDeg);
    std::uniform_real_distribution<double> flex1(0, 60 * kDeg);
    std::uniform_real_distribution<double> flex2(0, 70 * kDeg);
    Hand h;
    for (auto& a : h.angles)
        a = {abd(rng), flex1(rng), flex2(rng)};
    return h;
}

ov_ik_handle createDefault(bool isRight)
{
    return ov_ik_create_from_toml(ov_ik_embedded_seed_toml(isRight ? 1 : 0), isRight ? 1 : 0);
}

// Owns one library handle for a scope, so that it is destroyed even when an ASSERT returns early.
// It must not be copied, since each copy would destroy the same handle. A zero handle from a
// failed create may be held, as destroying zero is allowed.
struct Handle {
    ov_ik_handle h;
    explicit Handle(ov_ik_handle handle) : h(handle) {}
    ~Handle() { ov_ik_destroy(h); }
    operator ov_ik_handle() const { return h; }
};

} // namespace

// Solves 40 poses twice each: with a handle made for that pose and with one that has lived through
// the earlier poses. Both must reach the same truth, so the answer may not depend on where the
// solver started.
TEST(HandIkSolve, coldAndWarmStartsRecoverForwardKinematics)
{
    std::mt19937 rng(20240611);
    Handle warm(createDefault(true));
    ASSERT_NE(warm.h, 0u);
    Hand previous = randomHand(rng);
    for (int k = 0; k < 40; ++k) {
        SCOPED_TRACE("pose " + std::to_string(k));
        // Alternate a far jump with a small move, as fast and slow frames do.
        Hand hand = randomHand(rng);
        // Odd poses take the previous one and move it by 0.05 rad (about 2.9 degrees) at the base
        // and 0.04 rad back at the middle joint, stopped at zero so that it does not bend
        // backwards. Even poses keep the new random hand.
        if (k % 2) {
            hand = previous;
            for (auto& a : hand.angles) {
                a.baseFlex += 0.05;
                a.middleFlex = std::max(0.0, a.middleFlex - 0.04);
            }
        }
        const Truth truth = forward(hand);
        const IkInput in = inputFor(truth, true, k);

        Handle cold(createDefault(true));
        for (ov_ik_handle h : {cold.h, warm.h}) {
            IkStepOutput out{};
            ASSERT_EQ(ov_ik_step(h, &in, &out), 0);
            // One bit per finger: 0x1F is binary 11111, all five solved. It goes with the return
            // value 0, in which a set bit would name a finger that was held.
            EXPECT_EQ(out.solvedMask, 0x1F);
            const Skeleton s = skeletonOf(h);
            EXPECT_LT(maxJointError(s, truth), 0.002);
            for (int f = 0; f < hm::kFingers; ++f)
                EXPECT_LT(out.coilErrorMm[f], 0.5f) << "finger " << f;
            // Wrist at the origin, +Y of every joint along its bone.
            EXPECT_EQ(s.p[0][0], 0.0f);
            EXPECT_EQ(s.q[0][0], 1.0f);
            for (int f = 0; f < hm::kFingers; ++f) {
                // Checks the first bone of each finger: the joint's rotation is applied to +Y and
                // compared with the direction to the next joint.
                const int j = 1 + 4 * f;
                const double q[4] = {s.q[j][0], s.q[j][1], s.q[j][2], s.q[j][3]};
                const double y[3] = {0, 1, 0};
                double d[3];
                hm::rotateVector(q, y, d);
                double bone[3];
                for (int i = 0; i < 3; ++i)
                    bone[i] = s.p[j + 1][i] - s.p[j][i];
                const double len = std::sqrt(bone[0] * bone[0] + bone[1] * bone[1] + bone[2] * bone[2]);
                // The dot product divided by the bone's length is the cosine of the angle between
                // the two directions. A tolerance of 1e-5 on it allows about 0.26 degrees.
                EXPECT_NEAR((d[0] * bone[0] + d[1] * bone[1] + d[2] * bone[2]) / len, 1.0, 1e-5);
            }
        }
        previous = hand;
    }
}

// The default text with another magnetic source pose in [base_calibration].
static std::string textWithSource(bool isRight, const double rpyDeg[3], const double pos[3])
{
    std::string text = ov_ik_embedded_seed_toml(isRight ? 1 : 0);
    // Overwrites the first array stored under the key, from the key's name up to and including the
    // closing bracket, and changes the captured text in place. A missing key fails the test but
    // returns from this lambda alone, so the caller goes on with the text as it was.
    auto replaceFirst = [&text](const std::string& key, const double v[3]) {
        const std::size_t at = text.find(key + " = [");
        ASSERT_NE(at, std::string::npos) << key;
        const std::size_t end = text.find(']', at);
        text.replace(at, end + 1 - at,
                     key + " = [" + std::to_string(v[0]) + ", " + std::to_string(v[1]) + ", " + std::to_string(v[2]) + "]");
    };
    replaceFirst("rot_rpy", rpyDeg);
    replaceFirst("pos_xyz", pos);
    return text;
}

TEST(HandIkSolve, leftHandIsSolvedInTheRightHandModel)
{
    // A source off the hand's middle and turned: its mirror image differs from
    // it, so a left hand whose source were mirrored wrongly (or not at all)
    // would solve to another skeleton.
    const double rpy[3] = {8, -5, 12};
    const double pos[3] = {0.012, 0.035, -0.02};
    // Mirroring flips x. A rotation about x looks the same in the mirror while those about y and z
    // change sign, so roll stays and the other two are negated; of the position just x is.
    const double leftRpy[3] = {rpy[0], -rpy[1], -rpy[2]};   // the same source seen in a left hand's frame
    const double leftPos[3] = {-pos[0], pos[1], pos[2]};
    const hm::Pose source = hm::sourcePoseFromBase(rpy, pos, 0);
    // Guards the fixture: with a source close to the mirror plane, both hands would agree even if
    // the solver left the mirroring out.
    ASSERT_GT(std::abs(hm::mirror(source).p[0] - source.p[0]), 0.02);

    std::mt19937 rng(7);
    const Hand hand = randomHand(rng);
    const Truth truth = forward(hand);
    Handle right(ov_ik_create_from_toml(textWithSource(true, rpy, pos).c_str(), 1));
    Handle left(ov_ik_create_from_toml(textWithSource(false, leftRpy, leftPos).c_str(), 0));
    ASSERT_NE(0u, right.h);
    ASSERT_NE(0u, left.h);
    const hm::Pose forearm = hm::defaultGeometry().forearmInWrist;
    // Both inputs start from the same truth and the same right-hand source; inputFor mirrors the
    // left one. Each handle was given the source as seen in its own hand's frame, so the two
    // should solve to one skeleton.
    const IkInput inRight = inputFor(truth, true, 7, forearm, source);
    const IkInput inLeft = inputFor(truth, false, 7, forearm, source);
    ASSERT_EQ(ov_ik_step(right, &inRight, nullptr), 0);
    ASSERT_EQ(ov_ik_step(left, &inLeft, nullptr), 0);
    const Skeleton r = skeletonOf(right);
    const Skeleton l = skeletonOf(left);
    for (int j = 0; j < 21; ++j) {
        // Same skeleton in the model; mirrored back by the caller it is the
        // physical left hand (the mirror image of the right one).
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(l.p[j][i], r.p[j][i], 1e-4) << "joint " << j;
        // Compared component by component, so the two quaternions must agree in sign as well as in
        // the rotation they stand for.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(l.q[j][i], r.q[j][i], 1e-3) << "joint " << j;
    }
    const Truth physicalLeft = forward(hand);
    for (int f = 0; f < hm::kFingers; ++f) {
        const hm::Pose tip = hm::mirror(physicalLeft.chain[f].joint[3]);
        // Mirrors the solved fingertip (index 1 + 4 * f + 3) by negating x, as a caller drawing a
        // left hand has to, and compares it with the tip mirrored by the model.
        const float shown[3] = {-l.p[4 + 4 * f][0], l.p[4 + 4 * f][1], l.p[4 + 4 * f][2]};
        EXPECT_LT(dist(shown, tip.p), 0.002);
    }
}

TEST(HandIkSolve, hardwareAxesThroughTheEmbeddedAxisMapGiveTheModel)
{
    const char* text = ov_ik_embedded_vkrt_json();
    ASSERT_NE(text, nullptr);
    const auto json = nlohmann::json::parse(text);
    ASSERT_TRUE(json.is_object());
    double s[3][3], c[3][3];
    // Becomes false as soon as one entry of either matrix differs from the identity. Were both the
    // identity, the mapping below would not show whether the matrices are applied, or on which
    // side.
    bool identity = true;
    for (int r = 0; r < 3; ++r)
        for (int k = 0; k < 3; ++k) {
            s[r][k] = json.at("R_source_hw_to_urdf").at(r).at(k).get<double>();
            c[r][k] = json.at("R_coil_body_hw_to_urdf").at(r).at(k).get<double>();
            identity = identity && s[r][k] == (r == k ? 1 : 0) && c[r][k] == (r == k ? 1 : 0);
        }
    EXPECT_FALSE(identity);

    // A coil placed by the model, reported in hardware axes, mapped the way the
    // hand worker maps it: p' = S p, R' = S R C.
    hm::Pose model;
    model.p[0] = 0.02; model.p[1] = 0.09; model.p[2] = 0.03;
    model.q[0] = 0.7; model.q[1] = 0.1; model.q[2] = 0.5; model.q[3] = -0.2;
    // The components above are not of unit length (their squares add up to 0.79), and both the
    // rotation matrix and the conversion to hardware axes need a rotation.
    hm::quatNormalize(model.q);
    const hm::Pose hw = hm::modelToHardware(model);
    double rh[3][3], rm[3][3];
    hm::matrixFromQuat(hw.q, rh);
    hm::matrixFromQuat(model.q, rm);
    // Position takes S alone, rotation takes S on the left and C on the right. The pose is turned
    // about no single axis, so a transposed or swapped matrix would show in some entry.
    for (int r = 0; r < 3; ++r) {
        EXPECT_NEAR(s[r][0] * hw.p[0] + s[r][1] * hw.p[1] + s[r][2] * hw.p[2], model.p[r], 1e-12);
        for (int k = 0; k < 3; ++k) {
            double v = 0;
            for (int i = 0; i < 3; ++i)
                for (int j = 0; j < 3; ++j)
                    v += s[r][i] * rh[i][j] * c[j][k];
            EXPECT_NEAR(v, rm[r][k], 1e-12);
        }
    }
}

TEST(HandIkSolve, stepReportsFrameNumberAtByte8AndFailures)
{
    Handle h(createDefault(true));
    std::mt19937 rng(3);
    IkInput in = inputFor(forward(randomHand(rng)), true, 0x12345);
    // A plain byte buffer in place of the struct, so the check below tests the offset in memory
    // itself and would notice a field being moved in the header.
    unsigned char out[OV_IK_STEP_OUTPUT_SIZE] = {};
    EXPECT_GE(ov_ik_step(h, &in, reinterpret_cast<IkStepOutput*>(out)), 0);
    std::int32_t frame = 0;
    std::memcpy(&frame, out + 8, 4);
    EXPECT_EQ(frame, 0x12345);

    // The three bad calls: the zero handle, a number no create returned, and a null input. Each
    // has to give a negative result, which cannot be mistaken for a mask of held fingers.
    EXPECT_LT(ov_ik_step(0, &in, nullptr), 0);
    EXPECT_LT(ov_ik_step(h.h + 1000, &in, nullptr), 0);
    EXPECT_LT(ov_ik_step(h, nullptr, nullptr), 0);

    // No valid fingertip: a failure, yet the frame number is reported.
    for (auto& tip : in.fingertips)
        tip.valid = 0;
    in.frameNumber = 99;
    // Wiped so that the 99 read back can come from nowhere but the failing call.
    std::memset(out, 0, sizeof out);
    EXPECT_LT(ov_ik_step(h, &in, reinterpret_cast<IkStepOutput*>(out)), 0);
    std::memcpy(&frame, out + 8, 4);
    EXPECT_EQ(frame, 99);

    // A non-finite coil counts as missing: that finger holds, the step succeeds.
    in = inputFor(forward(randomHand(rng)), true, 5);
    in.fingertips[3].position[1] = NAN;
    // A result of zero or more is the mask of fingers that were held, here 1 << 3 = 8 for finger
    // 3. Its valid flag is still set, so it is the value NAN that makes the coil count as missing.
    EXPECT_EQ(ov_ik_step(h, &in, nullptr), 1 << 3);
}

TEST(HandIkSolve, disturbedFingerHoldsItsPose)
{
    std::mt19937 rng(11);
    const Hand a = randomHand(rng);
    // The second pose bends both joints of each finger by a further 0.3 rad (about 17 degrees),
    // far enough for a finger that follows to be told from one that holds.
    Hand b = a;
    for (auto& angles : b.angles) {
        angles.baseFlex += 0.3;
        angles.middleFlex += 0.3;
    }
    Handle h(createDefault(true));
    IkInput in = inputFor(forward(a), true);
    ASSERT_EQ(ov_ik_step(h, &in, nullptr), 0);
    const Skeleton before = skeletonOf(h);

    ASSERT_EQ(ov_ik_set_finger_disturbed(h, 2, 1), 0);
    // Fingers are numbered 0 to 4, so 5 is refused, and the next step shows that finger 2 alone is
    // held.
    EXPECT_LT(ov_ik_set_finger_disturbed(h, 5, 1), 0);
    in = inputFor(forward(b), true);
    EXPECT_EQ(ov_ik_step(h, &in, nullptr), 1 << 2);
    const Skeleton held = skeletonOf(h);
    const Truth tb = forward(b);
    // Joints 9 to 12 belong to finger 2 (1 + 4 * 2 onwards). They are compared exactly, not within
    // a tolerance: a held finger keeps its pose and is not solved again to a nearby one.
    for (int j = 9; j <= 12; ++j)
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(held.p[j][i], before.p[j][i]);
    EXPECT_LT(dist(held.p[8], tb.chain[1].joint[3].p), 0.002); // index followed

    ASSERT_EQ(ov_ik_set_finger_disturbed(h, 2, 0), 0);
    // The same input as before, with the flag cleared: the finger catches up in a single step and
    // no longer shows in the mask.
    EXPECT_EQ(ov_ik_step(h, &in, nullptr), 0);
    EXPECT_LT(maxJointError(skeletonOf(h), tb), 0.002);
}

TEST(HandIkSolve, pinchPullsThumbAndIndexTogether)
{
    // Nearly a pinch: tips 8 mm apart, the nail coils about 2 cm apart.
    Hand hand;
    hand.angles[0] = {-5 * kDeg, 10 * kDeg, 25 * kDeg};
    hand.angles[1] = {0, 45 * kDeg, 45 * kDeg};
    const Truth truth = forward(hand);
    double gap = 0;
    for (int i = 0; i < 3; ++i)
        gap += std::pow(truth.chain[0].coil.p[i] - truth.chain[1].coil.p[i], 2);
    gap = std::sqrt(gap);
    // The coils sit on the nails, so their distance is larger than that of the tips. If a change
    // of geometry moved them apart, the pinch might not start, and this stops the test before it
    // blames the solver.
    ASSERT_LT(gap, 0.028) << "fixture must be a pinch";

    const IkInput in = inputFor(truth, true);
    // Solves the same input on a new handle for each setting, so neither a warm start nor the
    // earlier pinch setting can carry over. Returns the distance between the thumb tip (4) and the
    // index tip (8) in metres.
    auto tipGap = [&](bool pinch) {
        Handle h(createDefault(true));
        ov_ik_set_pinch_enabled(h, pinch);
        IkStepOutput out{};
        EXPECT_GE(ov_ik_step(h, &in, &out), 0);
        EXPECT_EQ(out.pinchActive, pinch ? 1 : 0);
        const Skeleton s = skeletonOf(h);
        double d = 0;
        for (int i = 0; i < 3; ++i)
            d += std::pow(s.p[4][i] - s.p[8][i], 2);
        return std::sqrt(d);
    };
    const double off = tipGap(false);
    const double on = tipGap(true);
    EXPECT_NEAR(off, 0.0084, 0.0005); // solved as measured
    // The pull must be visible, at least 2 mm, yet the next check wants the tips to stay apart and
    // not fall onto one point.
    EXPECT_LT(on, off - 0.002);
    EXPECT_GT(on, 0.0);
}

TEST(HandIkSolve, forearmAndDiagnosticsInTheWristFrame)
{
    std::mt19937 rng(5);
    const Truth truth = forward(randomHand(rng));
    // The wrist bent by 30 degrees: the forearm module turns with the forearm.
    hm::Pose bend;
    // A quaternion holds half the angle: cos 15 and sin 15 degrees in w and x make a turn of 30
    // degrees about x.
    bend.q[0] = std::cos(15 * kDeg);
    bend.q[1] = std::sin(15 * kDeg);
    // The bend goes on the left, so it turns the module together with its mounting offset about
    // the wrist, as a real forearm would carry it.
    const hm::Pose forearmSensor = hm::compose(bend, hm::defaultGeometry().forearmInWrist);
    for (bool right : {true, false}) {
        SCOPED_TRACE(right ? "right" : "left");
        Handle h(createDefault(right));
        const IkInput in = inputFor(truth, right, 1, forearmSensor);
        ASSERT_EQ(ov_ik_step(h, &in, nullptr), 0);

        double fp[3], fq[4];
        bool valid = false;
        ASSERT_EQ(ov_ik_viz_forearm(h, &in, fp, fq, &valid), 0);
        ASSERT_TRUE(valid);
        // The library takes the mounting offset out again, which leaves the bend alone: no
        // translation, and the rotation set above. The left hand gives the same answer, because
        // its input was mirrored and the result is in the right-hand model.
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(fp[i], 0, 1e-5);
        // The absolute value is taken because q and -q are the same rotation. Two products are
        // enough, as the bend turns about x alone.
        EXPECT_NEAR(std::abs(fq[0] * bend.q[0] + fq[1] * bend.q[1]), 1.0, 1e-5);

        double tp[5][3], tq[5][4], otp[5][3], otq[5][4], mp[5][3], mq[5][4], pe[5], ae[5];
        ASSERT_EQ(ov_ik_viz_targets(h, &in, tp, tq), 0);
        ASSERT_EQ(ov_ik_diag_fk(h, tp, tq, otp, otq, mp, mq, pe, ae), 0);
        float wp[5][3], wq[5][4];
        // Brings the solved model's coils back from the world frame to the wrist frame, where the
        // truth is. The measured targets go the same way further down, so an error in the solve
        // can be told from one in the change of frame.
        ASSERT_EQ(ov_ik_world_poses_to_root(h, 5, mp, mq, wp, wq), 0);
        for (int f = 0; f < hm::kFingers; ++f) {
            EXPECT_LT(pe[f], 0.0005);
            EXPECT_LT(ae[f], 0.5);
            EXPECT_LT(dist(wp[f], truth.chain[f].coil.p), 0.0005) << "finger " << f;
        }
        ASSERT_EQ(ov_ik_world_poses_to_root(h, 5, tp, tq, wp, wq), 0);
        for (int f = 0; f < hm::kFingers; ++f)
            EXPECT_LT(dist(wp[f], truth.chain[f].coil.p), 0.0005) << "finger " << f;
        EXPECT_LT(ov_ik_world_poses_to_root(h, 0, tp, tq, wp, wq), 0);

        IkInput noForearm = in;
        noForearm.forearm.valid = 0;
        // A missing forearm is not a failure: the call returns 0 and reports it through the flag,
        // so a caller must look at both. The flag was true from the call before, so false shows
        // that it was written.
        ASSERT_EQ(ov_ik_viz_forearm(h, &noForearm, fp, fq, &valid), 0);
        EXPECT_FALSE(valid);
    }
}

TEST(HandIkSettings, headingTrimGoesThroughTheTrimRuleAndTurnsTheSource)
{
    // The rule itself (range, non-finite values) is tested in the maths library.
    Handle h(createDefault(true));
    struct Case {
        double set, expected;
    };
    // Both values are accepted with a return of 0 but stored changed: 20 is limited to 15, and NAN
    // becomes 0.
    for (const Case c : {Case{20, 15}, Case{NAN, 0}}) {
        ASSERT_EQ(ov_ik_set_base_heading_trim_deg(h, c.set), 0);
        // A starting value that neither case expects, so a getter that wrote nothing would be
        // noticed.
        double got = 99;
        ASSERT_EQ(ov_ik_get_base_heading_trim_deg(h, &got), 0);
        EXPECT_EQ(got, c.expected) << "set " << c.set;
    }
    // The point is about 0.054 m from the source. A turn of 10 degrees about y would move it by
    // about 9.4 mm, so the 5 mm asked for below leaves room while still ruling out a trim that is
    // ignored.
    const double p[1][3] = {{0.05, 0.0, 0.02}};
    const double q[1][4] = {{1, 0, 0, 0}};
    float a[1][3], b[1][3], r[1][4];
    ov_ik_set_base_heading_trim_deg(h, 0);
    ov_ik_world_poses_to_root(h, 1, p, q, a, r);
    ov_ik_set_base_heading_trim_deg(h, 10);
    ov_ik_world_poses_to_root(h, 1, p, q, b, r);
    EXPECT_GT(std::abs(a[0][0] - b[0][0]) + std::abs(a[0][2] - b[0][2]), 0.005);

    // The text's own trim is the starting value.
    std::string text = ov_ik_embedded_seed_toml(1);
    // 24 is the length of the searched text, so the line is replaced whole. If the embedded text
    // no longer held it, find would return npos and replace would throw, which fails the test.
    text.replace(text.find("heading_trim_deg = 0.000"), 24, "heading_trim_deg = 7.500");
    Handle t(ov_ik_create_from_toml(text.c_str(), 1));
    double got = 0;
    ASSERT_EQ(ov_ik_get_base_heading_trim_deg(t, &got), 0);
    // 7.5 has an exact binary form, so parsing it and reading it back may be compared without a
    // tolerance.
    EXPECT_EQ(got, 7.5);
    EXPECT_LT(ov_ik_get_base_heading_trim_deg(0, &got), 0);
}

// Compares the defaults with each other and not with fixed numbers, so they can be tuned freely as
// long as the order of thresholds (low, suspect, recover, below 1) and of times (latch, release,
// latched release) holds.
TEST(HandIkSettings, disturbTuningDefaultsAreOrdered)
{
    Handle h(createDefault(false));
    DisturbTuning t{};
    ASSERT_EQ(ov_ik_get_disturb_tuning(h, &t), 0);
    EXPECT_LT(t.lowThreshold, t.suspectThreshold);
    EXPECT_LE(t.suspectThreshold, t.recoverThreshold);
    EXPECT_LT(t.recoverThreshold, 1.0f);
    EXPECT_GT(t.suspectFrames, 0);
    EXPECT_GT(t.latchMs, 0);
    EXPECT_GT(t.releaseMs, t.latchMs);
    EXPECT_GT(t.latchedReleaseMs, t.releaseMs);
    EXPECT_LT(ov_ik_get_disturb_tuning(0, &t), 0);
}

TEST(HandIkSolve, offsetsBeyondAnyNumber_neverReportANonFiniteJointAsSolved)
{
    // Lengths within the limits, but a coil offset or a source position that
    // no float holds: each step either fails or holds the fingers it cannot
    // solve, and what it reports stays finite.
    const std::string seed = ov_ik_embedded_seed_toml(1);
    // Each case replaces the first match in the default text. 1e300 mm is 1e297 m, whose square
    // overflows a double; 1e150 mm is 1e147 m, whose square still fits, so it gets further before
    // it meets a float. The source case ends in a # so that the rest of the old line becomes a
    // comment.
    const struct {
        const char* name;
        const char* from;
        const char* to;
    } cases[] = {
        {"thumb coil offset", "along_mm = 0.000", "along_mm = 1e300"},
        // Metres a double holds, but float millimetres do not.
        {"thumb coil offset beyond a float", "along_mm = 0.000", "along_mm = 1e150"},
        {"source position", "pos_xyz = [", "pos_xyz = [1e300, 1e300, 1e300] # was ["},
    };
    std::mt19937 rng(11);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = seed;
        const auto at = text.find(c.from);
        ASSERT_NE(at, std::string::npos);
        text.replace(at, std::strlen(c.from), c.to);
        Handle h(ov_ik_create_from_toml(text.c_str(), 1));
        // Unlike bone lengths, these values pass creation, so it is the step that has to cope with
        // them.
        ASSERT_NE(h.h, 0u) << text;
        // Several steps on one handle, so a non-finite value kept as the start of the next solve
        // would show up later.
        for (int step = 0; step < 5; ++step) {
            IkInput in = inputFor(forward(randomHand(rng)), true, step);
            IkStepOutput out{};
            const int rc = ov_ik_step(h, &in, &out);
            if (rc < 0)
                continue;
            const Skeleton sk = skeletonOf(h);
            // The joints must be finite for each finger, held ones included, since a caller draws
            // them all. The coil error is checked just for fingers reported as solved.
            for (int f = 0; f < hm::kFingers; ++f) {
                bool finite = true;
                for (int j = 1 + 4 * f; j < 5 + 4 * f; ++j)
                    for (int i = 0; i < 3; ++i)
                        finite = finite && std::isfinite(sk.p[j][i]);
                EXPECT_TRUE(finite) << "finger " << f;
                if (out.solvedMask & (1 << f)) {
                    EXPECT_TRUE(std::isfinite(out.coilErrorMm[f])) << "finger " << f;
                }
            }
        }
    }
}

TEST(HandIkCreate, acceptsBothSeedsAndRejectsBadGeometry)
{
    for (int side : {0, 1}) {
        const char* seed = ov_ik_embedded_seed_toml(side);
        ASSERT_NE(seed, nullptr);
        EXPECT_NE(std::strstr(seed, "[base_calibration]"), nullptr);
        const ov_ik_handle h = ov_ik_create_from_toml(seed, side);
        EXPECT_NE(h, 0u);
        ov_ik_destroy(h);
    }
    const std::string seed = ov_ik_embedded_seed_toml(1);
    struct Case {
        const char* name;
        const char* from;
        const char* to;
    };
    // One change to the right-hand default per case, each of which must make creation return zero.
    // The text itself was accepted above, so the refusal comes from the change.
    const Case cases[] = {
        {"missing key", "pip_to_dip = 29.000\n", ""},
        {"zero length", "mcp_to_pip = 43.000", "mcp_to_pip = 0.000"},
        {"negative length", "dip_to_tip = 27.000", "dip_to_tip = -27.000"},
        {"distal below along-bone minimum", "dip_to_tip = 23.000", "dip_to_tip = 13.900"},
        {"missing base calibration", "[base_calibration]", "[base_calib]"},
        // Lengths no hand has: the joints would lie beyond any float.
        {"absurd length", "mcp_to_pip = 43.000", "mcp_to_pip = 1e300"},
        {"length beyond any hand", "pip_to_dip = 29.000", "pip_to_dip = 200.001"},
    };
    for (const Case& c : cases) {
        std::string text = seed;
        const auto at = text.find(c.from);
        // If the default text is edited and a search string no longer occurs, the case stops here
        // with its name and does not test an unchanged text.
        ASSERT_NE(at, std::string::npos) << c.name;
        text.replace(at, std::strlen(c.from), c.to);
        EXPECT_EQ(ov_ik_create_from_toml(text.c_str(), 1), 0u) << c.name;
    }
    EXPECT_EQ(ov_ik_create_from_toml(nullptr, 1), 0u);
    EXPECT_EQ(ov_ik_create_from_toml("", 0), 0u);
    ov_ik_destroy(0); // harmless
    EXPECT_NE(std::strlen(ov_ik_version()), 0u);
    EXPECT_NE(std::strlen(ov_ik_build_time()), 0u);
}

// Gives each test an empty folder of its own and removes it afterwards. The process id and test
// name in the path keep tests that run at the same time apart, which matters because some of them
// count the files in the folder.
class HandIkProfile : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_dir = fs::temp_directory_path() / ("hand_ik_test_" + std::to_string(::getpid()) + "_"
                                             + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A process id can come round again, so leftovers of a run that ended before TearDown are
        // cleared first.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    std::string path(const char* name) const { return (m_dir / name).string(); }

    // Reads the raw file in binary mode, so line endings are left alone. A file that cannot be
    // opened gives an empty string, not an error.
    static std::string bytesOf(const std::string& p)
    {
        std::ifstream f(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(f), {});
    }
    static void writeBytes(const std::string& p, const std::string& b)
    {
        // The temporary stream is closed at the end of this statement, so the bytes have been
        // written out before the library opens the file.
        std::ofstream(p, std::ios::binary | std::ios::trunc) << b;
    }

    // Follows the two-call protocol: a null buffer of size 0 asks for the length, then a buffer of
    // length + 1 takes the text and its closing zero. An error becomes a marker string that no
    // test text equals.
    static std::string readBack(const std::string& p)
    {
        const int n = ov_ik_read_profile(p.c_str(), nullptr, 0);
        if (n < 0)
            return "<error>";
        // Filled with a byte other than zero, so the zero found at the end must have been written
        // by the library.
        std::string buf(static_cast<std::size_t>(n) + 1, '\x7f');
        EXPECT_EQ(ov_ik_read_profile(p.c_str(), buf.data(), n + 1), n);
        EXPECT_EQ(buf[static_cast<std::size_t>(n)], '\0');
        buf.resize(static_cast<std::size_t>(n));
        return buf;
    }

    fs::path m_dir;
};

TEST_F(HandIkProfile, writeThenReadGivesTheTextByteForByte)
{
    const std::string p = path("hand_profile_right.bin");
    // Besides the default text, one with UTF-8 characters, CR LF line ends, a tab and a trailing
    // space, which a text-mode or trimming writer would change. The short last one is written over
    // longer ones, so old bytes left at the end would show.
    const std::string texts[] = {
        ov_ik_embedded_seed_toml(1),
        "# 用户标定\r\n[base_calibration]\r\nrot_rpy = [1.5, 2, 3]\r\n\ttrailing \n",
        "123456789",
    };
    for (const std::string& text : texts) {
        ASSERT_EQ(ov_ik_write_profile(p.c_str(), text.c_str()), 0);
        EXPECT_EQ(readBack(p), text);
        const std::string bytes = bytesOf(p);
        // The header is 12 bytes: 4 of magic, 4 of text length and 4 of check value. The text
        // follows without a closing zero.
        ASSERT_EQ(bytes.size(), 12 + text.size());
        EXPECT_EQ(bytes.substr(0, 4), "OVP1");
        std::uint32_t length = 0;
        std::memcpy(&length, bytes.data() + 4, 4);
        EXPECT_EQ(length, text.size());
    }
    // The check value is zlib's CRC-32 of the text.
    std::uint32_t crc = 0;
    // The file still holds the last text of the loop, \"123456789\", for which the standard CRC-32
    // check value is the number below. Keep that text last in the list.
    std::memcpy(&crc, bytesOf(p).data() + 8, 4);
    EXPECT_EQ(crc, 0xCBF43926u);
    // Nothing but the profile is left in the folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 1);

    // The profile builds an IK like its text does.
    ASSERT_EQ(ov_ik_write_profile(p.c_str(), ov_ik_embedded_seed_toml(1)), 0);
    Handle h(ov_ik_create_from_profile(p.c_str(), 1));
    EXPECT_NE(h.h, 0u);
    // So does a plain text file.
    writeBytes(path("plain.toml"), ov_ik_embedded_seed_toml(0));
    Handle plain(ov_ik_create_from_profile(path("plain.toml").c_str(), 0));
    EXPECT_NE(plain.h, 0u);
}

TEST_F(HandIkProfile, damagedFilesAreRefusedAndLengthProtocolHolds)
{
    const std::string good = path("good.bin");
    ASSERT_EQ(ov_ik_write_profile(good.c_str(), ov_ik_embedded_seed_toml(0)), 0);
    const std::string bytes = bytesOf(good);
    const int n = ov_ik_read_profile(good.c_str(), nullptr, 0);
    ASSERT_EQ(n, static_cast<int>(bytes.size() - 12));

    std::string small(static_cast<std::size_t>(n), '\0');
    // A buffer of exactly n bytes would hold the text but not its zero, and the call fails rather
    // than cutting the text short.
    EXPECT_LT(ov_ik_read_profile(good.c_str(), small.data(), n), 0); // no room for the zero
    EXPECT_LT(ov_ik_read_profile(good.c_str(), nullptr, 10), 0);
    EXPECT_LT(ov_ik_read_profile(nullptr, nullptr, 0), 0);

    struct Case {
        const char* name;
        std::string bytes;
    };
    std::string badCrc = bytes;
    // Byte 8 is the first of the check value. Further down, byte 40 is byte 28 of the text, after
    // the 12 of the header; the length stays right there, so the check value alone can reveal the
    // change.
    badCrc[8] ^= 0x01;
    std::string badText = bytes;
    badText[40] ^= 0x20;
    std::string badMagic = bytes;
    badMagic[3] = '2';
    const Case cases[] = {
        {"crc field", badCrc},
        {"text byte", badText},
        {"magic", badMagic},
        {"truncated text", bytes.substr(0, bytes.size() - 1)},
        {"truncated header", bytes.substr(0, 10)},
        {"three bytes", "OVP"},
        {"empty", ""},
        {"trailing byte", bytes + "x"},
    };
    for (const Case& c : cases) {
        const std::string p = path("bad.bin");
        writeBytes(p, c.bytes);
        EXPECT_LT(ov_ik_read_profile(p.c_str(), nullptr, 0), 0) << c.name;
        // Creation also accepts plain text files, so a file without the magic may go down that
        // path and is not checked here. With the magic in place, damage must lead to a refusal and
        // not to a second try as plain text.
        if (c.bytes.size() >= 4 && c.bytes.compare(0, 4, "OVP1") == 0) {
            EXPECT_EQ(ov_ik_create_from_profile(p.c_str(), 0), 0u) << c.name;
        }
    }
    EXPECT_LT(ov_ik_read_profile(path("missing.bin").c_str(), nullptr, 0), 0);
    EXPECT_EQ(ov_ik_create_from_profile(path("missing.bin").c_str(), 0), 0u);
}

TEST_F(HandIkProfile, failedWriteLeavesTheOldFile)
{
    EXPECT_LT(ov_ik_write_profile(path("no/such/folder/p.bin").c_str(), "x"), 0);
    // The failed write must not have created the missing folders on its way.
    EXPECT_FALSE(fs::exists(m_dir / "no"));
    EXPECT_LT(ov_ik_write_profile(path("p.bin").c_str(), nullptr), 0);

    // A folder standing where the file should be: the rename fails, nothing is lost.
    const std::string p = path("old.bin");
    ASSERT_EQ(ov_ik_write_profile(p.c_str(), "old text"), 0);
    // The child makes the folder non-empty, so it can be neither replaced by a file nor removed as
    // an empty folder.
    fs::create_directories(m_dir / "blocked.bin" / "child");
    EXPECT_LT(ov_ik_write_profile(path("blocked.bin").c_str(), "new"), 0);
    EXPECT_EQ(readBack(p), "old text");
    // Two entries, old.bin and blocked.bin: the failed write left no temporary file, and the call
    // with a null text made no p.bin.
    EXPECT_EQ(std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()), 2);
}
