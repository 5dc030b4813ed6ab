// The hand model shared by the simulated glove (forward kinematics) and the hand
// IK (its inverse): finger bases, bone lengths, coil placement, the default
// calibration text and the left/right mirror. Pure C++, no state, no Qt.
//
// Frames (right-hand model, wrist frame, metres):
//   origin at the wrist joint, +Y towards the fingers, +X towards the thumb
//   side, +Z out of the palm (so the back of the hand is -Z). Flexion is a
//   positive turn about a joint's +X and curls the finger towards the palm;
//   positive abduction turns a finger about its base's +Z, towards the
//   little-finger side.
//   The magnetic source sits on the back of the hand, 4 cm from the wrist; the
//   forearm module 5 cm behind the wrist, also on the back.
// A left hand is the mirror image of this model (see `mirror`).
//
// Hardware axes: the sensor runtime reports poses in the glove's hardware axes.
// The factory axis map (the JSON of the hand IK library) turns them into the
// model axes: p_model = S * p_hw and R_model = S * R_hw * C with
// S = kSourceHwToModel and C = kCoilBodyHwToModel. A simulated glove that places
// coils by this model reports them with `modelToHardware`.
#pragma once

#include "QuatMath.h"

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

// Distal flexion = distal coupling * middle flexion; the model's hand couples by
// 2/3, a person's own fingers by 0.55-0.8.
inline constexpr double kDistalCoupling = 2.0 / 3.0;

// Where a distal segment's pad meets another in a pinch: behind the tip point
// along the bone and towards the palm, distal frame (m).
inline constexpr double kPadContact[3] = {0.0, -0.0035, 0.003};

struct FingerGeometry {
    Pose base;              // base joint frame in the wrist frame; +Y along the bone at rest
    double length[3] = {};  // proximal, middle, distal segment lengths (m)
    double coilOffset[3] = {}; // coil centre in the distal segment frame (m)
    double distalCoupling = kDistalCoupling; // this finger's distal / middle flexion
};

struct HandGeometry {
    FingerGeometry finger[kFingers];
    Pose sourceInWrist;     // magnetic source (coil root) pose in the wrist frame
    Pose forearmInWrist;    // forearm sensor pose in the wrist frame with the wrist straight

    // The calibration text's own numbers behind the poses above (the text of a
    // left hand holds them in the left hand's frame; see geometryFromCalibrationText).
    double sourceRpyDeg[3] = {};      // [base_calibration] rot_rpy: roll, pitch, yaw
    double sourcePos[3] = {};         // [base_calibration] pos_xyz, metres
    double headingTrimDeg = 0;        // [base_calibration] heading_trim_deg, -15..15
    double coilTxBias[kFingers][3] = {}; // coil reading bias in the source frame (m)
    double alongBoneMin[kFingers] = {};  // shortest allowed distal length (m)
    double baseOffset[kFingers][3] = {}; // finger base off the model's, wrist frame (m); already in finger[].base
};

// The key of a calibrated finger base's offset, "[x, y, z]" millimetres in the
// hand's own wrist frame, in that finger's bone-length section; absent means none.
inline constexpr const char* kBaseOffsetKey = "base_offset_mm";
// The key of a finger's own distal coupling, a plain number in that finger's
// bone-length section (the same number for either side); absent means kDistalCoupling.
// Their ranges are in BoneLengthLimits.h.
inline constexpr const char* kDistalCouplingKey = "distal_coupling";

// Finger angles in radians. Abduction turns about the base's Z axis, the flexions
// about the X axis of their joint; the distal joint follows the middle one.
struct FingerAngles {
    double abduction = 0;
    double baseFlex = 0;
    double middleFlex = 0;
};

// Range of motion (radians) the IK clamps to and a simulator stays inside.
struct JointLimits {
    double abductionMin = 0, abductionMax = 0;
    double baseFlexMin = 0, baseFlexMax = 0;
    double middleFlexMin = 0, middleFlexMax = 0;
};
JointLimits jointLimits(int finger);
FingerAngles clampToLimits(int finger, const FingerAngles& angles);

// The open, relaxed hand the module-to-fingertip calibration asks for: fingers
// straight and a little fanned, the thumb out.
FingerAngles openHandAngles(int finger);

struct FingerChain {
    Pose joint[4];          // base, middle, distal, tip; +Y along the next bone
    Pose coil;              // the fingertip coil
};

// The right-hand model's default geometry (the same numbers as the default
// calibration text).
HandGeometry defaultGeometry();

// Forward kinematics of one finger in the wrist frame, its distal joint
// following the middle one by the finger's own coupling.
FingerChain forwardFinger(const FingerGeometry& finger, const FingerAngles& angles);

// The default calibration text of one side, accepted by every calibration reader.
std::string defaultCalibrationText(bool isRight);

// Reads the geometry out of a calibration text; false with a reason on a
// missing key, a non-positive length, a distal length below its minimum or a
// distal coupling that is garbled or outside kDistalCouplingMin..Max.
// The text is taken as a right hand's: sourceInWrist and forearmInWrist are the
// text's poses as written.
bool geometryFromCalibrationText(std::string_view text, HandGeometry* out, std::string* error);
// Same, for the given side: a left hand's text holds its poses in the left
// hand's own frame, so they are mirrored into the right-hand model.
bool geometryFromCalibrationText(std::string_view text, bool isRight, HandGeometry* out,
                                 std::string* error);

// Left hands are mirrored through the YZ plane into the right-hand model and back:
// x negated, rotation (w, x, y, z) -> (w, x, -y, -z).
Pose mirror(const Pose& pose);

// Source pose from base calibration values: R = Rz(yaw) * Ry(pitch + trim) * Rx(roll),
// degrees, position as given.
Pose sourcePoseFromBase(const double rpyDeg[3], const double pos[3], double trimDeg);

// Factory axis map (see the top of this file), row-major.
inline constexpr double kSourceHwToModel[3][3] = {{0, -1, 0}, {1, 0, 0}, {0, 0, 1}};
inline constexpr double kCoilBodyHwToModel[3][3] = {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}};
// A pose in the model's source frame as the glove's hardware reports it, and back.
Pose modelToHardware(const Pose& model);
Pose hardwareToModel(const Pose& hardware);

// Small pose algebra used by the model and the IK.
Pose compose(const Pose& a, const Pose& b);       // a * b
Pose inverse(const Pose& pose);
using math::matrixFromQuat;
using math::quatFromMatrix;
using math::quatMultiply;
using math::quatNormalize;
using math::rotateVector;

} // namespace orv::handmodel
