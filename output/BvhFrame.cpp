/*
 * Turns a wrist-relative hand pose into the numbers of one BVH row. toBvhFrame() makes a rotation
 * matrix per joint from its quaternion, takes it into the parent's frame and splits it into Euler
 * angles in degrees; unwrapEuler() then shifts those angles by whole turns so they run on from the
 * previous frame. The joint tables and the arrays of BvhFrame share one joint index.
 */
#include "BvhFrame.h"

#include "Angles.h"

#include <cmath>

namespace orv {

const char* const kBvhJointNames[kBvhJoints] = {
    "Wrist",   "Thumb1",  "Thumb2",  "Thumb3",  "Thumb4",  "Index1", "Index2",
    "Index3",  "Index4",  "Middle1", "Middle2", "Middle3", "Middle4", "Ring1",
    "Ring2",   "Ring3",   "Ring4",   "Pinky1",  "Pinky2",  "Pinky3", "Pinky4",
};

// Each finger is a chain of four hanging from the wrist: joint 5 has parent 0, joint 6 has parent
// 5. -1 marks the root.
const int kBvhJointParents[kBvhJoints] = {
    -1, 0, 1, 2, 3, 0, 5, 6, 7, 0, 9, 10, 11, 0, 13, 14, 15, 0, 17, 18, 19,
};

namespace {

using math::kRadToDeg;
constexpr double kHalfPi = 1.5707963267948966;

void setIdentity(double m[9])
{
    for (int i = 0; i < 9; ++i)
        m[i] = (i % 4 == 0) ? 1.0 : 0.0;
}

// out = aᵀ · b
void mulTransposed(const double a[9], const double b[9], double out[9])
{
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            double s = 0;
            for (int k = 0; k < 3; ++k)
                s += a[k * 3 + r] * b[k * 3 + c];
            out[r * 3 + c] = s;
        }
    }
}

} // namespace

BvhFrame toBvhFrame(const OutputFrame& frame)
{
    BvhFrame f;
    // The wrist is the origin of its own frame, so the loop starts at 1 and wristRel[0] is not
    // read.
    setIdentity(f.rot[0]);
    for (int j = 1; j < kBvhJoints; ++j) {
        const JointPose& jp = frame.wristRel[j];
        for (int k = 0; k < 3; ++k)
            f.pos[j][k] = jp.pos[k];
        double w = jp.quat[0], x = jp.quat[1], y = jp.quat[2], z = jp.quat[3];
        const double n = std::sqrt(w * w + x * x + y * y + z * z);
        double* R = f.rot[j];
        // A quaternion of almost no length holds no direction, and dividing by it would spoil the
        // matrix.
        if (n < 1e-12) {
            setIdentity(R);
            continue;
        }
        w /= n;
        x /= n;
        y /= n;
        z /= n;
        R[0] = 1 - 2 * (y * y + z * z);
        R[1] = 2 * (x * y - w * z);
        R[2] = 2 * (x * z + w * y);
        R[3] = 2 * (x * y + w * z);
        R[4] = 1 - 2 * (x * x + z * z);
        R[5] = 2 * (y * z - w * x);
        R[6] = 2 * (x * z - w * y);
        R[7] = 2 * (y * z + w * x);
        R[8] = 1 - 2 * (x * x + y * y);
    }
    for (int j = 0; j < kBvhJoints; ++j) {
        double L[9];
        const int parent = kBvhJointParents[j];
        if (parent < 0) {
            for (int i = 0; i < 9; ++i)
                L[i] = f.rot[j][i];
        } else {
            // Both matrices are relative to the wrist, and the transpose of a rotation is its
            // inverse, so this leaves the joint's turn against its parent.
            mulTransposed(f.rot[parent], f.rot[j], L);
        }
        double X, Y, Z;
        // L is read as Rz · Ry · Rx, where L[6] is -sin(Y) and fxy is |cos(Y)|. A quarter turn
        // about z has L[0] = 0 and L[3] = 1, giving Z = 90° and X = Y = 0.
        const double fxy = std::hypot(L[0], L[3]);
        if (fxy > 1e-6) {
            X = std::atan2(L[7], L[8]);
            Y = std::atan2(-L[6], fxy);
            Z = std::atan2(L[3], L[0]);
        } else {
            // Gimbal lock: pitch ±90°, roll carries the remaining turn.
            Z = 0;
            if (L[6] <= 0) {
                Y = kHalfPi;
                X = std::atan2(L[1], L[4]);
            } else {
                Y = -kHalfPi;
                X = std::atan2(-L[1], L[4]);
            }
        }
        f.eulerDeg[j][0] = X * kRadToDeg;
        f.eulerDeg[j][1] = Y * kRadToDeg;
        f.eulerDeg[j][2] = Z * kRadToDeg;
    }
    return f;
}

void unwrapEuler(const BvhFrame& prev, BvhFrame& cur)
{
    for (int j = 0; j < kBvhJoints; ++j) {
        for (int k = 0; k < 3; ++k) {
            double& a = cur.eulerDeg[j][k];
            const double p = prev.eulerDeg[j][k];
            // A NaN or infinite angle has no nearest turn; the current value stays as it is.
            if (!std::isfinite(a) || !std::isfinite(p))
                continue;
            // Whole turns at once: a long jump must not loop for ages.
            if (a - p > 180.0)
                a -= 360.0 * std::ceil((a - p - 180.0) / 360.0);
            // With p = 179 and a = -179 the difference is -358, so one turn is added and a becomes
            // 181.
            if (a - p < -180.0)
                a += 360.0 * std::ceil((p - a - 180.0) / 360.0);
        }
    }
}

} // namespace orv
