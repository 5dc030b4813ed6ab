// Byte layouts of the five UDP datagrams: joint poses relative to the wrist
// (612 bytes) or the forearm (640), sensor frames v2 (240) and v3 (384), and the
// full body (1860). Pure encoders (record in, bytes out), callable from any
// thread; the coordinator's send thread uses them.
#pragma once

#include "BodyOutputFrame.h"
#include "OutputFrame.h"

#include <QString>

#include <cstddef>
#include <cstdint>
#include <span>

namespace orv {

enum class UdpStreamMode : int {
    VkrtV2 = 0,       // sensor frame v2
    VlorWrist = 1,    // 21 joints relative to the wrist
    MocapN4 = 2,      // full body
    VlorForearm = 3,  // 22 entries relative to the forearm
    VkrtV3 = 4,       // sensor frame v3 with sensor IMU
};

inline constexpr std::size_t kVkrtV2Bytes = 240;
inline constexpr std::size_t kVlorWristBytes = 612;
inline constexpr std::size_t kN4BodyBytes = 1860;
inline constexpr std::size_t kVlorForearmBytes = 640;
inline constexpr std::size_t kVkrtV3Bytes = 384;
inline constexpr std::size_t kMaxDatagramBytes = kN4BodyBytes;
inline constexpr std::size_t kStreamHeaderBytes = 24;

// Where the datagrams go when no port is set.
inline constexpr std::uint16_t kDefaultUdpPort = 15001;

inline constexpr std::uint16_t kN4BodyCommand = 7;
inline constexpr std::uint16_t kN4BodyPayloadLength = 1850;

// Values outside 0..4 go out as mode 0.
UdpStreamMode udpStreamModeFromInt(int mode);
// "VKRT", "VLOR-wrist", "MOCAP-N4", "VLOR-forearm", "VKRT-v3" (settings log line).
QString udpModeName(int mode);
// Datagram size of a hand mode (0, 1, 3, 4; others as 0), or of the body mode.
std::size_t udpDatagramBytes(int mode);

// Encodes the hand datagram of the mode into out (at least kMaxDatagramBytes
// or the mode's size). Returns the bytes written, or 0 when the frame has
// nothing for this mode (mode 1 without skeleton, mode 3 without forearm, mode
// 2 always) or out is too small. paced sets flag bit 2 of the joint-pose header.
std::size_t encodeHandDatagram(int mode, const OutputFrame& frame, bool paced, std::span<std::uint8_t> out);

// Encodes the full-body datagram (CRC included). Returns 1860, or 0 when no
// body frame is present or out is too small.
std::size_t encodeBodyDatagram(const BodyOutputFrame& body, std::span<std::uint8_t> out);

} // namespace orv
