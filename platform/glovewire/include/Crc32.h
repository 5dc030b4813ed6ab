// The glove link's CRC-32: reflected polynomial 0xEDB88320, register seeded with
// the caller's value (always 1 on this link), no final XOR. Pure, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace orv::wire {

std::uint32_t frameCrc32(const std::uint8_t* data, std::size_t length, std::uint32_t initial = 1);

inline std::uint32_t frameCrc32(std::span<const std::uint8_t> bytes, std::uint32_t initial = 1)
{
    return frameCrc32(bytes.data(), bytes.size(), initial);
}

} // namespace orv::wire
