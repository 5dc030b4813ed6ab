// Drives the output frame builders and float quaternion helpers with small
// hand-made snapshots; pure functions, no threads or sockets.
// Expected values are worked out by hand from the axis maps and unit rules.
#include "OutputFrame.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace orv;

namespace {

// Components are in w, x, y, z order and are compared with their signs. Although q and -q describe
// the same turn, a result of the opposite sign fails here. A tolerance of 0 demands exact
// equality.
void expectQuat(const float* q, float w, float x, float y, float z, float tol = 1e-5f)
{
    EXPECT_NEAR(q[0], w, tol);
    EXPECT_NEAR(q[1], x, tol);
    EXPECT_NEAR(q[2], y, tol);
    EXPECT_NEAR(q[3], z, tol);
}

void expectVec(const float* v, float x, float y, float z, float tol = 1e-5f)
{
    EXPECT_NEAR(v[0], x, tol);
    EXPECT_NEAR(v[1], y, tol);
    EXPECT_NEAR(v[2], z, tol);
}

// Puts all 21 joints on one point with identity rotation, so an offset a test adds to one joint is
// exactly that joint's position relative to the wrist. The shared offset uses binary fractions,
// which subtract without rounding error. The forearm is left unset; tests that need it set
// forearmValid themselves.
HandFrameSnapshot skeletonSnap(int hand)
{
    HandFrameSnapshot s;
    s.hand = hand;
    s.ikValid = 1;
    for (int j = 0; j < 21; ++j) {
        s.jointPos[j][0] = 0.5f;   // wrist offset, removed by the conversion
        s.jointPos[j][1] = -0.25f;
        s.jointPos[j][2] = 0.125f;
        s.jointQuat[j][0] = 1.f;
    }
    return s;
}

} // namespace

TEST(OutputFrameClear, zeroesEverythingIncludingQuaternionsAndSetsRightHand)
{
    OutputFrame f;
    // Fills each byte with a non-zero pattern first, so a field that clear() skipped would show up
    // instead of passing by luck.
    std::memset(static_cast<void*>(&f), 0x5A, sizeof f);
    f.clear();
    EXPECT_EQ(f.hand, 1);
    EXPECT_EQ(f.frameIndex, 0);
    // Cleared quaternions are all zeros, not identity, and tolerance 0 makes that exact. Index 21
    // below is the last forearm-relative entry: the forearm itself plus 21 joints.
    expectQuat(f.coilQuat[3], 0, 0, 0, 0, 0);
    expectQuat(f.wristRel[7].quat, 0, 0, 0, 0, 0);
    expectQuat(f.forearmRel[21].quat, 0, 0, 0, 0, 0);
    EXPECT_EQ(f.ikValid, 0);
    EXPECT_EQ(f.forearmRelValid, 0);
}

