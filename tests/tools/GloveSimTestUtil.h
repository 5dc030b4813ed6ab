// Host-side helpers for the simulated glove's tests: a frame finder that reads
// the glove's output the way the host's reader does, and byte-string helpers.
#pragma once

#include "Crc32.h"
#include "WireBytes.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace orv::glovesim::test {

struct FoundFrame {
    std::uint16_t command = 0;
    std::vector<std::uint8_t> payload;
    bool crcOk = false;
    std::size_t frameSize = 0;
};

// Every AA 55 frame in `bytes` (CRC checked, false syncs skipped), in order.
inline std::vector<FoundFrame> findFrames(std::span<const std::uint8_t> bytes)
{
    std::vector<FoundFrame> out;
    std::size_t i = 0;
    while (i + 6 <= bytes.size()) {
        if (bytes[i] != wire::kFrameSync0 || bytes[i + 1] != wire::kFrameSync1) {
            ++i;
            continue;
        }
        const std::size_t n = wire::readU16(bytes, i + 4);
        if (n >= 0xFFF8 || i + n + 10 > bytes.size()) {
            i += 2;
            continue;
        }
        FoundFrame f;
        f.command = wire::readU16(bytes, i + 2);
        f.payload.assign(bytes.begin() + i + 6, bytes.begin() + i + 6 + n);
        f.crcOk = wire::readU32(bytes, i + 6 + n) == orv::wire::frameCrc32(bytes.data() + i, n + 6, 1);
        f.frameSize = n + 10;
        if (f.crcOk) {
            out.push_back(std::move(f));
            i += n + 10;
        } else {
            out.push_back(std::move(f));
            i += 2;
        }
    }
    return out;
}

inline std::optional<FoundFrame> firstGoodFrame(std::span<const std::uint8_t> bytes, std::uint16_t command)
{
    for (FoundFrame& f : findFrames(bytes))
        if (f.crcOk && f.command == command)
            return f;
    return std::nullopt;
}

inline std::vector<std::uint8_t> bytesOf(const std::string& s) { return {s.begin(), s.end()}; }

using wire::readU16;
using wire::readU32;

// The version request exactly as the host sends it.
inline std::vector<std::uint8_t> versionRequestBytes()
{
    std::vector<std::uint8_t> v = {0xAA, 0x55, 0x01, 0x00, 0x18, 0x00};
    v.insert(v.end(), 24, 0);
    v.insert(v.end(), {0x71, 0x2C, 0x52, 0x96});
    return v;
}

} // namespace orv::glovesim::test
