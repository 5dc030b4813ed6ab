// Draws the stylised hand of a calibration gesture: the hand model's own
// skeleton (forward kinematics of the gesture's finger angles) seen from
// slightly above the thumb side, on the dark guide background. Pure drawing,
// no text; any single thread.
#pragma once

#include "GestureSource.h"

#include <QImage>

namespace orv::calibguide {

inline constexpr int kWidth = 360;
inline constexpr int kHeight = 270;

// The gesture at t seconds after its cue.
QImage paintGesture(glovesim::Gesture gesture, double t);

} // namespace orv::calibguide
