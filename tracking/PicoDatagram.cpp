/*
 * Checks a datagram as a whole before decoding any record, so the output is written only once
 * size, sync bytes and CRC all match.
 */
#include "PicoDatagram.h"

#include "Crc32.h"
#include "WireBytes.h"


namespace orv::pico {

namespace {

using wire::readF32;

PicoControllerState controllerFrom(const std::uint8_t* record)
{
    PicoControllerState c;
    // Float 6 + bit drives each bit: a value of 1 in float 7 sets bit 1, giving 0x02.
    for (int bit = 1; bit <= 5; ++bit) {
        if (readF32(record + 4 * (6 + bit)) >= 0.5f)
            c.buttons |= std::uint8_t(1u << bit);
    }
    c.axis1 = readF32(record + 4 * 13);
    c.axis2 = readF32(record + 4 * 14);
    return c;
}

} // namespace

bool parseDatagram(std::span<const std::uint8_t> bytes, Packet& out)
{
    const std::size_t size = bytes.size();
    // Comes first because the reads below assume one of these two lengths.
    if (size != kShortBytes && size != kLongBytes)
        return false;
    const std::uint8_t* p = bytes.data();
    if (p[0] != wire::kFrameSync0 || p[1] != wire::kFrameSync1)
        return false;
    if (wire::frameCrc32(p, size - 4, 1) != wire::readU32(p + size - 4))
        return false;
    for (int k = 0; k < kJoints; ++k) {
        const std::uint8_t* rec = p + kRecordsOffset + kRecordBytes * k;
        for (int f = 0; f < 10; ++f)
            out.joints[k][f] = readF32(rec + 4 * f);
    }
    // A reused Packet would otherwise keep the controllers of an earlier long datagram.
    out.controllers[0] = {};
    out.controllers[1] = {};
    if (size == kLongBytes) {
        out.controllers[0] = controllerFrom(p + kRecordsOffset + kRecordBytes * 30);
        out.controllers[1] = controllerFrom(p + kRecordsOffset + kRecordBytes * 31);
    }
    return true;
}

} // namespace orv::pico
