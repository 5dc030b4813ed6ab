/*
 * Quaternion helpers in w, x, y, z order. Products and Euler conversions both end in
 * quatNormalized, so rounding errors do not build up over repeated use.
 */
#include "VizQuat.h"

#include <cmath>

namespace orv {

QuatD quatNormalized(const QuatD& q)
{
    const double n = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    // Dividing by a tiny or non-finite length would spread NaN or huge values, so such input
    // becomes the identity.
    if (!std::isfinite(n) || n < 1e-9)
        return kQuatIdentity;
    return {q[0] / n, q[1] / n, q[2] / n, q[3] / n};
}

QuatD quatMulNormalized(const QuatD& a, const QuatD& b)
{
    const QuatD r{
        a[0] * b[0] - a[1] * b[1] - a[2] * b[2] - a[3] * b[3],
        a[0] * b[1] + a[1] * b[0] + a[2] * b[3] - a[3] * b[2],
        a[0] * b[2] - a[1] * b[3] + a[2] * b[0] + a[3] * b[1],
        a[0] * b[3] + a[1] * b[2] - a[2] * b[1] + a[3] * b[0],
    };
    return quatNormalized(r);
}

QuatD eulerDegToQuat(int rollDeg, int pitchDeg, int yawDeg)
{
    constexpr double kHalfDegToRad = 3.14159265358979323846 / 360.0;
    const double hr = rollDeg * kHalfDegToRad;
    const double hp = pitchDeg * kHalfDegToRad;
    const double hy = yawDeg * kHalfDegToRad;
    const QuatD qx{std::cos(hr), std::sin(hr), 0.0, 0.0};
    const QuatD qy{std::cos(hp), 0.0, std::sin(hp), 0.0};
    const QuatD qz{std::cos(hy), 0.0, 0.0, std::sin(hy)};
    // The rightmost factor acts first: roll about x, then pitch about y, then yaw about z. Half
    // angles are used, so 90 degrees enters as 45.
    return quatMulNormalized(qz, quatMulNormalized(qy, qx));
}

} // namespace orv
