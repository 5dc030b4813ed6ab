// The little-endian field helpers every byte format shares, driven by a table
// of values and the bytes they must be on the wire; pure, no I/O.
#include "WireBytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

using namespace orv::wire;

namespace {

// The width picks the helper pair under test. Only the first width entries of bytes count; the
// initializer leaves the rest zero.
struct Case {
    const char* name;
    std::uint64_t value;
    int width;   // bytes
    std::array<std::uint8_t, 8> bytes;
};

} // namespace

TEST(WireBytes, valuesRoundTripThroughTheirLittleEndianBytes)
{
    // Distinct bytes expose a wrong order, and values with the top bit set expose a sign extension
    // when the result is widened to 64 bits. The last case would read back as 0 if the upper half
    // were lost.
    const Case cases[] = {
        {"u16 low first", 0x1234, 2, {0x34, 0x12}},
        {"u16 high bit", 0x8001, 2, {0x01, 0x80}},
        {"u32 low first", 0x01020304u, 4, {0x04, 0x03, 0x02, 0x01}},
        {"u32 top byte set", 0xF0E0D0C0u, 4, {0xC0, 0xD0, 0xE0, 0xF0}},
        {"u64 both halves", 0x0102030405060708ull, 8, {0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}},
        {"u64 high half only", 0x8000000100000000ull, 8, {0, 0, 0, 0, 0x01, 0, 0, 0x80}},
    };
    for (const Case& c : cases) {
        std::uint8_t out[8] = {};
        std::uint64_t back = 0;
        // Writing and reading are each held against the table rather than against each other, so
        // the same mistake in both cannot cancel out.
        if (c.width == 2) {
            writeU16(out, std::uint16_t(c.value));
            back = readU16(c.bytes.data());
        } else if (c.width == 4) {
            writeU32(out, std::uint32_t(c.value));
            back = readU32(c.bytes.data());
        } else {
            writeU64(out, c.value);
            back = readU64(c.bytes.data());
        }
        EXPECT_EQ(std::vector<std::uint8_t>(out, out + c.width),
                  std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.begin() + c.width)) << c.name;
        EXPECT_EQ(back, c.value) << c.name;
    }
}

TEST(WireBytes, signedAndFloatFieldsKeepTheirBits)
{
    // Little-endian 0xFFFE is 65534, and 65534 - 65536 gives -2.
    const std::uint8_t minusTwo16[2] = {0xFE, 0xFF};
    EXPECT_EQ(readI16(minusTwo16), -2);
    const std::uint8_t minusOne32[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    EXPECT_EQ(readI32(minusOne32), -1);

    std::uint8_t b[4];
    writeI16(b, -300);
    EXPECT_EQ(readI16(b), -300);
    // Too large for 16 bits, so a helper that kept only the low half would fail.
    writeI32(b, -70000);
    EXPECT_EQ(readI32(b), -70000);

    // 1.5f is 0x3FC00000.
    writeF32(b, 1.5f);
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 4), (std::vector<std::uint8_t>{0x00, 0x00, 0xC0, 0x3F}));
    EXPECT_EQ(readF32(b), 1.5f);
    writeF32(b, std::nanf(""));
    // NaN never equals itself, so the check asks for the class of the value and not for its bits.
    EXPECT_TRUE(std::isnan(readF32(b)));
}

TEST(WireBytes, offsetAndAppendFormsWriteTheSameBytes)
{
    // The fields fill bytes 1 to 2 and 3 to 6, both at odd offsets. Bytes 0 and 7 must stay zero,
    // which shows that neither write spills over.
    std::vector<std::uint8_t> buf(8, 0);
    writeU16(buf, 1, 0xBEEF);
    writeU32(buf, 3, 0xCAFEF00Du);
    EXPECT_EQ(buf, (std::vector<std::uint8_t>{0, 0xEF, 0xBE, 0x0D, 0xF0, 0xFE, 0xCA, 0}));
    EXPECT_EQ(readU16(buf, 1), 0xBEEF);
    EXPECT_EQ(readU32(buf, 3), 0xCAFEF00Du);

    std::vector<std::uint8_t> grown{kFrameSync0, kFrameSync1};
    appendU16(grown, 0x0102);
    appendU32(grown, 0x03040506u);
    EXPECT_EQ(grown, (std::vector<std::uint8_t>{0xAA, 0x55, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03}));

    // The append form also works on a string; the low byte 0x54 goes first and becomes the 'T'.
    std::string text;
    appendU32(text, 0x31505654u);
    EXPECT_EQ(text, "TVP1");
}
