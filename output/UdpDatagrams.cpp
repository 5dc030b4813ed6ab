#include "UdpDatagrams.h"

#include "Crc32.h"
#include "WireBytes.h"

#include <cstring>

// Datagram layouts (little-endian, floats IEEE 754):
//
// Stream header, 24 bytes, first in every hand datagram:
//   0   char[4] magic       "LROV" joint poses, "TRKV" sensor frame
//   4   u8      version     4 joint poses; 2 or 3 sensor frame
//   5   u8      hand        1 left, 2 right
//   6   u8      count       joint-pose entries (21 or 22), 0 for sensor frames
//   7   u8      flags       bits 0-1: 1 wrist-relative, 3 forearm-relative; bit 2 paced
//   8   u32     frame index
//   12  u64     timestamp   nanoseconds
//   20  char[4] "yzxw"      axis order of the receiver
//
// Joint poses (612 bytes wrist, 640 forearm): after the header, count entries of
//   0   f32[3]  position    metres
//   12  f32[4]  rotation    w, x, y, z
//
// Sensor frame (240 bytes v2, 384 v3): after the header, six coils of
//   0   f32[3]  position    metres
//   12  f32[4]  rotation    w, x, y, z
//   v2: 28 u8 valid, 29..31 zero                                   (32 bytes)
//   v3: 28 f32[3] acc, 40 f32[3] gyro (rad/s), 52 u8 valid, 53..55 zero (56 bytes)
// then the source IMU: f32[3] acc, f32[3] gyro (rad/s); zero when not valid.
//
// Full body (1860 bytes), shaped like a link command frame:
//   0   u8[2]   AA 55
//   2   u16     command     7
//   4   u16     payload     1850
//   6   u64     timestamp   nanoseconds
//   14  64 x    f32[3] position, f32[4] rotation w, x, y, z  (28 bytes each)
//   1806 u8 buttons, f32 analog 0, f32 analog 1        first controller
//   1815 u8 buttons, f32 analog 2, f32 analog 3        second controller
//   1824..1855 zero
//   1856 u32    CRC         frameCrc32 (initial 1) over bytes 0..1855

