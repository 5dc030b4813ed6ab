// One frame of one glove as it travels through the program: raw sensor poses,
// transmitter IMU and attitude, the 21-joint IK skeleton and diagnostics.
// A plain, trivially copyable value; copied whole, owns nothing.
#pragma once

#include <QMetaType>

#include <cstdint>
#include <type_traits>

namespace orv {

struct HandFrameSnapshot {
    // Quaternions are w, x, y, z. Positions metres, angles degrees, g, deg/s.
    // Sensors: 0 thumb, 1 index, 2 middle, 3 ring, 4 little, 5 forearm.
    // Joints: 0 wrist, then four per finger from thumb to little finger.
    std::int32_t hand = 1;          // glove's own hand: 0 left, 1 right
    std::int32_t frameIndex = 0;    // runtime frame number (IK's on IK frames)
    std::int64_t timestampNs = 0;   // host steady clock, one per serial read

    float sensorPos[6][3] = {};
    float sensorQuat[6][4] = {};
    float sensorEulerDeg[6][3] = {};   // roll, pitch, yaw
    std::uint8_t sensorValid[6] = {};
    float imuAccG[6][3] = {};
    float imuGyroDps[6][3] = {};
    std::uint8_t imuValid[6] = {};
    std::uint8_t magDisturbed[6] = {};
    float magConfidence[6] = {1.f, 1.f, 1.f, 1.f, 1.f, 1.f};
    float batteryPercent = 0.f;

    std::uint8_t sourceImuValid = 0;
    float sourceAccG[3] = {};
    float sourceGyroDps[3] = {};
    std::uint8_t ahrsValid = 0;
    float ahrsQuat[4] = {1.f, 0.f, 0.f, 0.f};

    float jointPos[21][3] = {};
    float jointQuat[21][4] = {};
    std::int32_t ikStatus = 0;      // <0 IK error, -4 no IK instance, 0 not solved
    std::uint8_t ikValid = 0;

    float forearmPos[3] = {};
    float forearmQuat[4] = {1.f, 0.f, 0.f, 0.f};
    std::uint8_t forearmValid = 0;

    float coilRootPos[3] = {};      // magnetic source in the wrist frame
    float coilRootQuat[4] = {1.f, 0.f, 0.f, 0.f};
    std::uint8_t coilRootValid = 0;

    float fkTipPos[5][3] = {};
    float fkTipQuat[5][4] = {};
    float targetTipPos[5][3] = {};
    float targetTipQuat[5][4] = {};
    std::uint8_t tipTargetValid[5] = {};
    std::uint8_t tipDiagValid = 0;
};

static_assert(std::is_trivially_copyable_v<HandFrameSnapshot>);

// A frame that carries nothing valid, standing in for a hand whose stream has
// stopped: hand, frame number and battery of the last frame, the given time,
// every pose, IMU, attitude and IK group empty (invalid sensors as the live
// writer clears them).
HandFrameSnapshot staleSnapshot(const HandFrameSnapshot& last, std::int64_t timestampNs);

// Registers the metatype under "orv::HandFrameSnapshot" and the bare name used
// in signal signatures. Safe to call more than once.
void registerHandFrameSnapshotMetaType();

} // namespace orv

Q_DECLARE_METATYPE(orv::HandFrameSnapshot)
