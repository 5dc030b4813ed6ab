// The glove's version reply (payload of reply 255) in memory, and its pure
// decoder. No Qt, no state; usable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orv {

// Callers pass it zeroed (value-initialised); fields the host does not
// interpret are not kept.
struct VersionReply {
    std::uint32_t mainSoftwareVersion = 0;
    std::uint32_t mainHardwareVersion = 0;
    char mainBaseBoardVersion[5] = {};        // 4 characters + terminating zero
    std::uint32_t nodeUid[6][3] = {};         // all zero: no node on the channel
    std::uint32_t mainSerial[3] = {};
    std::uint32_t nodeSoftwareVersion[6] = {};
    std::uint32_t nodeHardwareVersion[6] = {};
    std::uint16_t nodeBaseBoardVersion[6] = {};
    std::uint32_t nodeFaultCode[6] = {};
    std::uint32_t mainFaultCode = 0;
    std::uint8_t rxCalibrationMark[6] = {};   // non-zero: node holds RX parameters
    std::uint8_t handType = 0;                // 0 left, any other value right
};

// Shortest payload that carries every field the host reads.
inline constexpr std::size_t kVersionReplyMinPayload = 252;

// Fills *out from a reply payload (not the whole frame). False, leaving *out
// untouched, when the payload is shorter than kVersionReplyMinPayload or out is null.
bool decodeVersionReply(std::span<const std::uint8_t> payload, VersionReply* out);

} // namespace orv
