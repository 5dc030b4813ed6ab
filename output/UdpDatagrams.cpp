#include "UdpDatagrams.h"

#include "Crc32.h"
#include "WireBytes.h"

#include <cstring>

namespace orv {
namespace {

using wire::writeF32;
using wire::writeU16;
using wire::writeU32;
using wire::writeU64;

void putFloats(std::uint8_t* p, const float* v, int n)
{
    for (int i = 0; i < n; ++i)
        writeF32(p + 4 * i, v[i]);
}

std::uint8_t wireHand(std::int32_t hand) { return hand == 0 ? 1 : 2; }

void putHeader(std::uint8_t* p, const char magic[4], std::uint8_t version, const OutputFrame& f,
               std::uint8_t count, std::uint8_t flags)
{
    std::memcpy(p, magic, 4);
    p[4] = version;
    p[5] = wireHand(f.hand);
    p[6] = count;
    p[7] = flags;
    writeU32(p + 8, std::uint32_t(f.frameIndex));
    writeU64(p + 12, std::uint64_t(f.timestampNs));
    std::memcpy(p + 20, "yzxw", 4);
}

std::size_t encodeVlor(const OutputFrame& f, bool forearm, bool paced, std::uint8_t* p)
{
    const int count = forearm ? 22 : 21;
    const std::uint8_t modeBits = forearm ? 3 : 1;
    putHeader(p, "LROV", 4, f, std::uint8_t(count), std::uint8_t((paced ? 1u << 2 : 0u) | modeBits));
    const JointPose* entries = forearm ? f.forearmRel : f.wristRel;
    for (int i = 0; i < count; ++i) {
        std::uint8_t* e = p + kStreamHeaderBytes + 28 * i;
        putFloats(e, entries[i].pos, 3);
        putFloats(e + 12, entries[i].quat, 4);
    }
    return kStreamHeaderBytes + 28 * std::size_t(count);
}

std::size_t encodeVkrt(const OutputFrame& f, bool v3, std::uint8_t* p)
{
    const std::size_t size = v3 ? kVkrtV3Bytes : kVkrtV2Bytes;
    const std::size_t stride = v3 ? 56 : 32;
    std::memset(p, 0, size);
    putHeader(p, "TRKV", v3 ? 3 : 2, f, 0, 0);
    for (int i = 0; i < 6; ++i) {
        std::uint8_t* s = p + kStreamHeaderBytes + stride * std::size_t(i);
        putFloats(s, f.coilPos[i], 3);
        putFloats(s + 12, f.coilQuat[i], 4);
        if (v3) {
            putFloats(s + 28, f.coilAcc[i], 3);
            putFloats(s + 40, f.coilGyro[i], 3);
            s[52] = f.coilValid[i] ? 1 : 0;
        } else {
            s[28] = f.coilValid[i] ? 1 : 0;
        }
    }
    if (f.sourceImuValid) {
        std::uint8_t* t = p + kStreamHeaderBytes + 6 * stride;
        putFloats(t, f.sourceAcc, 3);
        putFloats(t + 12, f.sourceGyro, 3);
    }
    return size;
}

} // namespace

UdpStreamMode udpStreamModeFromInt(int mode)
{
    return (mode >= 0 && mode <= 4) ? UdpStreamMode(mode) : UdpStreamMode::VkrtV2;
}

QString udpModeName(int mode)
{
    switch (udpStreamModeFromInt(mode)) {
    case UdpStreamMode::VlorWrist: return QStringLiteral("VLOR-wrist");
    case UdpStreamMode::MocapN4: return QStringLiteral("MOCAP-N4");
    case UdpStreamMode::VlorForearm: return QStringLiteral("VLOR-forearm");
    case UdpStreamMode::VkrtV3: return QStringLiteral("VKRT-v3");
    case UdpStreamMode::VkrtV2: break;
    }
    return QStringLiteral("VKRT");
}

QString udpModeShortLabel(int mode)
{
    switch (udpStreamModeFromInt(mode)) {
    case UdpStreamMode::VlorWrist: return QStringLiteral("VLOR 腕 21");
    case UdpStreamMode::MocapN4: return QStringLiteral("Mocap N4");
    case UdpStreamMode::VlorForearm: return QStringLiteral("VLOR 小臂 22");
    case UdpStreamMode::VkrtV3: return QStringLiteral("VKRT v3");
    case UdpStreamMode::VkrtV2: break;
    }
    return QStringLiteral("VKRT v2");
}

QString udpModeFormLabel(int mode)
{
    switch (udpStreamModeFromInt(mode)) {
    case UdpStreamMode::VlorWrist: return QStringLiteral("IK关节位姿：相对手腕");
    case UdpStreamMode::MocapN4: return QStringLiteral("Pico：全身位姿(Mocap N4)");
    case UdpStreamMode::VlorForearm: return QStringLiteral("IK关节位姿：相对小臂");
    case UdpStreamMode::VkrtV3: return QStringLiteral("传感器：线圈位姿 + 线圈IMU + 磁源IMU");
    case UdpStreamMode::VkrtV2: break;
    }
    return QStringLiteral("传感器：线圈位姿 + 磁源IMU");
}

std::size_t udpDatagramBytes(int mode)
{
    switch (udpStreamModeFromInt(mode)) {
    case UdpStreamMode::VlorWrist: return kVlorWristBytes;
    case UdpStreamMode::MocapN4: return kN4BodyBytes;
    case UdpStreamMode::VlorForearm: return kVlorForearmBytes;
    case UdpStreamMode::VkrtV3: return kVkrtV3Bytes;
    case UdpStreamMode::VkrtV2: break;
    }
    return kVkrtV2Bytes;
}

std::size_t encodeHandDatagram(int mode, const OutputFrame& frame, bool paced, std::span<std::uint8_t> out)
{
    const UdpStreamMode m = udpStreamModeFromInt(mode);
    if (m == UdpStreamMode::MocapN4 || out.size() < udpDatagramBytes(mode))
        return 0;
    switch (m) {
    case UdpStreamMode::VlorWrist:
        return frame.ikValid ? encodeVlor(frame, false, paced, out.data()) : 0;
    case UdpStreamMode::VlorForearm:
        return frame.forearmRelValid ? encodeVlor(frame, true, paced, out.data()) : 0;
    case UdpStreamMode::VkrtV3:
        return encodeVkrt(frame, true, out.data());
    default:
        return encodeVkrt(frame, false, out.data());
    }
}

std::size_t encodeBodyDatagram(const BodyOutputFrame& body, std::span<std::uint8_t> out)
{
    if (!body.present || out.size() < kN4BodyBytes)
        return 0;
    std::uint8_t* p = out.data();
    std::memset(p, 0, kN4BodyBytes);
    p[0] = wire::kFrameSync0;
    p[1] = wire::kFrameSync1;
    writeU16(p + 2, kN4BodyCommand);
    writeU16(p + 4, kN4BodyPayloadLength);
    writeU64(p + 6, body.timestampNs);
    for (int j = 0; j < BodyOutputFrame::kJoints; ++j) {
        putFloats(p + 14 + 28 * j, body.position[j], 3);
        putFloats(p + 26 + 28 * j, body.rotation[j], 4);
    }
    p[1806] = body.buttons[0];
    writeF32(p + 1807, body.analog[0]);
    writeF32(p + 1811, body.analog[1]);
    p[1815] = body.buttons[1];
    writeF32(p + 1816, body.analog[2]);
    writeF32(p + 1820, body.analog[3]);
    // 1824..1855 stay zero.
    writeU32(p + 1856, wire::frameCrc32(p, 1856, 1));
    return kN4BodyBytes;
}

} // namespace orv
