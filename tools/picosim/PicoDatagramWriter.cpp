/*
 * Builds one pose datagram in a single buffer: header, raw float records, then a CRC over all that
 * precedes it, with two switches that each make a receiver reject the result.
 */
#include "PicoDatagramWriter.h"

#include "Crc32.h"
#include "WireBytes.h"

#include <cstring>

namespace orv::picosim {

using wire::writeU16;
using wire::writeU32;

std::vector<std::uint8_t> encodeDatagram(std::uint32_t sequence, const float records[][kRecordFloats], int count,
                                         bool badCrc, bool extraByte)
{
    // 10 header bytes, 76 per record and 4 for the CRC: 30 records give 2294, 32 give 2446.
    const std::size_t size = 10 + std::size_t(count) * 76 + 4;
    std::vector<std::uint8_t> out(size, 0);
    out[0] = wire::kFrameSync0;
    out[1] = wire::kFrameSync1;
    writeU16(&out[2], kCommand);
    writeU16(&out[4], std::uint16_t(size - 10));
    writeU32(&out[6], sequence);
    for (int k = 0; k < count; ++k)
        std::memcpy(&out[10 + 76 * std::size_t(k)], records[k], 76);   // little-endian host
    std::uint32_t crc = wire::frameCrc32(out.data(), size - 4, 1);
    if (badCrc)
        crc ^= 0x5A5A5A5Au;
    writeU32(&out[size - 4], crc);
    if (extraByte)
        out.push_back(0);
    return out;
}

} // namespace orv::picosim
