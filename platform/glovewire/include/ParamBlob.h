// The glove's decoupling parameter blobs, as stored in the glove, downloaded over
// the link and kept in the host's parameter cache. The simulated glove makes
// them; the sensor runtime checks and applies them.
//
// The values calibrate the coupling measurements (DipoleModel.h).
//
// TX blob (transmitter, one per glove; little-endian):
//   0  "OTX1"                magic
//   4  u32 format version (2)
//   8  u32[3] main board serial
//  20  f32 field gain        overall strength of the source's field
//  24  u32 blob size         the whole blob, CRC included
//  28  f32[9] coil           row-major; column j = TX coil j's moment (gain, misalignment)
//  64  filler up to size-4   (bytes (i * 31 + 7) & 0xFF, i the offset)
//  size-4 u32 CRC            frameCrc32 (initial 1) over bytes 0 .. size-5
//
// RX blob (one per sensor node):
//   0  "ORX1"                magic
//   4  u32 format version (2)
//   8  u32[3] node UID
//  20  u8 channel 0..5, 3 zero bytes
//  24  f32[9] M              row-major; row i = RX coil i's sensing axis times its gain
//  60  f32[3] b              offset of each RX coil's coupling readings
//  72  u32 blob size
//  76  filler up to size-4
//  size-4 u32 CRC
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace orv::wire {

inline constexpr std::size_t kTxBlobHeaderSize = 64;
inline constexpr std::size_t kRxBlobHeaderSize = 76;
inline constexpr std::size_t kDefaultTxBlobSize = 6000;  // six chunks, the last one short
inline constexpr std::size_t kDefaultRxBlobSize = 2048;

struct TxParams {
    std::uint32_t mainSerial[3] = {};
    float fieldGain = 1.0f;
    float coil[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
};

struct RxParams {
    std::uint32_t nodeUid[3] = {};
    std::uint8_t channel = 0;
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    float b[3] = {};
};

// size is clamped up to the header plus CRC.
std::vector<std::uint8_t> makeTxBlob(const TxParams& params, std::size_t size = kDefaultTxBlobSize);
std::vector<std::uint8_t> makeRxBlob(const RxParams& params, std::size_t size = kDefaultRxBlobSize);

// False with a reason (wrong magic, short, old format, size field disagrees,
// bad CRC, unusable values).
bool parseTxBlob(std::span<const std::uint8_t> blob, TxParams* out, std::string* error);
bool parseRxBlob(std::span<const std::uint8_t> blob, RxParams* out, std::string* error);

// The parameters a glove holds for its board serial / node UID: deterministic,
// close to identity, different per board and node.
TxParams txParamsFor(const std::uint32_t mainSerial[3]);
RxParams rxParamsFor(const std::uint32_t nodeUid[3], int channel);


} // namespace orv::wire
