#include "PicoDatagram.h"

#include "Crc32.h"

#include <cmath>
#include <cstring>

namespace orv::pico {

namespace {

constexpr double kRadToDeg = 57.29577951308232;

float floatAt(const std::uint8_t* p)
{
    float v;
    std::memcpy(&v, p, sizeof v);   // records sit at unaligned offsets
    return v;
}

std::uint32_t u32At(const std::uint8_t* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

PicoControllerState controllerFrom(const std::uint8_t* record)
{
    PicoControllerState c;
    for (int bit = 1; bit <= 5; ++bit) {
        if (floatAt(record + 4 * (6 + bit)) >= 0.5f)
            c.buttons |= std::uint8_t(1u << bit);
    }
    c.axis1 = floatAt(record + 4 * 13);
    c.axis2 = floatAt(record + 4 * 14);
    return c;
}

} // namespace

bool parseDatagram(std::span<const std::uint8_t> bytes, Packet& out)
{
    const std::size_t size = bytes.size();
    if (size != kShortBytes && size != kLongBytes)
        return false;
    const std::uint8_t* p = bytes.data();
    if (p[0] != 0xAA || p[1] != 0x55)
        return false;
    if (wire::frameCrc32(p, size - 4, 1) != u32At(p + size - 4))
        return false;
    for (int k = 0; k < kJoints; ++k) {
        const std::uint8_t* rec = p + kRecordsOffset + kRecordBytes * k;
        for (int f = 0; f < 10; ++f)
            out.joints[k][f] = floatAt(rec + 4 * f);
    }
    out.controllers[0] = {};
    out.controllers[1] = {};
    if (size == kLongBytes) {
        out.controllers[0] = controllerFrom(p + kRecordsOffset + kRecordBytes * 30);
        out.controllers[1] = controllerFrom(p + kRecordsOffset + kRecordBytes * 31);
    }
    return true;
}

void anglesFromQuat(double w, double x, double y, double z, double& rollDeg, double& pitchDeg, double& yawDeg)
{
    rollDeg = std::atan2(2 * (w * x + y * z), 1 - 2 * (x * x + y * y)) * kRadToDeg;
    const double s = 2 * (w * y - z * x);
    pitchDeg = std::abs(s) >= 1 ? std::copysign(90.0, s) : std::asin(s) * kRadToDeg;
    yawDeg = std::atan2(2 * (w * z + x * y), 1 - 2 * (y * y + z * z)) * kRadToDeg;
}

} // namespace orv::pico
