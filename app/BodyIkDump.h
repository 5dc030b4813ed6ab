// Byte layout of the body-IK dump file ("BIK1"): a 28-byte header, then one
// 4240-byte record per body IK step with no padding and no trailer; all
// little-endian, float32 values. Pure encoders; any thread.
#pragma once

#include <QByteArray>

#include <cstdint>

namespace orv::bodyikdump {

inline constexpr std::uint32_t kMagic = 0x314B4942u;   // the bytes "BIK1"
inline constexpr int kHeaderSize = 28;
inline constexpr int kRecordSize = 4240;

// Offsets inside one record.
inline constexpr int kPicoOffset = 16;       // 30 joints x 10 floats
inline constexpr int kLeftOffset = 1216;     // 22 x (position 3 + quaternion w, x, y, z)
inline constexpr int kRightOffset = 1832;
inline constexpr int kPositionsOffset = 2448;   // 64 x 3, metres
inline constexpr int kRotationsOffset = 3216;   // 64 x 4, w, x, y, z

QByteArray header();

// wallMs: wall-clock milliseconds since the Unix epoch. A hand that was not
// valid this step is passed as all zero by the caller.
QByteArray record(std::int64_t wallMs, const float pico[30][10], bool leftValid, const float left[22][7],
                  bool rightValid, const float right[22][7], const float positions[64][3],
                  const float rotations[64][4]);

} // namespace orv::bodyikdump
