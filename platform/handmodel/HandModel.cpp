// Geometry, forward kinematics, mirror and pose algebra of the hand model.
#include "HandModel.h"

#include "Angles.h"

#include <algorithm>
#include <cmath>

namespace orv::handmodel {

namespace {

using math::kDegToRad;

// Half-angle form of a turn in radians about one unit axis. `axis` must be 0, 1 or 2, since it
// picks the slot in `out[1 + axis]`; axis 0 at 180° gives about (0, 1, 0, 0).
void axisQuat(int axis, double angle, double out[4])
{
    out[0] = std::cos(angle / 2);
    out[1] = out[2] = out[3] = 0;
    out[1 + axis] = std::sin(angle / 2);
}

// q = Rz(z) * Rx(x) * Ry(y), degrees: the base frames are set up as a heading
// in the palm plane, a tilt out of it and a roll about the bone.
Pose basePose(double px, double py, double pz, double zDeg, double xDeg = 0, double yDeg = 0)
{
    Pose pose;
    pose.p[0] = px;
    pose.p[1] = py;
    pose.p[2] = pz;
    double qz[4], qx[4], qy[4], t[4];
    axisQuat(2, zDeg * kDegToRad, qz);
    axisQuat(0, xDeg * kDegToRad, qx);
    axisQuat(1, yDeg * kDegToRad, qy);
    quatMultiply(qz, qx, t);
    quatMultiply(t, qy, pose.q);
    quatNormalize(pose.q);
    return pose;
}

// Writes the position alone, stepping `length` along the frame's own +Y. The orientation of `to`
// is left for `turn` to fill.
void advance(const Pose& from, double length, Pose* to)
{
    const double along[3] = {0, length, 0};
    double d[3];
    rotateVector(from.q, along, d);
    for (int i = 0; i < 3; ++i)
        to->p[i] = from.p[i] + d[i];
}

// Multiplying on the right turns about the frame's own axis, not the wrist's. Only the quaternion
// is written, so the position must come from `advance` or be there already.
void turn(const Pose& from, int axis, double angle, Pose* to)
{
    double r[4];
    axisQuat(axis, angle, r);
    quatMultiply(from.q, r, to->q);
    quatNormalize(to->q);
}

// For the signed axis permutations passed in here the transpose is also the inverse. `out` must
// not be the same array as `a`.
void transpose(const double a[3][3], double out[3][3])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = a[c][r];
}

// Applies p' = S * p and R' = S * R * C. C re-labels the body's own axes, so it has no part in the
// position.
Pose mapPose(const Pose& in, const double s[3][3], const double c[3][3])
{
    Pose out;
    for (int r = 0; r < 3; ++r)
        out.p[r] = s[r][0] * in.p[0] + s[r][1] * in.p[1] + s[r][2] * in.p[2];
    double q[4] = {in.q[0], in.q[1], in.q[2], in.q[3]};
    quatNormalize(q);
    double m[3][3], t[3][3], u[3][3];
    matrixFromQuat(q, m);
    math::matMul3(s, m, t);
    math::matMul3(t, c, u);
    quatFromMatrix(u, out.q);
    quatNormalize(out.q);
    return out;
}

} // namespace

// Any index other than 0 gets the long-finger range. Middle flexion starts at 0, while the base
// joint may bend back by 20°.
JointLimits jointLimits(int finger)
{
    if (finger == 0)
        return {-35 * kDegToRad, 35 * kDegToRad, -20 * kDegToRad, 70 * kDegToRad, 0, 90 * kDegToRad};
    return {-25 * kDegToRad, 25 * kDegToRad, -20 * kDegToRad, 95 * kDegToRad, 0, 110 * kDegToRad};
}