namespace orv {
namespace {

constexpr std::size_t kHeaderVersion = 4;
constexpr std::size_t kHeaderHand = 5;
constexpr std::size_t kHeaderCount = 6;
constexpr std::size_t kHeaderFlags = 7;
constexpr std::size_t kHeaderFrameIndex = 8;
constexpr std::size_t kHeaderTimestamp = 12;
constexpr std::size_t kHeaderAxisOrder = 20;
static_assert(kHeaderAxisOrder + 4 == kStreamHeaderBytes);

constexpr std::size_t kPoseEntryBytes = 28;   // position, rotation
constexpr std::size_t kPoseRotation = 12;
static_assert(kStreamHeaderBytes + 21 * kPoseEntryBytes == kVlorWristBytes);
static_assert(kStreamHeaderBytes + 22 * kPoseEntryBytes == kVlorForearmBytes);

constexpr std::size_t kCoils = 6;
constexpr std::size_t kCoilV2Bytes = 32;
constexpr std::size_t kCoilV3Bytes = 56;
constexpr std::size_t kCoilRotation = 12;
constexpr std::size_t kCoilV2Valid = 28;
constexpr std::size_t kCoilV3Acc = 28;
constexpr std::size_t kCoilV3Gyro = 40;
constexpr std::size_t kCoilV3Valid = 52;
constexpr std::size_t kSourceImuBytes = 24;   // acc, gyro
constexpr std::size_t kSourceGyro = 12;
static_assert(kCoilV2Valid < kCoilV2Bytes && kCoilV3Valid < kCoilV3Bytes);
static_assert(kStreamHeaderBytes + kCoils * kCoilV2Bytes + kSourceImuBytes == kVkrtV2Bytes);
static_assert(kStreamHeaderBytes + kCoils * kCoilV3Bytes + kSourceImuBytes == kVkrtV3Bytes);

constexpr std::size_t kBodyCommand = 2;
constexpr std::size_t kBodyLength = 4;
constexpr std::size_t kBodyTimestamp = 6;
constexpr std::size_t kBodyJoints = 14;
constexpr std::size_t kBodyJointBytes = 28;
constexpr std::size_t kBodyJointRotation = 12;
constexpr std::size_t kBodyController0 = 1806;   // u8 buttons, f32 analog, f32 analog
constexpr std::size_t kBodyController1 = 1815;
constexpr std::size_t kBodyCrc = 1856;
static_assert(kBodyJoints + std::size_t(BodyOutputFrame::kJoints) * kBodyJointBytes == kBodyController0);
static_assert(kBodyController0 + 9 == kBodyController1);
static_assert(kBodyCrc + 4 == kN4BodyBytes);
static_assert(kN4BodyBytes - kBodyTimestamp - 4 == kN4BodyPayloadLength);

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
    p[kHeaderVersion] = version;
    p[kHeaderHand] = wireHand(f.hand);
    p[kHeaderCount] = count;
    p[kHeaderFlags] = flags;
    writeU32(p + kHeaderFrameIndex, std::uint32_t(f.frameIndex));
    writeU64(p + kHeaderTimestamp, std::uint64_t(f.timestampNs));
    std::memcpy(p + kHeaderAxisOrder, "yzxw", 4);
}

std::size_t encodeVlor(const OutputFrame& f, bool forearm, bool paced, std::uint8_t* p)
{
    const int count = forearm ? 22 : 21;
    const std::uint8_t modeBits = forearm ? 3 : 1;
    putHeader(p, "LROV", 4, f, std::uint8_t(count), std::uint8_t((paced ? 1u << 2 : 0u) | modeBits));
    const JointPose* entries = forearm ? f.forearmRel : f.wristRel;
    for (int i = 0; i < count; ++i) {
        std::uint8_t* e = p + kStreamHeaderBytes + kPoseEntryBytes * std::size_t(i);
        putFloats(e, entries[i].pos, 3);
        putFloats(e + kPoseRotation, entries[i].quat, 4);
    }
    return kStreamHeaderBytes + kPoseEntryBytes * std::size_t(count);
}

std::size_t encodeVkrt(const OutputFrame& f, bool v3, std::uint8_t* p)
{
    const std::size_t size = v3 ? kVkrtV3Bytes : kVkrtV2Bytes;
    const std::size_t stride = v3 ? kCoilV3Bytes : kCoilV2Bytes;
    std::memset(p, 0, size);
    putHeader(p, "TRKV", v3 ? 3 : 2, f, 0, 0);
    for (std::size_t i = 0; i < kCoils; ++i) {
        std::uint8_t* s = p + kStreamHeaderBytes + stride * i;
        putFloats(s, f.coilPos[i], 3);
        putFloats(s + kCoilRotation, f.coilQuat[i], 4);
        if (v3) {
            putFloats(s + kCoilV3Acc, f.coilAcc[i], 3);
            putFloats(s + kCoilV3Gyro, f.coilGyro[i], 3);
            s[kCoilV3Valid] = f.coilValid[i] ? 1 : 0;
        } else {
            s[kCoilV2Valid] = f.coilValid[i] ? 1 : 0;
        }
    }
    if (f.sourceImuValid) {
        std::uint8_t* t = p + kStreamHeaderBytes + kCoils * stride;
        putFloats(t, f.sourceAcc, 3);
        putFloats(t + kSourceGyro, f.sourceGyro, 3);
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
    writeU16(p + kBodyCommand, kN4BodyCommand);
    writeU16(p + kBodyLength, kN4BodyPayloadLength);
    writeU64(p + kBodyTimestamp, body.timestampNs);
    for (std::size_t j = 0; j < std::size_t(BodyOutputFrame::kJoints); ++j) {
        std::uint8_t* e = p + kBodyJoints + kBodyJointBytes * j;
        putFloats(e, body.position[j], 3);
        putFloats(e + kBodyJointRotation, body.rotation[j], 4);
    }
    for (std::size_t c = 0; c < 2; ++c) {
        std::uint8_t* k = p + (c == 0 ? kBodyController0 : kBodyController1);
        k[0] = body.buttons[c];
        writeF32(k + 1, body.analog[2 * c]);
        writeF32(k + 5, body.analog[2 * c + 1]);
    }
    // The rest up to the CRC stays zero.
    writeU32(p + kBodyCrc, wire::frameCrc32(p, kBodyCrc, 1));
    return kN4BodyBytes;
}

} // namespace orv
