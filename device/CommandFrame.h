// Layout of a glove link command frame (also the shape of the full-body UDP
// packet): AA 55, uint16 command, uint16 payload length n, n payload bytes,
// uint32 CRC over everything before it. Little-endian. Pure, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "WireBytes.h"

namespace orv {

struct CommandFrame {
    static constexpr std::uint8_t kSync0 = wire::kFrameSync0;
    static constexpr std::uint8_t kSync1 = wire::kFrameSync1;
    static constexpr std::size_t kCommandOffset = 2;
    static constexpr std::size_t kLengthOffset = 4;
    static constexpr std::size_t kHeaderSize = 6;    // sync, command, length
    static constexpr std::size_t kCrcSize = 4;
    static constexpr std::size_t kOverhead = kHeaderSize + kCrcSize;
    // A length field this large is taken as a false sync, not a frame.
    static constexpr std::uint16_t kFalseSyncLength = 0xFFF8;
    static constexpr std::uint32_t kCrcInitial = 1;

    // Header accessors; the caller guarantees at least kHeaderSize bytes.
    static std::uint16_t command(std::span<const std::uint8_t> frame)
    {
        return wire::readU16(frame, kCommandOffset);
    }
    static std::uint16_t payloadLength(std::span<const std::uint8_t> frame)
    {
        return wire::readU16(frame, kLengthOffset);
    }
    // The payload of a complete frame (n + kOverhead bytes).
    static std::span<const std::uint8_t> payload(std::span<const std::uint8_t> frame)
    {
        return frame.subspan(kHeaderSize, payloadLength(frame));
    }
};

// Command numbers of the link.
inline constexpr std::uint16_t kCmdVersionQuery = 1;       // payload: 24 zero bytes
inline constexpr std::uint16_t kCmdVersionReply = 255;
inline constexpr std::uint16_t kCmdTxParamHeader = 30200;  // request and reply
inline constexpr std::uint16_t kCmdTxParamChunk = 30201;   // request and reply
inline constexpr std::uint16_t kCmdRxParamBase = 30230;    // + channel 0..5
inline constexpr std::size_t kVersionQueryPayloadSize = 24;

} // namespace orv
