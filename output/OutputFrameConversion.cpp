/*
 * Turns a hand snapshot into the frame that is sent or recorded, in three layers that build on
 * each other. makeOutputFrame converts the sensor values, makeRootRelativeFrame adds the joints
 * measured from joint 0, and toForearmRelativeFrame adds the same joints seen from the forearm. A
 * layer whose source pose is not valid returns what the layer below produced, so a reader must
 * check ikValid and forearmRelValid first.
 */
#include "OutputFrame.h"

#include "Angles.h"

#include <algorithm>
#include <cmath>

namespace orv {
namespace {

// Axis maps of the "inertial" coordinate mode, row-major.
constexpr float kInertialLeft[3][3] = {{-1.f, 0.f, 0.f}, {0.f, 0.f, 1.f}, {0.f, 1.f, 0.f}};
constexpr float kInertialRight[3][3] = {{1.f, 0.f, 0.f}, {0.f, 0.f, -1.f}, {0.f, 1.f, 0.f}};

// Must describe the same map as the two tables, or positions and rotations drift apart: (1, 2, 3)
// becomes (-1, 3, 2) for the left hand and (1, -3, 2) for the right.
void remapPosition(float p[3], int hand)
{
    // Copied first, because y and z trade places within the same array.
    const float x = p[0], y = p[1], z = p[2];
    if (hand == 0) {
        p[0] = -x; p[1] = z; p[2] = y;
    } else {
        p[0] = x; p[1] = -z; p[2] = y;
    }
}

void remapRotation(float q[4], int hand)
{
    math::rotateQuatBasis(q[0], q[1], q[2], q[3], hand == 0 ? kInertialLeft : kInertialRight);
}

} // namespace

OutputFrame makeOutputFrame(const HandFrameSnapshot& snap)
{
    OutputFrame f;
    f.hand = snap.hand;
    f.frameIndex = snap.frameIndex;
    f.timestampNs = snap.timestampNs;
    f.ikValid = 0;
    for (int i = 0; i < 6; ++i) {
        f.coilValid[i] = snap.sensorValid[i] ? 1 : 0;
        // Scaled by 1000, so 0.025 becomes 25; joint positions below keep their scale.
        for (int k = 0; k < 3; ++k)
            f.coilPos[i][k] = snap.sensorPos[i][k] * 1000.f;
        for (int k = 0; k < 4; ++k)
            f.coilQuat[i][k] = snap.sensorQuat[i][k];
        math::quatNormalizeF(f.coilQuat[i]);
        if (snap.imuValid[i]) {
            for (int k = 0; k < 3; ++k) {
                f.coilAcc[i][k] = snap.imuAccG[i][k] * kGravity;
                f.coilGyro[i][k] = snap.imuGyroDps[i][k] * math::kDegToRadF;
            }
        }
    }
    if (snap.sourceImuValid) {
        f.sourceImuValid = 1;
        for (int k = 0; k < 3; ++k) {
            f.sourceAcc[k] = snap.sourceAccG[k] * kGravity;
            f.sourceGyro[k] = snap.sourceGyroDps[k] * math::kDegToRadF;
        }
    }
    return f;
}

OutputFrame makeRootRelativeFrame(const HandFrameSnapshot& snap, int coordMode)
{
    OutputFrame f = makeOutputFrame(snap);
    f.ikValid = snap.ikValid ? 1 : 0;
    if (!snap.ikValid)
        return f;
    for (int i = 0; i < 21; ++i) {
        JointPose& j = f.wristRel[i];
        // Entry 0 therefore ends up at zero. Only positions become relative; the rotation is
        // copied as it is.
        for (int k = 0; k < 3; ++k)
            j.pos[k] = snap.jointPos[i][k] - snap.jointPos[0][k];
        for (int k = 0; k < 4; ++k)
            j.quat[k] = snap.jointQuat[i][k];
        if (coordMode == kCoordModeInertial) {
            remapPosition(j.pos, snap.hand);
            remapRotation(j.quat, snap.hand);
        }
        math::quatNormalizeF(j.quat);
    }
    return f;
}

OutputFrame toForearmRelativeFrame(const HandFrameSnapshot& snap, int coordMode)
{
    OutputFrame f = makeRootRelativeFrame(snap, coordMode);
    if (!(snap.ikValid && snap.forearmValid))
        return f;

    float fp[3] = {snap.forearmPos[0], snap.forearmPos[1], snap.forearmPos[2]};
    float qf[4] = {snap.forearmQuat[0], snap.forearmQuat[1], snap.forearmQuat[2], snap.forearmQuat[3]};
    // The joints in wristRel are already remapped, so the forearm must go through the same map
    // before the two are combined.
    if (coordMode == kCoordModeInertial) {
        remapPosition(fp, snap.hand);
        remapRotation(qf, snap.hand);
    }
    math::quatNormalizeF(qf);
    // The conjugate is the inverse only for a unit quaternion, hence the normalisation before it.
    float qi[4] = {qf[0], -qf[1], -qf[2], -qf[3]};
    math::quatNormalizeF(qi);
    const Vec3F fr = math::quatRotateVecF(qi, fp);
    // With p below this gives qi * (pos - fp): for an unrotated forearm at (0, 0, -0.25), a joint
    // at zero lands at (0, 0, 0.25).
    const float t[3] = {-fr[0], -fr[1], -fr[2]};

    // The forearm itself is entry 0, so each joint moves up by one and joint 20 lands in entry 21.
    f.forearmRel[0] = JointPose{{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f, 0.f}};
    for (int i = 0; i < 21; ++i) {
        const JointPose& src = f.wristRel[i];
        JointPose& dst = f.forearmRel[i + 1];
        const Vec3F p = math::quatRotateVecF(qi, src.pos);
        for (int k = 0; k < 3; ++k)
            dst.pos[k] = p[k] + t[k];
        const QuatF q = math::quatMulF(qi, src.quat);
        for (int k = 0; k < 4; ++k)
            dst.quat[k] = q[k];
        math::quatNormalizeF(dst.quat);
    }
    f.forearmRelValid = 1;
    return f;
}

void fillIdentityQuats(float* block)
{
    // All positions come before the quaternions in the block; they are left untouched.
    float* quats = block + kCsvJointBlockJoints * 3;
    for (int i = 0; i < kCsvJointBlockJoints; ++i) {
        quats[i * 4 + 0] = 1.f;
        quats[i * 4 + 1] = 0.f;
        quats[i * 4 + 2] = 0.f;
        quats[i * 4 + 3] = 0.f;
    }
}

} // namespace orv
