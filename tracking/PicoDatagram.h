// The headset's pose datagram: sync bytes AA 55, command, length, sequence,
// 30 joint records of 76 bytes (32 with the two controllers), CRC-32 of the
// glove link (initial 1) over everything before it. Exactly 2294 or 2446
// bytes. Pure decoder over bytes; any thread.
#pragma once

#include "TrackerTypes.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::pico {

inline constexpr std::size_t kRecordBytes = 76;
inline constexpr std::size_t kRecordsOffset = 10;
inline constexpr std::size_t kShortBytes = 2294;   // 30 joint records
inline constexpr std::size_t kLongBytes = 2446;    // + 2 controller records
inline constexpr int kJoints = 30;

struct Packet {
    float joints[kJoints][10] = {};          // floats 0..9 of each joint record
    PicoControllerState controllers[2];      // zero in the short form
};

// False (out untouched) for a wrong size, sync bytes or CRC.
bool parseDatagram(std::span<const std::uint8_t> bytes, Packet& out);

} // namespace orv::pico
