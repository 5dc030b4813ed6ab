/*
 * Computes a table-driven, reflected CRC-32 whose start value the caller chooses.
 */
#include "Crc32.h"

#include <array>

namespace orv::wire {
namespace {

constexpr std::array<std::uint32_t, 256> makeTable()
{
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
        table[i] = c;
    }
    return table;
}

constexpr auto kTable = makeTable();

} // namespace

// No final inversion is applied, so passing one call's result as initial for the next bytes gives
// the CRC of the joined data.
std::uint32_t frameCrc32(const std::uint8_t* data, std::size_t length, std::uint32_t initial)
{
    std::uint32_t crc = initial;
    for (std::size_t i = 0; i < length; ++i)
        crc = kTable[(crc ^ data[i]) & 0xFFu] ^ (crc >> 8);
    return crc;
}

} // namespace orv::wire