// The distal joint needs no range here because `forwardFinger` derives it: middle flexion at its
// 110° limit with a coupling of 2/3 gives about 73°.
FingerAngles clampToLimits(int finger, const FingerAngles& angles)
{
    const JointLimits l = jointLimits(finger);
    FingerAngles out;
    out.abduction = std::clamp(angles.abduction, l.abductionMin, l.abductionMax);
    out.baseFlex = std::clamp(angles.baseFlex, l.baseFlexMin, l.baseFlexMax);
    out.middleFlex = std::clamp(angles.middleFlex, l.middleFlexMin, l.middleFlexMax);
    return out;
}

HandGeometry defaultGeometry()
{
    HandGeometry g;
    // Adult right hand. Bases: the thumb's at the carpometacarpal joint, turned
    // towards the thumb side, tilted towards the palm and rolled so that it
    // flexes across the palm; the others at the knuckles, slightly fanned.
    g.finger[0].base = basePose(0.020, 0.024, 0.008, -30, 20, -60);
    g.finger[1].base = basePose(0.024, 0.088, 0.0, -6);
    g.finger[2].base = basePose(0.004, 0.092, 0.0, 0);
    g.finger[3].base = basePose(-0.015, 0.087, 0.0, 5);
    g.finger[4].base = basePose(-0.032, 0.078, 0.0, 11);

    // Bone lengths (mm) and coil/pad geometry; the calibration text repeats them.
    static constexpr double kLengthMm[kFingers][3] = {
        {46, 32, 27}, {43, 25, 22}, {48, 29, 23}, {44, 28, 22}, {34, 20, 19}};
    static constexpr double kCoilAlongMm[kFingers] = {15, 13, 14, 13, 11};
    static constexpr double kCoilDorsalMm = 7;
    static constexpr double kPadAlongMm[kFingers] = {13, 12, 12, 12, 10};
    for (int f = 0; f < kFingers; ++f) {
        for (int s = 0; s < 3; ++s)
            g.finger[f].length[s] = kLengthMm[f][s] / 1000.0;
        // The dorsal distance is stored negative because -Z is the back of the hand in the model
        // frame.
        g.finger[f].coilOffset[0] = 0;
        g.finger[f].coilOffset[1] = kCoilAlongMm[f] / 1000.0;
        g.finger[f].coilOffset[2] = -kCoilDorsalMm / 1000.0;
        // The distal bone must reach past both the coil and the pad, so the larger distance is the
        // limit: for the thumb max(15, 13) = 15 mm.
        g.alongBoneMin[f] = std::max(kCoilAlongMm[f], kPadAlongMm[f]) / 1000.0;
    }

    // Source on the back of the hand, its Z out of the back (roll 180°). Both
    // poses are symmetric under the mirror, so the left text has the same numbers.
    g.sourceRpyDeg[0] = 180;
    g.sourcePos[1] = 0.040;
    g.sourcePos[2] = -0.028;
    g.sourceInWrist = sourcePoseFromBase(g.sourceRpyDeg, g.sourcePos, 0);
    const double forearmRpy[3] = {180, 0, 0};
    const double forearmPos[3] = {0, -0.050, -0.022};
    g.forearmInWrist = sourcePoseFromBase(forearmRpy, forearmPos, 0);
    return g;
}

// Walks from base to tip, each joint taking its position from the previous frame and adding its
// own flexion. The middle finger of the default geometry with zero angles ends at y = 0.092 +
// 0.048 + 0.029 + 0.023 = 0.192 m.
FingerChain forwardFinger(const FingerGeometry& finger, const FingerAngles& angles)
{
    FingerChain c;
    c.joint[0] = finger.base;
    // Abduction comes before flexion, so the flexion axis swings with the finger. Swapping the two
    // turns would bend a spread finger in a different plane.
    turn(c.joint[0], 2, angles.abduction, &c.joint[0]);
    turn(c.joint[0], 0, angles.baseFlex, &c.joint[0]);

    advance(c.joint[0], finger.length[0], &c.joint[1]);
    turn(c.joint[0], 0, angles.middleFlex, &c.joint[1]);

    advance(c.joint[1], finger.length[1], &c.joint[2]);
    // With a coupling of 2/3, a middle flexion of 60° bends the distal joint by 40°.
    turn(c.joint[1], 0, finger.distalCoupling * angles.middleFlex, &c.joint[2]);

    advance(c.joint[2], finger.length[2], &c.joint[3]);
    // The tip has no joint of its own and keeps the distal segment's orientation.
    for (int i = 0; i < 4; ++i)
        c.joint[3].q[i] = c.joint[2].q[i];

    double d[3];
    // The coil is fixed to the distal segment, so its offset is rotated by that joint's frame and
    // it shares that orientation.
    rotateVector(c.joint[2].q, finger.coilOffset, d);
    for (int i = 0; i < 3; ++i) {
        c.coil.p[i] = c.joint[2].p[i] + d[i];
        c.coil.q[i] = c.joint[2].q[i];
    }
    c.coil.q[3] = c.joint[2].q[3];
    return c;
}

