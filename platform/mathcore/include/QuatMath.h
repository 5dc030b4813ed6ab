// Quaternions (w, x, y, z) and row-major 3 x 3 rotation matrices over plain
// arrays and small values: the one home of the rotation helpers of the hand model, the
// simulated glove, the hand worker, the view, the output side and the
// controller. Pure inline functions, no Qt, no state; any thread.
#pragma once

#include "Angles.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace orv::math {

// --- plain arrays, double -------------------------------------------------------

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

// out = a * b; out must not alias a or b.
inline void matMul3(const double a[3][3], const double b[3][3], double out[3][3])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[r][c] = a[r][0] * b[0][c] + a[r][1] * b[1][c] + a[r][2] * b[2][c];
}

inline void matSetIdentity(double m[3][3])
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r][c] = r == c ? 1.0 : 0.0;
}

// --- values, double ----------------------------------------------------------------

using QuatD = std::array<double, 4>;   // w, x, y, z

inline constexpr QuatD kQuatIdentity{1.0, 0.0, 0.0, 0.0};

inline QuatD quatFromArray(const double q[4]) { return {q[0], q[1], q[2], q[3]}; }

inline void quatStore(const QuatD& q, double out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = q[i];
}

inline QuatD quatMul(const QuatD& a, const QuatD& b)
{
    QuatD r;
    quatMultiply(a.data(), b.data(), r.data());
    return r;
}

inline QuatD quatConjugate(const QuatD& q) { return {q[0], -q[1], -q[2], -q[3]}; }

// q divided by its norm; the identity when the norm is not finite or below kQuatMinNorm.
inline QuatD quatNormalized(const QuatD& q)
{
    QuatD r = q;
    quatNormalize(r.data());
    return r;
}

// Hamilton product a * b, normalised.
inline QuatD quatMulNormalized(const QuatD& a, const QuatD& b) { return quatNormalized(quatMul(a, b)); }

// Unit axis, angle in radians.
inline QuatD quatFromAxisAngle(double ax, double ay, double az, double angle)
{
    const double s = std::sin(angle / 2);
    return {std::cos(angle / 2), ax * s, ay * s, az * s};
}

// Whole degrees: yaw about z after pitch about y after roll about x (qz * qy * qx).
inline QuatD eulerDegToQuat(int rollDeg, int pitchDeg, int yawDeg)
{
    constexpr double kHalfDegToRad = kDegToRad / 2;
    const double hr = rollDeg * kHalfDegToRad;
    const double hp = pitchDeg * kHalfDegToRad;
    const double hy = yawDeg * kHalfDegToRad;
    const QuatD qx{std::cos(hr), std::sin(hr), 0.0, 0.0};
    const QuatD qy{std::cos(hp), 0.0, std::sin(hp), 0.0};
    const QuatD qz{std::cos(hy), 0.0, 0.0, std::sin(hy)};
    return quatMulNormalized(qz, quatMulNormalized(qy, qx));
}

// Roll about x, pitch about y, yaw about z in degrees, the inverse of the
// z-y-x order above; at the poles pitch is exactly +-90 and roll takes the turn.
inline void quatToEulerDeg(double w, double x, double y, double z, double& rollDeg, double& pitchDeg,
                           double& yawDeg)
{
    rollDeg = std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y)) * kRadToDeg;
    const double s = 2 * (w * y - z * x);
    pitchDeg = std::abs(s) >= 1 ? std::copysign(90.0, s) : std::asin(s) * kRadToDeg;
    yawDeg = std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z)) * kRadToDeg;
}

// Angular velocity (rad/s) in the body frame that turns q0 into q1 over dt seconds.
inline void quatBodyRate(const QuatD& q0, const QuatD& q1, double dt, double out[3])
{
    QuatD d = quatMul(quatConjugate(q0), q1);
    if (d[0] < 0)
        d = {-d[0], -d[1], -d[2], -d[3]};
    const double s = std::sqrt(d[1] * d[1] + d[2] * d[2] + d[3] * d[3]);
    const double angle = 2 * std::atan2(s, d[0]);
    const double k = (s < 1e-12 || dt <= 0) ? 2.0 / (dt > 0 ? dt : 1.0) : angle / (s * dt);
    out[0] = d[1] * k;
    out[1] = d[2] * k;
    out[2] = d[3] * k;
}

// --- float (the output side's records) ---------------------------------------------

using QuatF = std::array<float, 4>;   // w, x, y, z
using Vec3F = std::array<float, 3>;

// Normalises in place; a norm <= 1e-12 (or NaN) gives identity (1, 0, 0, 0).
inline void quatNormalizeF(float& w, float& x, float& y, float& z)
{
    const float n = std::sqrt(w * w + x * x + y * y + z * z);
    if (!(n > 1e-12f)) {   // also catches NaN
        w = 1.f; x = y = z = 0.f;
        return;
    }
    const float inv = 1.f / n;
    w *= inv; x *= inv; y *= inv; z *= inv;
}

inline void quatNormalizeF(float q[4]) { quatNormalizeF(q[0], q[1], q[2], q[3]); }

// Hamilton product a·b, w-first.
inline QuatF quatMulF(const float a[4], const float b[4])
{
    const float aw = a[0], ax = a[1], ay = a[2], az = a[3];
    const float bw = b[0], bx = b[1], by = b[2], bz = b[3];
    return {aw * bw - ax * bx - ay * by - az * bz,
            ax * bw + aw * bx + ay * bz - az * by,
            aw * by - ax * bz + ay * bw + az * bx,
            ax * by + aw * bz - ay * bx + az * bw};
}

// Vector part of q·(0, v)·q̄; q is expected to be a unit quaternion.
inline Vec3F quatRotateVecF(const float q[4], const float v[3])
{
    const float p[4] = {0.f, v[0], v[1], v[2]};
    const float conj[4] = {q[0], -q[1], -q[2], -q[3]};
    const QuatF qp = quatMulF(q, p);
    const QuatF r = quatMulF(qp.data(), conj);
    return {r[1], r[2], r[3]};
}

// Quaternion of M·R·Mᵀ in place (M row-major 3×3), R the rotation of q.
inline void rotateQuatBasis(float& w, float& x, float& y, float& z, const float m[3][3])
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

// Spherical interpolation of w-first quaternions; t may exceed 1 (extrapolation).
inline QuatF quatSlerp(const float a[4], const float b[4], float t)
{
    QuatF qa = {a[0], a[1], a[2], a[3]};
    QuatF qb = {b[0], b[1], b[2], b[3]};
    quatNormalizeF(qa.data());
    quatNormalizeF(qb.data());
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
    quatNormalizeF(out.data());
    return out;
}

// A left hand's rotation in the right-hand model and back: (w, x, y, z) -> (w, x, -y, -z).
inline void mirrorQuatF(float q[4])
{
    q[2] = -q[2];
    q[3] = -q[3];
}

} // namespace orv::math
