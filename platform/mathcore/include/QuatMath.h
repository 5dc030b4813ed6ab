// Quaternions (w, x, y, z) and row-major 3 x 3 rotation matrices over plain
// arrays: the one home of the rotation helpers of the hand model, the
// simulated glove, the hand worker, the view, the output side and the
// controller. Pure inline functions, no Qt, no state; any thread.
#pragma once

#include <cmath>

namespace orv::math {

// v' = v + 2w (u x v) + 2 u x (u x v), u the vector part of q. out may alias v.
inline void rotateVector(const double q[4], const double v[3], double out[3])
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    const double tx = 2 * (y * v[2] - z * v[1]);
    const double ty = 2 * (z * v[0] - x * v[2]);
    const double tz = 2 * (x * v[1] - y * v[0]);
    const double r0 = v[0] + w * tx + (y * tz - z * ty);
    const double r1 = v[1] + w * ty + (z * tx - x * tz);
    const double r2 = v[2] + w * tz + (x * ty - y * tx);
    out[0] = r0;
    out[1] = r1;
    out[2] = r2;
}

// Hamilton product a * b; out may alias a or b.
inline void quatMultiply(const double a[4], const double b[4], double out[4])
{
    const double w = a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3];
    const double x = a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2];
    const double y = a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1];
    const double z = a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0];
    out[0] = w;
    out[1] = x;
    out[2] = y;
    out[3] = z;
}

// Norms below this (or not finite) normalise to the identity.
inline constexpr double kQuatMinNorm = 1e-12;

// q divided by its norm; the identity when the norm is not finite or below minNorm.
inline void quatNormalize(double q[4], double minNorm = kQuatMinNorm)
{
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    if (!std::isfinite(n) || n < minNorm) {
        q[0] = 1;
        q[1] = q[2] = q[3] = 0;
        return;
    }
    for (int i = 0; i < 4; ++i)
        q[i] /= n;
}

// Rotation matrix to quaternion, not normalised (the largest-component branch
// keeps it accurate near half turns).
inline void quatFromMatrix(const double m[3][3], double out[4])
{
    const double t = m[0][0] + m[1][1] + m[2][2];
    double w, x, y, z;
    if (t > 0) {
        const double s = 2 * std::sqrt(t + 1);
        w = s / 4;
        x = (m[2][1] - m[1][2]) / s;
        y = (m[0][2] - m[2][0]) / s;
        z = (m[1][0] - m[0][1]) / s;
    } else if (m[0][0] > m[1][1] && m[0][0] > m[2][2]) {
        const double s = 2 * std::sqrt(1 + m[0][0] - m[1][1] - m[2][2]);
        x = s / 4;
        w = (m[2][1] - m[1][2]) / s;
        y = (m[0][1] + m[1][0]) / s;
        z = (m[0][2] + m[2][0]) / s;
    } else if (m[1][1] > m[2][2]) {
        const double s = 2 * std::sqrt(1 + m[1][1] - m[0][0] - m[2][2]);
        y = s / 4;
        w = (m[0][2] - m[2][0]) / s;
        x = (m[0][1] + m[1][0]) / s;
        z = (m[1][2] + m[2][1]) / s;
    } else {
        const double s = 2 * std::sqrt(1 + m[2][2] - m[0][0] - m[1][1]);
        z = s / 4;
        w = (m[1][0] - m[0][1]) / s;
        x = (m[0][2] + m[2][0]) / s;
        y = (m[1][2] + m[2][1]) / s;
    }
    out[0] = w;
    out[1] = x;
    out[2] = y;
    out[3] = z;
}

// Unit quaternion to rotation matrix.
inline void matrixFromQuat(const double q[4], double m[3][3])
{
    const double w = q[0], x = q[1], y = q[2], z = q[3];
    m[0][0] = 1 - 2 * (y * y + z * z);
    m[0][1] = 2 * (x * y - w * z);
    m[0][2] = 2 * (x * z + w * y);
    m[1][0] = 2 * (x * y + w * z);
    m[1][1] = 1 - 2 * (x * x + z * z);
    m[1][2] = 2 * (y * z - w * x);
    m[2][0] = 2 * (x * z - w * y);
    m[2][1] = 2 * (y * z + w * x);
    m[2][2] = 1 - 2 * (x * x + y * y);
}

} // namespace orv::math
