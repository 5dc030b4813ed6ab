// The glove's sample stream, as the glove sends it while streaming is on.
// The simulated glove encodes it; the sensor runtime decodes it. This header is
// the one description of those bytes.
//
// Packet (little-endian):
//   0   u8  0xA5           sync
//   1   u8  0x5A           sync
//   2   u8  kSampleType    packet type
//   3   u8  kSampleBodySize body length L
//   4   L bytes body       (layout below)
//   4+L u32 CRC            frameCrc32 (initial 1) over bytes 0 .. 3+L
//
// Body:
//   0   u32 sequence        increments by one per sample (wraps)
//   4   u32 device time     microseconds on the glove's clock (wraps)
//   8   6 x node, 32 bytes each, order thumb, index, middle, ring, little, forearm:
//         0  i16[9] coupling of TX coil j into RX coil i, row-major (i, j), as
//                   mantissas of one block exponent: value = m / 32767 * 2^e
//        18  i8     e, the block exponent
//        19  i16[3] accelerometer, kAccLsbPerG per g
//        25  i16[3] gyroscope, kGyroLsbPerDps per deg/s
//        31  u8     flags: bit 0 coupling present, bit 1 IMU present
//   200 i16[3] source accelerometer, i16[3] source gyroscope, same scales
//   212 i16[4] source attitude x, y, z, w, scaled by kQuatScale
//   220 u8     source flags: bit 0 IMU valid, bit 1 attitude valid
//   221 u8     battery percent 0..100
// The couplings are raw: the runtime calibrates them with the parameter blobs
// and solves the node's pose from them (DipoleModel.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace orv::wire {

inline constexpr std::uint8_t kSampleSync0 = 0xA5;
inline constexpr std::uint8_t kSampleSync1 = 0x5A;
inline constexpr std::uint8_t kSampleType = 0x02;
inline constexpr std::size_t kNodeWireSize = 32;
inline constexpr std::size_t kSampleBodySize = 222;
inline constexpr std::size_t kSamplePacketSize = 4 + kSampleBodySize + 4; // 230

inline constexpr double kCouplingMantissa = 32767.0;
inline constexpr double kQuatScale = 32767.0;
inline constexpr double kAccLsbPerG = 2048.0;
inline constexpr double kGyroLsbPerDps = 16.0;

inline constexpr std::uint8_t kNodePosePresent = 0x01;
inline constexpr std::uint8_t kNodeImuPresent = 0x02;
inline constexpr std::uint8_t kSourceImuValid = 0x01;
inline constexpr std::uint8_t kSourceAttitudeValid = 0x02;

struct NodeSample {
    std::int16_t coupling[9] = {};
    std::int8_t couplingExp = 0;
    std::int16_t acc[3] = {};
    std::int16_t gyro[3] = {};
    std::uint8_t flags = 0;
};

struct SamplePacket {
    std::uint32_t sequence = 0;
    std::uint32_t deviceTimeUs = 0;
    NodeSample node[6];
    std::int16_t sourceAcc[3] = {};
    std::int16_t sourceGyro[3] = {};
    std::int16_t sourceQuat[4] = {0, 0, 0, 32767};
    std::uint8_t sourceFlags = 0;
    std::uint8_t batteryPercent = 0;
};

// Coupling matrix <-> its block-exponent form (largest element at full scale).
void packCoupling(const double s[3][3], NodeSample& node);
void unpackCoupling(const NodeSample& node, double s[3][3]);

// The whole packet, sync to CRC (kSamplePacketSize bytes).
std::vector<std::uint8_t> encodeSample(const SamplePacket& packet);

enum class DecodeStatus {
    Packet,    // *out filled; `consumed` bytes make up the packet
    NeedMore,  // a packet may start at offset 0 but is incomplete; nothing consumed
    Skip,      // `consumed` bytes are garbage or a packet with a bad CRC / type / length
};

struct DecodeResult {
    DecodeStatus status = DecodeStatus::NeedMore;
    std::size_t consumed = 0;
    bool crcError = false;    // the skipped bytes were a whole packet with a bad CRC
};

// Looks at the front of `bytes`. Pure: no state, no allocation.
DecodeResult decodeSample(std::span<const std::uint8_t> bytes, SamplePacket* out);

// Incremental decoder over a byte stream split at arbitrary points: keeps a
// partial packet across calls, resynchronises on garbage, counts CRC errors
// and resyncs (each run of skipped bytes between two packets counts once).
class SampleStreamDecoder {
public:
    // Appends decoded packets to `out` (not cleared); returns how many were added.
    std::size_t push(std::span<const std::uint8_t> bytes, std::vector<SamplePacket>& out);
    void reset();

    std::uint64_t packets() const { return m_packets; }
    std::uint64_t crcErrors() const { return m_crcErrors; }
    std::uint64_t skippedBytes() const { return m_skippedBytes; }
    std::uint64_t resyncs() const { return m_resyncs; }

private:
    std::vector<std::uint8_t> m_pending;
    std::uint64_t m_packets = 0;
    std::uint64_t m_crcErrors = 0;
    std::uint64_t m_skippedBytes = 0;
    std::uint64_t m_resyncs = 0;
    bool m_skipping = false;   // the last thing decoded was skipped bytes, not a packet
};

} // namespace orv::wire
