// What a simulated glove says about itself: versions, board serial, node UIDs,
// fault codes, calibration marks, hand; and the 256-byte version reply payload
// built from it. Pure C++, any thread.
#pragma once

#include "SimConfig.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv::glovesim {

inline constexpr std::size_t kVersionPayloadSize = 256;

// Payload offsets of the version reply.
inline constexpr std::size_t kVerMainSoftware = 0;
inline constexpr std::size_t kVerMainHardware = 4;
inline constexpr std::size_t kVerBaseBoardCode = 8;
inline constexpr std::size_t kVerNodeUid = 12;
inline constexpr std::size_t kVerMainSerial = 84;
inline constexpr std::size_t kVerNodeSoftware = 96;
inline constexpr std::size_t kVerNodeHardware = 120;
inline constexpr std::size_t kVerNodeBaseBoard = 144;
inline constexpr std::size_t kVerNodeFault = 196;
inline constexpr std::size_t kVerMainFault = 220;
inline constexpr std::size_t kVerRxMark = 224;
inline constexpr std::size_t kVerHandType = 232;

// Versions read as decimal numbers: major * 10000 + minor * 100 + patch.
struct GloveIdentity {
    std::uint32_t mainSoftwareVersion = 20104;   // 2.1.4
    std::uint32_t mainHardwareVersion = 10002;   // 1.0.2
    char baseBoardCode[4] = {'O', 'V', 'M', 'B'};
    std::array<std::array<std::uint32_t, 3>, 6> nodeUid{};  // all zero: no node
    std::array<std::uint32_t, 3> mainSerial{};
    std::array<std::uint32_t, 6> nodeSoftwareVersion{};
    std::array<std::uint32_t, 6> nodeHardwareVersion{};
    std::array<std::uint16_t, 6> nodeBaseBoardVersion{};
    std::array<std::uint32_t, 6> nodeFaultCode{};
    std::uint32_t mainFaultCode = 0;
    std::array<std::uint8_t, 6> rxCalibrationMark{};
    std::uint8_t handType = 1;                              // 0 left, 1 right
};

GloveIdentity identityFor(const GloveSimConfig& config);

// The node UID a board gives the sensor on channel 0..5: never zero, different per board.
std::array<std::uint32_t, 3> nodeUidFor(const std::array<std::uint32_t, 3>& mainSerial, int channel);

std::vector<std::uint8_t> makeVersionPayload(const GloveIdentity& id);

// Three words as 24 upper-case hex digits.
std::string serialHex(const std::array<std::uint32_t, 3>& words);

} // namespace orv::glovesim
