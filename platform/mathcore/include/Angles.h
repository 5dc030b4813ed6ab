// Degrees and radians: the one home of pi and the conversion factors the
// solvers, the decoders, the output side and the status grid share. Pure
// constants, no Qt; any thread.
#pragma once

#include <numbers>

namespace orv::math {

inline constexpr double kPi = std::numbers::pi;
inline constexpr double kDegToRad = std::numbers::pi / 180.0;
inline constexpr double kRadToDeg = 180.0 / std::numbers::pi;
inline constexpr float kPiF = std::numbers::pi_v<float>;
inline constexpr float kDegToRadF = std::numbers::pi_v<float> / 180.0f;

} // namespace orv::math
