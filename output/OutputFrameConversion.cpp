#include "OutputFrame.h"

#include <algorithm>
#include <cmath>

namespace orv {
namespace {

// Axis maps of the "inertial" coordinate mode, row-major.
constexpr float kInertialLeft[3][3] = {{-1.f, 0.f, 0.f}, {0.f, 0.f, 1.f}, {0.f, 1.f, 0.f}};
constexpr float kInertialRight[3][3] = {{1.f, 0.f, 0.f}, {0.f, 0.f, -1.f}, {0.f, 1.f, 0.f}};

void normalizeQuat(float q[4]) { quatNormalizeF(q[0], q[1], q[2], q[3]); }

void remapPosition(float p[3], int hand)
{
    const float x = p[0], y = p[1], z = p[2];
    if (hand == 0) {
        p[0] = -x; p[1] = z; p[2] = y;
    } else {
        p[0] = x; p[1] = -z; p[2] = y;
    }
}

void remapRotation(float q[4], int hand)
{
    rotateQuatBasis(q[0], q[1], q[2], q[3], hand == 0 ? kInertialLeft : kInertialRight);
}

} // namespace

void quatNormalizeF(float& w, float& x, float& y, float& z)
{
    const float n = std::sqrt(w * w + x * x + y * y + z * z);
    if (!(n > 1e-12f)) {   // also catches NaN
        w = 1.f; x = y = z = 0.f;
        return;
    }
    const float inv = 1.f / n;
    w *= inv; x *= inv; y *= inv; z *= inv;
}

QuatF quatMulF(const float a[4], const float b[4])
{
    const float aw = a[0], ax = a[1], ay = a[2], az = a[3];
    const float bw = b[0], bx = b[1], by = b[2], bz = b[3];
    return {aw * bw - ax * bx - ay * by - az * bz,
            ax * bw + aw * bx + ay * bz - az * by,
            aw * by - ax * bz + ay * bw + az * bx,
            ax * by + aw * bz - ay * bx + az * bw};
}

Vec3F quatRotateVecF(const float q[4], const float v[3])
{
    const float p[4] = {0.f, v[0], v[1], v[2]};
    const float conj[4] = {q[0], -q[1], -q[2], -q[3]};
    const QuatF qp = quatMulF(q, p);
    const QuatF r = quatMulF(qp.data(), conj);
    return {r[1], r[2], r[3]};
}

void rotateQuatBasis(float& w, float& x, float& y, float& z, const float m[3][3])
{
    const float r[3][3] = {
        {1.f - 2.f * (y * y + z * z), 2.f * (x * y - w * z), 2.f * (x * z + w * y)},
        {2.f * (x * y + w * z), 1.f - 2.f * (x * x + z * z), 2.f * (y * z - w * x)},
        {2.f * (x * z - w * y), 2.f * (y * z + w * x), 1.f - 2.f * (x * x + y * y)},
    };
    float mr[3][3];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            mr[i][j] = m[i][0] * r[0][j] + m[i][1] * r[1][j] + m[i][2] * r[2][j];
    float rp[3][3];   // M·R·Mᵀ
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            rp[i][j] = mr[i][0] * m[j][0] + mr[i][1] * m[j][1] + mr[i][2] * m[j][2];

    const float trace = rp[0][0] + rp[1][1] + rp[2][2];
    if (trace > 0.f) {
        const float s = 2.f * std::sqrt(trace + 1.f);
        w = s / 4.f;
        x = (rp[2][1] - rp[1][2]) / s;
        y = (rp[0][2] - rp[2][0]) / s;
        z = (rp[1][0] - rp[0][1]) / s;
    } else if (rp[0][0] > rp[1][1] && rp[0][0] > rp[2][2]) {
        const float s = 2.f * std::sqrt(1.f + rp[0][0] - rp[1][1] - rp[2][2]);
        x = s / 4.f;
        y = (rp[0][1] + rp[1][0]) / s;
        z = (rp[0][2] + rp[2][0]) / s;
        w = (rp[2][1] - rp[1][2]) / s;
    } else if (rp[1][1] > rp[2][2]) {
        const float s = 2.f * std::sqrt(1.f + rp[1][1] - rp[0][0] - rp[2][2]);
        y = s / 4.f;
        x = (rp[0][1] + rp[1][0]) / s;
        z = (rp[1][2] + rp[2][1]) / s;
        w = (rp[0][2] - rp[2][0]) / s;
    } else {
        const float s = 2.f * std::sqrt(1.f + rp[2][2] - rp[0][0] - rp[1][1]);
        z = s / 4.f;
        x = (rp[0][2] + rp[2][0]) / s;
        y = (rp[1][2] + rp[2][1]) / s;
        w = (rp[1][0] - rp[0][1]) / s;
    }
}

QuatF quatSlerp(const float a[4], const float b[4], float t)
{
    QuatF qa = {a[0], a[1], a[2], a[3]};
    QuatF qb = {b[0], b[1], b[2], b[3]};
    normalizeQuat(qa.data());
    normalizeQuat(qb.data());
    float dot = qa[0] * qb[0] + qa[1] * qb[1] + qa[2] * qb[2] + qa[3] * qb[3];
    if (dot < 0.f) {
        for (float& c : qb)
            c = -c;
        dot = -dot;
    }
    QuatF out;
    if (dot > 0.9995f) {
        for (int i = 0; i < 4; ++i)
            out[i] = qa[i] + (qb[i] - qa[i]) * t;
    } else {
        const float theta = std::acos(std::min(dot, 1.f));
        const float sinTheta = std::sin(theta);
        const float wa = std::sin((1.f - t) * theta) / sinTheta;
        const float wb = std::sin(t * theta) / sinTheta;
        for (int i = 0; i < 4; ++i)
            out[i] = qa[i] * wa + qb[i] * wb;
    }
    normalizeQuat(out.data());
    return out;
}

OutputFrame makeOutputFrame(const HandFrameSnapshot& snap)
{
    OutputFrame f;
    f.hand = snap.hand;
    f.frameIndex = snap.frameIndex;
    f.timestampNs = snap.timestampNs;
    f.ikValid = 0;
    for (int i = 0; i < 6; ++i) {
        f.coilValid[i] = snap.sensorValid[i] ? 1 : 0;
        for (int k = 0; k < 3; ++k)
            f.coilPos[i][k] = snap.sensorPos[i][k] * 1000.f;
        for (int k = 0; k < 4; ++k)
            f.coilQuat[i][k] = snap.sensorQuat[i][k];
        normalizeQuat(f.coilQuat[i]);
        if (snap.imuValid[i]) {
            for (int k = 0; k < 3; ++k) {
                f.coilAcc[i][k] = snap.imuAccG[i][k] * kGravity;
                f.coilGyro[i][k] = snap.imuGyroDps[i][k] * kDegToRad;
            }
        }
    }
    if (snap.sourceImuValid) {
        f.sourceImuValid = 1;
        for (int k = 0; k < 3; ++k) {
            f.sourceAcc[k] = snap.sourceAccG[k] * kGravity;
            f.sourceGyro[k] = snap.sourceGyroDps[k] * kDegToRad;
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
        for (int k = 0; k < 3; ++k)
            j.pos[k] = snap.jointPos[i][k] - snap.jointPos[0][k];
        for (int k = 0; k < 4; ++k)
            j.quat[k] = snap.jointQuat[i][k];
        if (coordMode == kCoordModeInertial) {
            remapPosition(j.pos, snap.hand);
            remapRotation(j.quat, snap.hand);
        }
        normalizeQuat(j.quat);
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
    if (coordMode == kCoordModeInertial) {
        remapPosition(fp, snap.hand);
        remapRotation(qf, snap.hand);
    }
    normalizeQuat(qf);
    float qi[4] = {qf[0], -qf[1], -qf[2], -qf[3]};
    normalizeQuat(qi);
    const Vec3F fr = quatRotateVecF(qi, fp);
    const float t[3] = {-fr[0], -fr[1], -fr[2]};

    f.forearmRel[0] = JointPose{{0.f, 0.f, 0.f}, {1.f, 0.f, 0.f, 0.f}};
    for (int i = 0; i < 21; ++i) {
        const JointPose& src = f.wristRel[i];
        JointPose& dst = f.forearmRel[i + 1];
        const Vec3F p = quatRotateVecF(qi, src.pos);
        for (int k = 0; k < 3; ++k)
            dst.pos[k] = p[k] + t[k];
        const QuatF q = quatMulF(qi, src.quat);
        for (int k = 0; k < 4; ++k)
            dst.quat[k] = q[k];
        normalizeQuat(dst.quat);
    }
    f.forearmRelValid = 1;
    return f;
}

void fillIdentityQuats(float* block)
{
    float* quats = block + kCsvJointBlockJoints * 3;
    for (int i = 0; i < kCsvJointBlockJoints; ++i) {
        quats[i * 4 + 0] = 1.f;
        quats[i * 4 + 1] = 0.f;
        quats[i * 4 + 2] = 0.f;
        quats[i * 4 + 3] = 0.f;
    }
}

} // namespace orv