TEST(QuatHelpers, normalizeGuardsDegenerateAndScalesOthers)
{
    // The row {0, 0, 3, 4} has norm 5 and so scales to 0.6 and 0.8. The NaN row matters because a
    // comparison with NaN is false: a guard that only asks whether the norm is too small would let
    // it through.
    struct Case { float in[4]; float out[4]; } cases[] = {
        {{0, 0, 0, 0}, {1, 0, 0, 0}},
        {{2, 0, 0, 0}, {1, 0, 0, 0}},
        {{0, 0, 3, 4}, {0, 0, 0.6f, 0.8f}},
        {{1e-13f, 0, 0, 0}, {1, 0, 0, 0}},
        {{NAN, 0, 0, 0}, {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        // Normalising works in place, so each row is copied before the call.
        float q[4] = {c.in[0], c.in[1], c.in[2], c.in[3]};
        math::quatNormalizeF(q[0], q[1], q[2], q[3]);
        expectQuat(q, c.out[0], c.out[1], c.out[2], c.out[3]);
    }
}

TEST(QuatHelpers, mulAndRotateFollowHamiltonConvention)
{
    // A quaternion holds the half angle: for 90° both cos 45° and sin 45° are sqrt(0.5).
    const float s = std::sqrt(0.5f);
    const float rz90[4] = {s, 0, 0, s};
    const float rx90[4] = {s, s, 0, 0};
    const float x[3] = {1, 0, 0};
    const Vec3F r = math::quatRotateVecF(rz90, x);   // +x about +z → +y
    expectVec(r.data(), 0, 1, 0);
    // The order shows in the result: turning y about z first would give -x, which the x turn
    // leaves alone, so swapped factors would yield (-1, 0, 0) instead of +z.
    const QuatF both = math::quatMulF(rz90, rx90);    // rx first, then rz
    const float y[3] = {0, 1, 0};
    const Vec3F ry = math::quatRotateVecF(both.data(), y);   // y →(rx) z →(rz) z
    expectVec(ry.data(), 0, 0, 1);
    // A turn times its conjugate cancels: w = 0.5 + 0.5 = 1 and z = -0.5 + 0.5 = 0. The temporary
    // array lives until the end of the full expression, so its pointer stays valid during the
    // call.
    const QuatF id = math::quatMulF(rz90, std::array<float, 4>{s, 0, 0, -s}.data());
    expectQuat(id.data(), 1, 0, 0, 0);
}

TEST(QuatHelpers, rotateQuatBasisMatchesMatrixConjugationOnEveryBranch)
{
    // Rotations whose re-expressed matrices hit the trace branch and each diagonal branch.
    const float s = std::sqrt(0.5f);
    // Maps (x, y, z) to (y, z, x), so +x lands on +z, +y on +x and +z on +y.
    const float perm[3][3] = {{0, 1, 0}, {0, 0, 1}, {1, 0, 0}};   // cyclic axis permutation
    // A half turn about an axis has matrix trace 1 - 1 - 1 = -1, and its only positive diagonal
    // element belongs to that axis. The three half turns therefore reach the three diagonal
    // branches, with the x turn ending up on z after the permutation.
    struct Case { float q[4]; } cases[] = {
        {{1, 0, 0, 0}}, {{0, 1, 0, 0}}, {{0, 0, 1, 0}}, {{0, 0, 0, 1}}, {{s, s, 0, 0}}, {{0.5f, 0.5f, 0.5f, 0.5f}},
    };
    for (const Case& c : cases) {
        float q[4] = {c.q[0], c.q[1], c.q[2], c.q[3]};
        // Overwrites q while c.q keeps the original rotation for the comparison below. Comparing
        // rotated vectors instead of components accepts either sign of the resulting quaternion.
        math::rotateQuatBasis(q[0], q[1], q[2], q[3], perm);
        // M·R·Mᵀ applied to M·v equals M·(R·v): check on the three axes.
        for (int axis = 0; axis < 3; ++axis) {
            float v[3] = {0, 0, 0};
            v[axis] = 1;
            const Vec3F rv = math::quatRotateVecF(c.q, v);
            float mv[3], mrv[3];
            for (int i = 0; i < 3; ++i) {
                mv[i] = perm[i][0] * v[0] + perm[i][1] * v[1] + perm[i][2] * v[2];
                mrv[i] = perm[i][0] * rv[0] + perm[i][1] * rv[1] + perm[i][2] * rv[2];
            }
            const Vec3F got = math::quatRotateVecF(q, mv);
            expectVec(got.data(), mrv[0], mrv[1], mrv[2], 1e-5f);
        }
    }
}

TEST(MakeOutputFrame, convertsUnitsAndNormalisesSensors)
{
    HandFrameSnapshot s;
    s.hand = 0;
    s.frameIndex = 42;
    s.timestampNs = 123456789;
    // Metres become millimetres: 0.012 gives 12.
    s.sensorPos[2][0] = 0.012f;
    s.sensorQuat[1][0] = 2.f;   // norm 2 → unit
    s.sensorValid[2] = 1;
    s.imuValid[0] = 1;
    s.imuAccG[0][2] = 1.f;
    s.imuGyroDps[0][0] = 180.f;
    s.imuAccG[4][1] = 5.f;      // imuValid 0: dropped
    s.imuGyroDps[4][1] = 5.f;
    s.sourceImuValid = 1;
    s.sourceAccG[1] = 1.f;
    s.sourceGyroDps[2] = 180.f;
    s.ikValid = 1;              // not carried by this builder
    const OutputFrame f = makeOutputFrame(s);
    EXPECT_EQ(f.hand, 0);
    EXPECT_EQ(f.frameIndex, 42);
    EXPECT_EQ(f.timestampNs, 123456789);
    EXPECT_NEAR(f.coilPos[2][0], 12.f, 1e-4f);
    EXPECT_EQ(f.coilValid[2], 1);
    EXPECT_EQ(f.coilValid[0], 0);
    expectQuat(f.coilQuat[0], 1, 0, 0, 0);   // zero quaternion → identity
    expectQuat(f.coilQuat[1], 1, 0, 0, 0);
    // The tolerance pins the factor to 9.81 per g; 9.80665 would miss it by about 0.003.
    EXPECT_NEAR(f.coilAcc[0][2], 9.81f, 1e-5f);
    EXPECT_NEAR(f.coilGyro[0][0], float(M_PI), 1e-5f);
    expectVec(f.coilAcc[4], 0, 0, 0, 0);
    expectVec(f.coilGyro[4], 0, 0, 0, 0);
    EXPECT_EQ(f.sourceImuValid, 1);
    EXPECT_NEAR(f.sourceAcc[1], 9.81f, 1e-5f);
    EXPECT_NEAR(f.sourceGyro[2], float(M_PI), 1e-5f);
    EXPECT_EQ(f.ikValid, 0);
    expectQuat(f.wristRel[0].quat, 0, 0, 0, 0, 0);
}

TEST(MakeOutputFrame, invalidSourceImuLeavesZeros)
{
    HandFrameSnapshot s;
    s.sourceAccG[0] = 1.f;
    const OutputFrame f = makeOutputFrame(s);
    EXPECT_EQ(f.sourceImuValid, 0);
    EXPECT_EQ(f.sourceAcc[0], 0.f);
}

TEST(RootRelative, withoutSkeletonEverythingStaysZero)
{
    // ikValid stays unset, so neither a filled joint quaternion nor a valid forearm may produce
    // any relative pose.
    HandFrameSnapshot s;
    s.jointQuat[3][0] = 1.f;
    s.forearmValid = 1;
    const OutputFrame f = toForearmRelativeFrame(s, kCoordModeInertial);
    EXPECT_EQ(f.ikValid, 0);
    EXPECT_EQ(f.forearmRelValid, 0);
    for (const JointPose& j : f.wristRel)
        expectQuat(j.quat, 0, 0, 0, 0, 0);
}

TEST(RootRelative, inertialModeRemapsAxesPerHand)
{
    // Read together, the mode 1 rows give (x, y, z) → (-x, z, y) for hand 0 and (x, -z, y) for
    // hand 1. Both maps have determinant +1, so they are pure rotations without mirroring.
    struct Case { int hand; int mode; float in[3]; float out[3]; } cases[] = {
        {0, 1, {1, 0, 0}, {-1, 0, 0}},
        {0, 1, {0, 1, 0}, {0, 0, 1}},
        {0, 1, {0, 0, 1}, {0, 1, 0}},
        {1, 1, {1, 0, 0}, {1, 0, 0}},
        {1, 1, {0, 1, 0}, {0, 0, 1}},
        {1, 1, {0, 0, 1}, {0, -1, 0}},
        {0, 0, {0, 1, 0}, {0, 1, 0}},   // IK mode: as delivered
        {1, 7, {0, 0, 1}, {0, 0, 1}},   // unknown mode behaves as IK
    };
    for (const Case& c : cases) {
        HandFrameSnapshot s = skeletonSnap(c.hand);
        for (int k = 0; k < 3; ++k)
            s.jointPos[1][k] += c.in[k];
        const OutputFrame f = makeRootRelativeFrame(s, c.mode);
        SCOPED_TRACE(testing::Message() << "hand " << c.hand << " mode " << c.mode);
        EXPECT_EQ(f.ikValid, 1);
        expectVec(f.wristRel[0].pos, 0, 0, 0);
        expectVec(f.wristRel[1].pos, c.out[0], c.out[1], c.out[2]);
        expectQuat(f.wristRel[1].quat, 1, 0, 0, 0);   // identity stays identity
    }
}

TEST(RootRelative, inertialModeReexpressesRotationAndGuardsZeroQuats)
{
    const float s = std::sqrt(0.5f);
    HandFrameSnapshot snap = skeletonSnap(1);
    snap.jointQuat[2][0] = s;   // 90° about +z
    snap.jointQuat[2][3] = s;
    snap.jointQuat[3][0] = 0;   // zero quaternion → identity
    const OutputFrame f = makeRootRelativeFrame(snap, kCoordModeInertial);
    // Right map: z → −y, so a turn about +z becomes a turn about −y.
    expectQuat(f.wristRel[2].quat, s, 0, -s, 0);
    expectQuat(f.wristRel[3].quat, 1, 0, 0, 0);
}

TEST(ForearmRelative, identityForearmAtOriginCopiesWristEntries)
{
    HandFrameSnapshot s = skeletonSnap(0);
    // Moves one joint off the wrist so that the comparison below also covers a non-zero position.
    s.jointPos[4][1] += 0.03f;
    s.forearmValid = 1;   // forearm at the origin with identity rotation
    const OutputFrame f = toForearmRelativeFrame(s, kCoordModeInertial);
    ASSERT_EQ(f.forearmRelValid, 1);
    expectVec(f.forearmRel[0].pos, 0, 0, 0);
    expectQuat(f.forearmRel[0].quat, 1, 0, 0, 0);
    // Entry 0 is the forearm itself, so joint i sits at i + 1. The positions match although the
    // wrist has an offset in the snapshot, because the forearm position counts from the wrist and
    // not from the snapshot's origin.
    for (int i = 0; i < 21; ++i) {
        expectVec(f.forearmRel[i + 1].pos, f.wristRel[i].pos[0], f.wristRel[i].pos[1], f.wristRel[i].pos[2]);
        expectQuat(f.forearmRel[i + 1].quat, f.wristRel[i].quat[0], f.wristRel[i].quat[1], f.wristRel[i].quat[2],
                   f.wristRel[i].quat[3]);
    }
}

TEST(ForearmRelative, expressesJointsInTheForearmFrame)
{
    // IK mode: forearm at (0, 0, −0.2), turned 90° about +z. The wrist (origin)
    // is 0.2 along the forearm's own +z; a joint at +x world lies along the
    // forearm's −y.
    const float s = std::sqrt(0.5f);
    HandFrameSnapshot snap = skeletonSnap(1);
    snap.jointPos[1][0] += 0.1f;
    snap.forearmValid = 1;
    snap.forearmPos[2] = -0.2f;
    snap.forearmQuat[0] = s;
    snap.forearmQuat[3] = s;
    const OutputFrame f = toForearmRelativeFrame(snap, kCoordModeIk);
    ASSERT_EQ(f.forearmRelValid, 1);
    expectVec(f.forearmRel[1].pos, 0, 0, 0.2f);
    // Joint 1 is at (0.1, 0, 0) from the wrist. Subtracting the forearm position gives (0.1, 0,
    // 0.2), and undoing the 90° turn about z carries +x to -y, hence (0, -0.1, 0.2).
    expectVec(f.forearmRel[2].pos, 0, -0.1f, 0.2f);
    expectQuat(f.forearmRel[2].quat, s, 0, 0, -s);   // conj(Qf)·identity
}

TEST(ForearmRelative, skeletonWithoutForearmFillsOnlyWrist)
{
    const OutputFrame f = toForearmRelativeFrame(skeletonSnap(1), kCoordModeInertial);
    EXPECT_EQ(f.ikValid, 1);
    EXPECT_EQ(f.forearmRelValid, 0);
    // Without a valid forearm the entries keep their cleared zeros, not an identity rotation.
    expectQuat(f.forearmRel[0].quat, 0, 0, 0, 0, 0);
}

TEST(FillIdentityQuats, setsTheTwentyQuaternionsOnly)
{
    // The array starts uninitialised, so the whole block gets a marker value that would reveal a
    // stray write into the first 60 floats. The quaternions follow, four floats per joint: joint 0
    // starts at 60 and joint 19 at 136.
    float block[kCsvJointBlockFloats];
    for (float& v : block)
        v = 7.f;
    fillIdentityQuats(block);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(block[i], 7.f);
    for (int j = 0; j < 20; ++j)
        expectQuat(block + 60 + 4 * j, 1, 0, 0, 0, 0);
}
