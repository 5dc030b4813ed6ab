// Output-side view of one hand frame: wire units (mm, m/s², rad/s), normalised
// sensor quaternions and the IK joints relative to the wrist or the forearm,
// plus the float quaternion helpers shared by the UDP sender and the recorders.
// Pure functions and plain values: callable from any thread on its own copies.
#pragma once

#include "HandFrameSnapshot.h"
#include "QuatMath.h"

#include <array>
#include <cstdint>
#include <type_traits>

namespace orv {

// One joint on the wire: position (metres) then rotation w, x, y, z.
// Packed 28 bytes: the joint-pose datagram copies these byte for byte.
struct JointPose {
    float pos[3];
    float quat[4];
};
static_assert(sizeof(JointPose) == 28);
static_assert(std::is_trivially_copyable_v<JointPose>);

struct OutputFrame {
    std::int32_t hand = 1;          // 0 left, 1 right
    std::int32_t frameIndex = 0;
    std::int64_t timestampNs = 0;   // snapshot stamp (the pacer's target time when paced)
    float coilPos[6][3] = {};       // millimetres
    float coilQuat[6][4] = {};      // w, x, y, z, normalised
    std::uint8_t coilValid[6] = {};
    JointPose wristRel[21] = {};    // relative to joint 0, metres; only with ikValid
    JointPose forearmRel[22] = {};  // [0] the forearm itself, then the 21 joints
    std::uint8_t forearmRelValid = 0;
    float sourceAcc[3] = {};        // m/s²
    float sourceGyro[3] = {};       // rad/s
    std::uint8_t sourceImuValid = 0;
    float coilAcc[6][3] = {};       // m/s²
    float coilGyro[6][3] = {};      // rad/s
    std::uint8_t ikValid = 0;

    // Everything zero (quaternions too, not identity) and hand 1.
    void clear() { *this = OutputFrame{}; }
};
static_assert(std::is_trivially_copyable_v<OutputFrame>);

// Coordinate modes of the joint conversions: 0 as the IK delivers, 1 "inertial"
// (per-hand axis remap). Any other value behaves as 0.
inline constexpr int kCoordModeIk = 0;
inline constexpr int kCoordModeInertial = 1;

inline constexpr float kGravity = 9.81f;

// Quaternion helpers live in QuatMath.h (orv::math).
using QuatF = math::QuatF;   // w, x, y, z
using Vec3F = math::Vec3F;

// Sensor and IMU groups only; ikValid 0, wristRel and forearmRel cleared.
OutputFrame makeOutputFrame(const HandFrameSnapshot& snap);
// As makeOutputFrame plus ikValid and wristRel.
OutputFrame makeRootRelativeFrame(const HandFrameSnapshot& snap, int coordMode);
// As makeRootRelativeFrame plus forearmRel and forearmRelValid.
OutputFrame toForearmRelativeFrame(const HandFrameSnapshot& snap, int coordMode);

// One hand's joint block of a CSV playback row: 20 positions (60 floats)
// followed by 20 quaternions (80 floats, w first). Sets the quaternions to
// identity; positions untouched.
inline constexpr int kCsvJointBlockJoints = 20;
inline constexpr int kCsvJointBlockFloats = kCsvJointBlockJoints * 7;
void fillIdentityQuats(float* block);

} // namespace orv
