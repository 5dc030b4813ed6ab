// The heading trim's range: one rule for the calibration text readers and
// writers, the hand IK, the hand worker and the controller. Pure; any thread.
#pragma once

#include <algorithm>
#include <cmath>

namespace orv {

inline constexpr double kHeadingTrimLimitDeg = 15.0;

// A trim as every layer stores it: not finite becomes 0, the rest is clamped
// to -15..15 degrees.
inline double saneHeadingTrimDeg(double deg)
{
    if (!std::isfinite(deg))
        return 0.0;
    return std::clamp(deg, -kHeadingTrimLimitDeg, kHeadingTrimLimitDeg);
}

} // namespace orv