FingerAngles openHandAngles(int finger)
{
    // Positive abduction is towards the little finger.
    static constexpr double kSpread[kFingers] = {0.35, -0.12, -0.03, 0.06, 0.15};
    FingerAngles a;
    // An index out of range is pulled to the nearest finger: -1 reads the thumb, 7 the little
    // finger. Both flexions stay 0.
    a.abduction = kSpread[std::clamp(finger, 0, kFingers - 1)];
    return a;
}

// Its own inverse, so one function serves both directions. Turns about X, such as flexion, are
// kept, while turns about Y and Z change sign.
Pose mirror(const Pose& pose)
{
    Pose m = pose;
    m.p[0] = -pose.p[0];
    m.q[2] = -pose.q[2];
    m.q[3] = -pose.q[3];
    return m;
}

Pose sourcePoseFromBase(const double rpyDeg[3], const double pos[3], double trimDeg)
{
    double qz[4], qy[4], qx[4], t[4];
    axisQuat(2, rpyDeg[2] * kDegToRad, qz);
    // The trim is added to the pitch before the product is built, so it acts between yaw and roll.
    axisQuat(1, (rpyDeg[1] + trimDeg) * kDegToRad, qy);
    axisQuat(0, rpyDeg[0] * kDegToRad, qx);
    Pose pose;
    quatMultiply(qz, qy, t);
    quatMultiply(t, qx, pose.q);
    quatNormalize(pose.q);
    for (int i = 0; i < 3; ++i)
        pose.p[i] = pos[i];
    return pose;
}

// Position (1, 2, 3) in hardware axes becomes (-2, 1, 3) in the model; `modelToHardware` takes it
// back.
Pose hardwareToModel(const Pose& hardware)
{
    return mapPose(hardware, kSourceHwToModel, kCoilBodyHwToModel);
}

Pose modelToHardware(const Pose& model)
{
    // Both maps are rotations, so the transposes undo them: R_hw = S^T * R_model * C^T.
    double st[3][3], ct[3][3];
    transpose(kSourceHwToModel, st);
    transpose(kCoilBodyHwToModel, ct);
    return mapPose(model, st, ct);
}

// `b` is given in the frame of `a`; the result is in the frame that `a` is given in.
Pose compose(const Pose& a, const Pose& b)
{
    Pose out;
    double d[3];
    rotateVector(a.q, b.p, d);
    for (int i = 0; i < 3; ++i)
        out.p[i] = a.p[i] + d[i];
    quatMultiply(a.q, b.q, out.q);
    quatNormalize(out.q);
    return out;
}

Pose inverse(const Pose& pose)
{
    Pose out;
    out.q[0] = pose.q[0];
    out.q[1] = -pose.q[1];
    out.q[2] = -pose.q[2];
    out.q[3] = -pose.q[3];
    // The conjugate is the inverse rotation only at unit length, so it is normalised before it
    // rotates the position.
    quatNormalize(out.q);
    double d[3];
    rotateVector(out.q, pose.p, d);
    for (int i = 0; i < 3; ++i)
        out.p[i] = -d[i];
    return out;
}

} // namespace orv::handmodel
