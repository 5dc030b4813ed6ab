// Command frames as the glove writes them: 0xAA 0x55, u16 command, u16 length,
// payload, u32 CRC (initial 1) over everything before it. Pure, any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "WireBytes.h"

namespace orv::glovesim {

using wire::kFrameSync0;
using wire::kFrameSync1;
inline constexpr std::size_t kFrameOverhead = 10;

inline constexpr std::uint16_t kCmdVersion = 1;
inline constexpr std::uint16_t kCmdVersionReply = 255;
inline constexpr std::uint16_t kCmdTxHeader = 30200;
inline constexpr std::uint16_t kCmdTxChunk = 30201;
inline constexpr std::uint16_t kCmdRxBase = 30230;    // + channel 0..5

std::vector<std::uint8_t> buildFrame(std::uint16_t command, std::span<const std::uint8_t> payload);

// Little-endian field helpers for payload building and checking.
using wire::readU16;
using wire::readU32;
using wire::writeU16;
using wire::writeU32;

} // namespace orv::glovesim
