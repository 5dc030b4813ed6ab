// The hand model shared by the simulated glove (forward kinematics) and the hand
// IK (its inverse): finger bases, bone lengths, coil placement, the default
// calibration text and the left/right mirror. Pure C++, no state, no Qt.
#pragma once

#include <string>
#include <string_view>

namespace orv::handmodel {

inline constexpr int kFingers = 5;   // 0 thumb, 1 index, 2 middle, 3 ring, 4 little
inline constexpr int kJoints = 21;   // 0 wrist, then base..tip four per finger

// Right-handed frame, metres, quaternion w, x, y, z.
struct Pose {
    double p[3] = {0, 0, 0};
    double q[4] = {1, 0, 0, 0};
};

struct FingerGeometry {
    Pose base;              // base joint frame in the wrist frame; +Y along the bone at rest
    double length[3] = {};  // proximal, middle, distal segment lengths (m)
    double coilOffset[3] = {}; // coil centre in the distal segment frame (m)
};

struct HandGeometry {
    FingerGeometry finger[kFingers];
    Pose sourceInWrist;     // magnetic source (coil root) pose in the wrist frame
    Pose forearmInWrist;    // forearm sensor pose in the wrist frame with the wrist straight
};

// Finger angles in radians. Abduction turns about the base's Z axis, the flexions
// about the X axis of their joint; the distal joint follows the middle one.
struct FingerAngles {
    double abduction = 0;
    double baseFlex = 0;
    double middleFlex = 0;
};

// Distal flexion = kDistalCoupling * middle flexion.
inline constexpr double kDistalCoupling = 2.0 / 3.0;

struct FingerChain {
    Pose joint[4];          // base, middle, distal, tip; +Y along the next bone
    Pose coil;              // the fingertip coil
};

// The right-hand model's default geometry (the same numbers as the default
// calibration text).
HandGeometry defaultGeometry();

// Forward kinematics of one finger in the wrist frame.
FingerChain forwardFinger(const FingerGeometry& finger, const FingerAngles& angles);

// The default calibration text of one side, accepted by every calibration reader.
std::string defaultCalibrationText(bool isRight);

// Reads the geometry out of a calibration text; false with a reason on a
// missing key, a non-positive length or a distal length below its minimum.
bool geometryFromCalibrationText(std::string_view text, HandGeometry* out, std::string* error);

// Left hands are mirrored through the YZ plane into the right-hand model and back:
// x negated, rotation (w, x, y, z) -> (w, x, -y, -z).
Pose mirror(const Pose& pose);

} // namespace orv::handmodel
