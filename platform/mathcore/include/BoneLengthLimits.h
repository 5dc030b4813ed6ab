// The range of a finger bone length in a calibration profile: one rule for the
// calibration text readers, the hand IK's profile loader and the checks of a
// new calibration. Pure; any thread.
#pragma once

namespace orv {

// A segment must be longer than this (mm; zero, negative and NaN fail).
inline constexpr double kBoneLengthMinMm = 1e-6;
// and no longer than this (mm): well beyond any finger bone of any hand.
inline constexpr double kBoneLengthMaxMm = 200.0;

inline bool boneLengthAboveMinimum(double mm)
{
    return mm > kBoneLengthMinMm;   // written so that NaN fails
}

inline bool boneLengthWithinMaximum(double mm)
{
    return mm <= kBoneLengthMaxMm;
}

} // namespace orv
