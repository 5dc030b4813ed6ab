// Encoder of the headset's pose datagram (sync AA 55, command, length,
// sequence, 30 or 32 records of 76 bytes, CRC-32 with initial 1). Pure; any
// thread.
#pragma once

#include "PicoSimMotion.h"

#include <cstdint>
#include <vector>

namespace orv::picosim {

inline constexpr std::uint16_t kCommand = 0x0301;

// badCrc flips the stored CRC; extraByte appends one byte after it.
std::vector<std::uint8_t> encodeDatagram(std::uint32_t sequence, const float records[][kRecordFloats], int count,
                                         bool badCrc = false, bool extraByte = false);

} // namespace orv::picosim
