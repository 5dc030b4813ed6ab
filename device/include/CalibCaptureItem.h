// One calibration sample copied from a sensor-runtime frame while a take is
// recorded: the five fingertip coils, their IMU samples and the transmitter
// attitude. A plain copyable value; quaternions keep the runtime's x, y, z, w.
#pragma once

#include <cstdint>
#include <type_traits>

namespace orv {

struct CalibCaptureItem {
    std::int64_t seq = 0;                 // runtime sequence number, widened
    std::int64_t monotonic_ns = 0;        // host steady clock of the serial read
    std::int32_t phase_id = 0;
    double coil_pos_mm[5][3] = {};        // thumb, index, middle, ring, pinky
    double coil_quat_xyzw[5][4] = {};
    std::uint8_t coil_valid[5] = {};
    std::int16_t imu_raw[5][7] = {};
    double imu_acc_g[5][3] = {};
    double imu_gyro_dps[5][3] = {};
    std::uint8_t imu_valid[5] = {};
    double tx_ahrs_quat_xyzw[4] = {};
    std::uint8_t tx_ahrs_valid = 0;
};

static_assert(std::is_trivially_copyable_v<CalibCaptureItem>);

} // namespace orv
