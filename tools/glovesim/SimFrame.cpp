#include "SimFrame.h"

#include "Crc32.h"

#include <algorithm>

namespace orv::glovesim {

std::vector<std::uint8_t> buildFrame(std::uint16_t command, std::span<const std::uint8_t> payload)
{
    std::vector<std::uint8_t> frame(payload.size() + kFrameOverhead);
    frame[0] = kFrameSync0;
    frame[1] = kFrameSync1;
    putU16(frame, 2, command);
    putU16(frame, 4, static_cast<std::uint16_t>(payload.size()));
    std::copy(payload.begin(), payload.end(), frame.begin() + 6);
    putU32(frame, 6 + payload.size(), wire::frameCrc32(frame.data(), 6 + payload.size(), 1));
    return frame;
}

void putU16(std::vector<std::uint8_t>& buf, std::size_t offset, std::uint16_t v)
{
    buf[offset] = static_cast<std::uint8_t>(v);
    buf[offset + 1] = static_cast<std::uint8_t>(v >> 8);
}

void putU32(std::vector<std::uint8_t>& buf, std::size_t offset, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        buf[offset + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::uint16_t getU16(std::span<const std::uint8_t> buf, std::size_t offset)
{
    return static_cast<std::uint16_t>(buf[offset] | (buf[offset + 1] << 8));
}

std::uint32_t getU32(std::span<const std::uint8_t> buf, std::size_t offset)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | buf[offset + i];
    return v;
}

} // namespace orv::glovesim
