/*
 * Builds the dump's bytes by appending fields strictly in file order. The offsets declared in the
 * header are not used here, so the order and counts of these appends alone must keep them true.
 */
#include "BodyIkDump.h"

#include <QtEndian>

#include <cstring>

namespace orv::bodyikdump {

namespace {

void appendU32(QByteArray* out, std::uint32_t v)
{
    char b[4];
    qToLittleEndian(v, b);
    out->append(b, 4);
}

void appendFloats(QByteArray* out, const float* values, int count)
{
    for (int i = 0; i < count; ++i) {
        // memcpy reads the float's bit pattern without breaking the aliasing rules: 1.0f becomes
        // 0x3F800000 and is stored as 00 00 80 3F.
        std::uint32_t bits;
        std::memcpy(&bits, &values[i], 4);
        appendU32(out, bits);
    }
}

} // namespace

QByteArray header()
{
    QByteArray out;
    out.reserve(kHeaderSize);
    // magic, version, body joints, Pico joints, values per Pico joint, hand
    // records per hand, values per hand record
    for (std::uint32_t v : {kMagic, 1u, 64u, 30u, 10u, 22u, 7u})
        appendU32(&out, v);
    return out;
}

QByteArray record(std::int64_t wallMs, const float pico[30][10], bool leftValid, const float left[22][7],
                  bool rightValid, const float right[22][7], const float positions[64][3],
                  const float rotations[64][4])
{
    QByteArray out;
    out.reserve(kRecordSize);
    char ms[8];
    qToLittleEndian<qint64>(wallMs, ms);
    out.append(ms, 8);
    out.append(static_cast<char>(leftValid ? 1 : 0));
    out.append(static_cast<char>(rightValid ? 1 : 0));
    // Pads 8 time bytes and 2 flags to 16, the Pico offset. The 1200 bytes of joints then put the
    // left hand at 1216, and its 616 bytes put the right one at 1832.
    out.append(6, '\0');
    appendFloats(&out, &pico[0][0], 30 * 10);
    appendFloats(&out, &left[0][0], 22 * 7);
    appendFloats(&out, &right[0][0], 22 * 7);
    appendFloats(&out, &positions[0][0], 64 * 3);
    appendFloats(&out, &rotations[0][0], 64 * 4);
    return out;
}

} // namespace orv::bodyikdump
