// Little-endian field helpers for every byte format of the program (the glove
// link, its parameter blobs, the UDP datagrams, the headset packets, the
// profile and take files): read or write one field at a time, never a struct
// over the bytes. Also the two sync bytes that open a command frame. Pure, no
// state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

namespace orv::wire {

// A command frame (and the full-body datagram shaped like one) opens with AA 55.
inline constexpr std::uint8_t kFrameSync0 = 0xAA;
inline constexpr std::uint8_t kFrameSync1 = 0x55;

inline std::uint16_t readU16(const std::uint8_t* p)
{
    return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

inline std::int16_t readI16(const std::uint8_t* p)
{
    return static_cast<std::int16_t>(readU16(p));
}

inline std::uint32_t readU32(const std::uint8_t* p)
{
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8)
        | (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

inline std::int32_t readI32(const std::uint8_t* p)
{
    return static_cast<std::int32_t>(readU32(p));
}

inline std::uint64_t readU64(const std::uint8_t* p)
{
    return static_cast<std::uint64_t>(readU32(p)) | (static_cast<std::uint64_t>(readU32(p + 4)) << 32);
}

inline float readF32(const std::uint8_t* p)
{
    const std::uint32_t bits = readU32(p);
    float value;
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

inline void writeU64(std::uint8_t* p, std::uint64_t v)
{
    writeU32(p, static_cast<std::uint32_t>(v));
    writeU32(p + 4, static_cast<std::uint32_t>(v >> 32));
}

inline void writeF32(std::uint8_t* p, float v)
{
    std::uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    writeU32(p, bits);
}

// The same at an offset into a buffer; the caller checks the length first.
inline std::uint16_t readU16(std::span<const std::uint8_t> b, std::size_t at) { return readU16(b.data() + at); }
inline std::uint32_t readU32(std::span<const std::uint8_t> b, std::size_t at) { return readU32(b.data() + at); }
inline void writeU16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) { writeU16(b.data() + at, v); }
inline void writeU32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) { writeU32(b.data() + at, v); }

// Appends to a growing byte string (std::vector<std::uint8_t>, std::string).
template <class Bytes>
void appendU16(Bytes& out, std::uint16_t v)
{
    std::uint8_t b[2];
    writeU16(b, v);
    out.insert(out.end(), b, b + 2);
}

template <class Bytes>
void appendU32(Bytes& out, std::uint32_t v)
{
    std::uint8_t b[4];
    writeU32(b, v);
    out.insert(out.end(), b, b + 4);
}

} // namespace orv::wire
