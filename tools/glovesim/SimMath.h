// Quaternion helpers (w, x, y, z) for the simulated glove's motion; poses use the
// hand model's own algebra. Header only, pure, any thread.
#pragma once

#include "HandModel.h"

#include <cmath>

namespace orv::glovesim::math {

struct Quat {
    double w = 1, x = 0, y = 0, z = 0;
};

inline Quat toQuat(const double q[4]) { return {q[0], q[1], q[2], q[3]}; }

inline void store(const Quat& q, double out[4])
{
    out[0] = q.w;
    out[1] = q.x;
    out[2] = q.y;
    out[3] = q.z;
}

inline Quat mul(const Quat& a, const Quat& b)
{
    return {a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z,
            a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y,
            a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
            a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w};
}

inline Quat conj(const Quat& q) { return {q.w, -q.x, -q.y, -q.z}; }

inline Quat normalized(const Quat& q)
{
    const double n = std::sqrt(q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z);
    if (n < 1e-12)
        return {};
    return {q.w / n, q.x / n, q.y / n, q.z / n};
}

// Unit axis, angle in radians.
inline Quat axisAngle(double ax, double ay, double az, double angle)
{
    const double s = std::sin(angle / 2);
    return {std::cos(angle / 2), ax * s, ay * s, az * s};
}

inline void rotate(const Quat& q, const double v[3], double out[3])
{
    // v' = v + 2w(u x v) + 2u x (u x v)
    const double ux = q.x, uy = q.y, uz = q.z;
    const double tx = 2 * (uy * v[2] - uz * v[1]);
    const double ty = 2 * (uz * v[0] - ux * v[2]);
    const double tz = 2 * (ux * v[1] - uy * v[0]);
    out[0] = v[0] + q.w * tx + (uy * tz - uz * ty);
    out[1] = v[1] + q.w * ty + (uz * tx - ux * tz);
    out[2] = v[2] + q.w * tz + (ux * ty - uy * tx);
}

// Angular velocity (rad/s) in the body frame that turns q0 into q1 over dt seconds.
inline void bodyRate(const Quat& q0, const Quat& q1, double dt, double out[3])
{
    Quat d = mul(conj(q0), q1);
    if (d.w < 0)
        d = {-d.w, -d.x, -d.y, -d.z};
    const double s = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
    const double angle = 2 * std::atan2(s, d.w);
    const double k = (s < 1e-12 || dt <= 0) ? 2.0 / (dt > 0 ? dt : 1.0) : angle / (s * dt);
    out[0] = d.x * k;
    out[1] = d.y * k;
    out[2] = d.z * k;
}

} // namespace orv::glovesim::math
