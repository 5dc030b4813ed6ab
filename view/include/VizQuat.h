// Double-precision quaternion helpers (w, x, y, z) of the frame publisher.
// Pure functions; any thread.
#pragma once

#include <array>

namespace orv {

using QuatD = std::array<double, 4>;   // w, x, y, z

inline constexpr QuatD kQuatIdentity{1.0, 0.0, 0.0, 0.0};

// q divided by its norm; the identity when the norm is not finite or below 1e-9.
QuatD quatNormalized(const QuatD& q);
// Hamilton product a * b, normalised.
QuatD quatMulNormalized(const QuatD& a, const QuatD& b);
inline QuatD quatConjugate(const QuatD& q) { return {q[0], -q[1], -q[2], -q[3]}; }
// Whole degrees: yaw about z after pitch about y after roll about x (qz * qy * qx).
QuatD eulerDegToQuat(int rollDeg, int pitchDeg, int yawDeg);

} // namespace orv
