// Drives the pure datagram encoders with the shared fixture: sizes, header
// flags, the frames that must produce no datagram and the mode names. The
// byte-for-byte check of every field is the independent Python decoder's job.
#include "OutputFrame.h"
#include "UdpDatagrams.h"
#include "Crc32.h"
#include "udp_datagram_fixture.h"
#include "WireBytes.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

using namespace orv;

namespace {

// Picks the frame the encoder expects for a mode: root-relative for 1, forearm-relative for 3, and
// the plain sensor frame for everything else. Unknown modes such as 9 and -1 land there too, which
// fits their going out as mode 0.
OutputFrame frameFor(int mode, const HandFrameSnapshot& snap)
{
    if (mode == 1)
        return makeRootRelativeFrame(snap, kCoordModeInertial);
    if (mode == 3)
        return toForearmRelativeFrame(snap, kCoordModeInertial);
    return makeOutputFrame(snap);
}

} // namespace

TEST(UdpDatagrams, sizeHandAndFlagsPerModeAndSendingKind)
{
    struct Case { int mode; int hand; bool paced; std::size_t size; std::uint8_t ver; std::uint8_t count; std::uint8_t flags; };
    // Flags add up from 0x01 for skeleton modes 1 and 3, 0x02 for mode 3 and 0x04 for paced
    // sending, so mode 3 paced gives 0x07. Modes 0 and 4 keep 0x00 even when paced. Skeleton sizes
    // fit 24 + 28 * count: 21 gives 612, 22 gives 640.
    const Case cases[] = {
        {0, 0, false, 240, 2, 0, 0x00}, {0, 1, true, 240, 2, 0, 0x00},
        {4, 0, true, 384, 3, 0, 0x00},  {1, 0, false, 612, 4, 21, 0x01},
        {1, 1, true, 612, 4, 21, 0x05}, {3, 1, false, 640, 4, 22, 0x03},
        {3, 0, true, 640, 4, 22, 0x07}, {9, 1, false, 240, 2, 0, 0x00},   // unknown mode goes out as 0
        {-1, 1, false, 240, 2, 0, 0x00},
    };
    std::array<std::uint8_t, kMaxDatagramBytes> buf{};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " paced " << c.paced);
        const OutputFrame f = frameFor(c.mode, testfix::datagramSnapshot(c.hand));
        // Must stop the test on a mismatch: the buffer is shared by all cases, so the byte checks
        // below could otherwise read the previous case's datagram.
        ASSERT_EQ(encodeHandDatagram(c.mode, f, c.paced, buf), c.size);
        EXPECT_EQ(buf[4], c.ver);
        EXPECT_EQ(buf[5], c.hand == 0 ? 1 : 2);
        EXPECT_EQ(buf[6], c.count);
        EXPECT_EQ(buf[7], c.flags);
        EXPECT_EQ(udpDatagramBytes(c.mode), c.size);
    }
}

TEST(UdpDatagrams, framesWithoutDataForTheModeProduceNothing)
{
    std::array<std::uint8_t, kMaxDatagramBytes> buf{};
    HandFrameSnapshot noSkeleton = testfix::datagramSnapshot(1);
    noSkeleton.ikValid = 0;
    HandFrameSnapshot noForearm = testfix::datagramSnapshot(1);
    noForearm.forearmValid = 0;
    EXPECT_EQ(encodeHandDatagram(1, frameFor(1, noSkeleton), false, buf), 0u);
    EXPECT_EQ(encodeHandDatagram(3, frameFor(3, noForearm), false, buf), 0u);
    EXPECT_EQ(encodeHandDatagram(2, frameFor(0, noForearm), false, buf), 0u);   // body mode: hands never
    // Shorter than the 240 bytes mode 0 needs, so the encoder has to refuse. The frame itself is
    // sendable, since mode 0 does not depend on the forearm.
    std::array<std::uint8_t, 100> small{};
    EXPECT_EQ(encodeHandDatagram(0, frameFor(0, noForearm), false, small), 0u);
    BodyOutputFrame absent = testfix::datagramBody();
    absent.present = false;
    EXPECT_EQ(encodeBodyDatagram(absent, buf), 0u);
}

TEST(UdpDatagrams, sensorFrameWithAllSensorsInvalidStillSendsIdentityQuats)
{
    HandFrameSnapshot s;   // nothing valid, zero quaternions
    std::array<std::uint8_t, kMaxDatagramBytes> buf{};
    // A non-zero fill exposes bytes the encoder skips; zeros expected below must really have been
    // written.
    buf.fill(0xEE);
    ASSERT_EQ(encodeHandDatagram(0, makeOutputFrame(s), false, buf), 240u);
    for (int i = 0; i < 6; ++i) {
        float w;
        // Sensor records are 32 bytes apart, with the quaternion's w at 36 and two validity bytes
        // at 52 and 53 in the first. For i = 5 that gives 196, 212 and 213, just before the
        // trailer at 216.
        std::memcpy(&w, &buf[36 + 32 * i], 4);
        EXPECT_EQ(w, 1.f);
        EXPECT_EQ(buf[52 + 32 * i], 0);
        EXPECT_EQ(buf[53 + 32 * i], 0);
    }
    for (int i = 216; i < 240; ++i)
        EXPECT_EQ(buf[i], 0) << "transmitter trailer must be zero when its IMU is invalid";
}

TEST(UdpDatagrams, bodyCrcIsTheLinkCrcOverTheFirst1856Bytes)
{
    BodyOutputFrame zero;
    zero.present = true;
    std::array<std::uint8_t, kMaxDatagramBytes> buf{};
    ASSERT_EQ(encodeBodyDatagram(zero, buf), 1860u);
    // The checksum fills the last four bytes, 1856 to 1859, and does not cover itself.
    EXPECT_EQ(wire::readU32(buf.data() + 1856), wire::frameCrc32(buf.data(), 1856, 1));
    // All-zero rotations stay zero here, unlike hand sensors, whose zero quaternions become
    // identity.
    for (int i = 14; i < 1856; ++i)
        ASSERT_EQ(buf[i], 0) << "byte " << i;
}

TEST(UdpDatagrams, modeTextsAndOutOfRangeFallback)
{
    EXPECT_EQ(udpModeName(0), "VKRT");
    EXPECT_EQ(udpModeName(1), "VLOR-wrist");
    EXPECT_EQ(udpModeName(2), "MOCAP-N4");
    EXPECT_EQ(udpModeName(3), "VLOR-forearm");
    EXPECT_EQ(udpModeName(4), "VKRT-v3");
    // 5 is the first value past the known modes and falls back to the name of mode 0.
    EXPECT_EQ(udpModeName(5), "VKRT");
    EXPECT_EQ(udpStreamModeFromInt(77), UdpStreamMode::VkrtV2);
}
