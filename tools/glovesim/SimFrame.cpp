/*
 * Assembles one complete command frame in a buffer sized up front, so the checksum can be taken
 * over bytes already in place.
 */
#include "SimFrame.h"

#include "Crc32.h"

#include <algorithm>

namespace orv::glovesim {

std::vector<std::uint8_t> buildFrame(std::uint16_t command, std::span<const std::uint8_t> payload)
{
    std::vector<std::uint8_t> frame(payload.size() + kFrameOverhead);
    frame[0] = kFrameSync0;
    frame[1] = kFrameSync1;
    writeU16(frame, 2, command);
    writeU16(frame, 4, static_cast<std::uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), frame.begin() + 6);
    // With a 3-byte payload the CRC covers bytes 0 to 8 and lands in bytes 9 to 12.
    writeU32(frame, 6 + payload.size(), wire::frameCrc32(frame.data(), 6 + payload.size(), 1));
    return frame;
}

} // namespace orv::glovesim
