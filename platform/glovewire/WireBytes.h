// Little-endian field helpers for the glove wire formats: read or write one
// field at a time, never a struct over the bytes. Pure, no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace orv::wire::detail {

// Turns integers and floats into bytes and back, at any alignment; the signed and float versions
// go through the unsigned ones, which alone fix the byte order, and the caller must ensure that p
// has room for the 2 or 4 bytes.
inline std::uint16_t readU16(const std::uint8_t* p)
{
    // p[1] is promoted to int before the shift, so its bits survive: 34 12 gives 0x1234.
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::int16_t readI16(const std::uint8_t* p)
{
    return static_cast<std::int16_t>(readU16(p));
}

inline std::uint32_t readU32(const std::uint8_t* p)
{
    // Widened to unsigned first, because a top byte of 0x80 or more, shifted by 24 as an int,
    // would run into the sign bit.
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::int32_t readI32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(readU32(p));
}

inline float readF32(const std::uint8_t* p)
{
    const std::uint32_t bits = readU32(p);
    float value;
    // Copies the bit pattern, where a cast would convert the number: 0x3F800000 becomes 1.0f.
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

inline void writeU16(std::uint8_t* p, std::uint16_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void writeI16(std::uint8_t* p, std::int16_t v)
{
    // Negative values wrap modulo 65536: -2 becomes 0xFFFE, stored as FE FF.
    writeU16(p, static_cast<std::uint16_t>(v));
}

inline void writeU32(std::uint8_t* p, std::uint32_t v)
{
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
    p[2] = static_cast<std::uint8_t>(v >> 16);
    p[3] = static_cast<std::uint8_t>(v >> 24);
}

inline void writeI32(std::uint8_t* p, std::int32_t v)
{
    writeU32(p, static_cast<std::uint32_t>(v));
}

inline void writeF32(std::uint8_t* p, float v)
{
    std::uint32_t bits;
    // NaN and infinity are not filtered out; their bits are written like any other value's.
    std::memcpy(&bits, &v, sizeof bits);
    writeU32(p, bits);
}

} // namespace orv::wire::detail
