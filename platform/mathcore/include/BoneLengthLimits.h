// The range of a finger bone length, and of a calibrated finger base and
// distal coupling, in a calibration profile: one rule for the
// calibration text readers, the hand IK's profile loader and the checks of a
// new calibration. Pure; any thread.
#pragma once

namespace orv {

// A segment must be longer than this (mm; zero, negative and NaN fail).
inline constexpr double kBoneLengthMinMm = 1e-6;
// and no longer than this (mm): well beyond any finger bone of any hand.
inline constexpr double kBoneLengthMaxMm = 200.0;

// A calibrated finger base sits at most this far off the model's, per axis (mm).
inline constexpr double kBaseOffsetMaxMm = 15.0;
// A finger's distal flexion per middle flexion lies in this range.
inline constexpr double kDistalCouplingMin = 0.5;
inline constexpr double kDistalCouplingMax = 0.85;

inline bool boneLengthAboveMinimum(double mm)
{
    return mm > kBoneLengthMinMm;   // written so that NaN fails
}

inline bool boneLengthWithinMaximum(double mm)
{
    return mm <= kBoneLengthMaxMm;
}

} // namespace orv
