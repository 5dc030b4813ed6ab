// The body-IK dump's file layout: a header and fixed-size records encoded from
// made-up values, read back at their offsets. Pure; no controller.
#include "BodyIkDump.h"

#include <QByteArray>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

using namespace orv;

namespace {

// Encodes one dump record from known arrays and reads it back at byte offsets, so a moved, resized
// or reordered field shows up as a wrong number. The helpers decode little-endian values from the
// raw bytes, floats by way of their 32-bit pattern. The test goes from the fixed fields at the
// front to the edges of the five float blocks, and ends with the size of a whole file.
std::uint32_t u32At(const QByteArray& bytes, int offset)
{
    return qFromLittleEndian<std::uint32_t>(bytes.constData() + offset);
}

float floatAt(const QByteArray& bytes, int offset)
{
    const std::uint32_t bits = u32At(bytes, offset);
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

} // namespace

TEST(BodyIkDump, recordLayoutWithMadeUpValues)
{
    // Every filled block has its own range: pico 1000 to 1299, left 2000 to 2153, positions 3000
    // to 3191, rotations -4000 down to -4255. Floats hold these whole numbers exactly, so the
    // checks can compare with ==.
    float pico[30][10];
    float left[22][7];
    float right[22][7] = {};   // not valid this step
    float positions[64][3];
    float rotations[64][4];
    for (int j = 0; j < 30; ++j)
        for (int v = 0; v < 10; ++v)
            pico[j][v] = 1000.f + j * 10 + v;
    for (int j = 0; j < 22; ++j)
        for (int v = 0; v < 7; ++v)
            left[j][v] = 2000.f + j * 7 + v;
    for (int j = 0; j < 64; ++j) {
        for (int v = 0; v < 3; ++v)
            positions[j][v] = 3000.f + j * 3 + v;
        for (int v = 0; v < 4; ++v)
            rotations[j][v] = -4000.f - (j * 4 + v);
    }
    // Needs more than 32 bits, so a timestamp cut to 32 bits would fail.
    const std::int64_t ms = 1718000000123LL;
    const QByteArray r = bodyikdump::record(ms, pico, true, left, false, right, positions, rotations);
    // Fatal on a mismatch, because the reads below rely on the record's full length.
    ASSERT_EQ(r.size(), bodyikdump::kRecordSize);
    EXPECT_EQ(qFromLittleEndian<qint64>(r.constData()), ms);
    EXPECT_EQ(r.at(8), 1);
    EXPECT_EQ(r.at(9), 0);
    EXPECT_EQ(r.mid(10, 6), QByteArray(6, '\0'));

    const struct {
        int offset;
        float first;
        float last;
    } blocks[] = {
        {bodyikdump::kPicoOffset, pico[0][0], pico[29][9]},
        {bodyikdump::kLeftOffset, left[0][0], left[21][6]},
        {bodyikdump::kRightOffset, 0.f, 0.f},
        {bodyikdump::kPositionsOffset, positions[0][0], positions[63][2]},
        {bodyikdump::kRotationsOffset, rotations[0][0], rotations[63][3]},
    };
    // Each block ends where the next begins, so its last float sits 4 bytes before that offset; a
    // gap or overlap fails here.
    const int ends[] = {bodyikdump::kLeftOffset, bodyikdump::kRightOffset, bodyikdump::kPositionsOffset,
                        bodyikdump::kRotationsOffset, bodyikdump::kRecordSize};
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(floatAt(r, blocks[i].offset), blocks[i].first);
        EXPECT_EQ(floatAt(r, ends[i] - 4), blocks[i].last);
    }
    // Row-major inside a block: Pico joint 3, value 7.
    EXPECT_EQ(floatAt(r, bodyikdump::kPicoOffset + (3 * 10 + 7) * 4), pico[3][7]);
    // 22 joints of 7 floats at 4 bytes each make 616.
    EXPECT_EQ(r.mid(bodyikdump::kRightOffset, 616), QByteArray(616, '\0'));

    // n records make a file of 28 + 4240 n bytes.
    QByteArray file = bodyikdump::header();
    for (int n = 0; n < 3; ++n)
        file += bodyikdump::record(ms + n, pico, true, left, false, right, positions, rotations);
    EXPECT_EQ(file.size(), 28 + 4240 * 3);
}
