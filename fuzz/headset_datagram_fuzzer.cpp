// The headset's pose datagram as the receiver takes it: the input as one
// datagram, then the input cut or padded to a datagram's size (first byte:
// short or long form) with its sync bytes and CRC made right, which the
// receiver must accept; the decoded records go through the pose conversion.
#include "Crc32.h"
#include "PicoDatagram.h"
#include "PicoUdpTrackerSource.h"
#include "WireBytes.h"

#include <QByteArray>

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

QByteArray fitted(const std::uint8_t* data, std::size_t size)
{
    const std::size_t want = (size > 0 && (data[0] & 1)) ? orv::pico::kLongBytes : orv::pico::kShortBytes;
    QByteArray out(reinterpret_cast<const char*>(data), qsizetype(std::min(size, want)));
    out.resize(qsizetype(want), '\0');
    auto* p = reinterpret_cast<std::uint8_t*>(out.data());
    p[0] = orv::wire::kFrameSync0;
    p[1] = orv::wire::kFrameSync1;
    orv::wire::writeU32(p + want - 4, orv::wire::frameCrc32(p, want - 4, 1));
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    orv::PicoUdpTrackerSource source;
    source.setClock([] { return qint64(1000); });
    const QByteArray raw(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool rawTaken = source.parseDatagram(raw);
    orv::pico::Packet packet;
    if (rawTaken != orv::pico::parseDatagram(std::span(data, size), packet))
        __builtin_trap();   // the receiver and the decoder disagree

    if (!source.parseDatagram(fitted(data, size)))
        __builtin_trap();   // a well-formed datagram refused
    for (const orv::TrackerDeviceState& e : source.entries()) {
        // Angles of any float input stay within their ranges (or NaN from NaN).
        if (std::abs(e.pitchDeg) > 90.0 + 1e-9 || std::abs(e.rollDeg) > 180.0 + 1e-9
            || std::abs(e.yawDeg) > 180.0 + 1e-9)
            __builtin_trap();
    }
    return 0;
}
