// Drives the headset receiver: datagrams by byte table, the sender rule and
// the bounded drain under a flood over real loopback UDP sockets, with an
// injected steady clock.
#include "PicoDatagram.h"
#include "PicoDatagramWriter.h"
#include "PicoSimMotion.h"
#include "PicoTestBytes.h"
#include "PicoUdpTrackerSource.h"
#include "QuatMath.h"

#include <QCoreApplication>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using namespace orv;
using namespace orv::trackingtest;

// The buffer is zero apart from the two sync bytes and the checksum, yet both right sizes pass.
// The parser therefore does not insist on a command or length value in the header. Sizes one byte
// off are refused even though their checksum is sound.
TEST(PicoDatagram, sizesSyncAndCrc_onlyExactFormsAccepted)
{
    struct Case {
        const char* name;
        std::size_t size;
        std::uint8_t sync1;
        bool breakCrc;
        bool accepted;
    };
    const Case cases[] = {
        {"2293", 2293, 0x55, false, false}, {"2294", 2294, 0x55, false, true},  {"2295", 2295, 0x55, false, false},
        {"2445", 2445, 0x55, false, false}, {"2446", 2446, 0x55, false, true},  {"sync 0x54", 2294, 0x54, false, false},
        {"bad CRC", 2294, 0x55, true, false}, {"bad CRC long", 2446, 0x55, true, false},
    };
    for (const Case& c : cases) {
        Bytes b(c.size, 0);
        b[0] = 0xAA;
        b[1] = c.sync1;
        // Sealing waits until both sync bytes are set, so the 0x54 row carries a checksum made
        // from its final bytes and fails for its sync byte alone.
        sealCrc(b);
        // The checksum fills the last four bytes, so this flips one bit of the checksum itself and
        // leaves the records as they were.
        if (c.breakCrc)
            b[b.size() - 1] ^= 0x01;
        pico::Packet p;
        EXPECT_EQ(pico::parseDatagram(b, p), c.accepted) << c.name;
    }
}

// The fixed checksum bytes tie the test helper and the simulator's encoder to known results.
// Comparing the two with each other alone would miss a mistake they share.
TEST(PicoDatagram, knownFixtures_matchCrcAndSimulatorEncoder)
{
    // Zero records; header command 0x0301, length, sequence 0 and 7.
    Bytes shortForm = datagram(2294);
    // Both header fields are little-endian: 01 03 reads as 0x0301, and EC 08 as 0x08EC = 2284, ten
    // less than the 2294 bytes of the whole datagram.
    shortForm[2] = 0x01;
    shortForm[3] = 0x03;
    shortForm[4] = 0xEC;
    shortForm[5] = 0x08;
    sealCrc(shortForm);
    const std::uint8_t expectShort[4] = {0x3A, 0xA6, 0x70, 0x72};
    // 2290 is 2294 - 4, where the checksum starts; the long form below has it at 2446 - 4 = 2442.
    EXPECT_EQ(0, std::memcmp(&shortForm[2290], expectShort, 4));

    float zero[32][picosim::kRecordFloats] = {};
    const Bytes encodedShort = picosim::encodeDatagram(0, zero, 30);
    EXPECT_EQ(encodedShort, shortForm);
    // Two more records add 2446 - 2294 = 152 bytes, so a record takes 76.
    const Bytes encodedLong = picosim::encodeDatagram(7, zero, 32);
    ASSERT_EQ(encodedLong.size(), 2446u);
    const std::uint8_t expectLong[4] = {0xAF, 0x51, 0x7B, 0xCF};
    EXPECT_EQ(0, std::memcmp(&encodedLong[2442], expectLong, 4));

    pico::Packet p;
    EXPECT_TRUE(pico::parseDatagram(encodedLong, p));
    // Each of the two trailing flags makes the encoder spoil the datagram in its own way, and the
    // parser must refuse both.
    EXPECT_FALSE(pico::parseDatagram(picosim::encodeDatagram(1, zero, 30, true), p));
    EXPECT_FALSE(pico::parseDatagram(picosim::encodeDatagram(1, zero, 30, false, true), p));
}

// Floats 7 to 11 of a controller record act as buttons, with bit number = float index - 6.
// Reaching 0.5 counts as pressed, and floats 13 and 14 pass through as signed axes.
TEST(PicoDatagram, controllerFloats_setButtonBitsAndAxes)
{
    Bytes b = datagram(2446);
    putFloat(b, recordAt(30, 7), 0.5f);    // bit 1
    putFloat(b, recordAt(30, 8), 0.49f);   // below the threshold
    putFloat(b, recordAt(30, 11), 0.5f);   // bit 5
    putFloat(b, recordAt(30, 13), -0.25f);
    putFloat(b, recordAt(30, 14), 0.75f);
    putFloat(b, recordAt(31, 9), 1.0f);    // bit 3
    // A value above 1 still sets just its one bit.
    putFloat(b, recordAt(31, 10), 2.0f);   // bit 4
    putFloat(b, recordAt(31, 12), 1.0f);   // not a button
    sealCrc(b);
    pico::Packet p;
    ASSERT_TRUE(pico::parseDatagram(b, p));
    // Bits 1 and 5 give 2 + 32 = 34; float 8 at 0.49 adds nothing.
    EXPECT_EQ(p.controllers[0].buttons, 34);
    EXPECT_FLOAT_EQ(p.controllers[0].axis1, -0.25f);
    EXPECT_FLOAT_EQ(p.controllers[0].axis2, 0.75f);
    EXPECT_EQ(p.controllers[1].buttons, 8 + 16);

    // The short form ends at record 29 and so carries no controllers. Parsing into the same packet
    // shows that the 34 and 24 of the previous datagram are cleared, not kept as buttons still
    // held.
    Bytes s = datagram(2294);
    ASSERT_TRUE(pico::parseDatagram(s, p));
    EXPECT_EQ(p.controllers[0].buttons, 0);
    EXPECT_EQ(p.controllers[1].buttons, 0);
}

TEST(PicoDatagram, angles_followZyxFormulas)
{
    struct Case {
        double w, x, y, z;
        double roll, pitch, yaw;
    };
    // Cosine and sine of 45 degrees: a quaternion holds half the angle, so this pair describes a
    // turn of 90.
    const double h = 0.70710678118654752;
    const Case cases[] = {
        {1, 0, 0, 0, 0, 0, 0},
        {h, 0, 0, h, 0, 0, 90},      // 90 degrees about z
        {h, h, 0, 0, 90, 0, 0},      // about x
        {h, 0, h, 0, 0, 90, 0},      // about y: |s| reaches 1
        {h, 0, -h * 1.0001, 0, 0, -90, 0},   // past 1: clamped sign
    };
    for (const Case& c : cases) {
        double r, p, y;
        orv::math::quatToEulerDeg(c.w, c.x, c.y, c.z, r, p, y);
        EXPECT_NEAR(p, c.pitch, 1e-4);
        // At a pitch of 90 degrees roll and yaw turn about the same axis and can be traded for
        // each other, so their separate values are not compared there.
        if (std::abs(c.pitch) < 89) {
            EXPECT_NEAR(r, c.roll, 1e-4);
            EXPECT_NEAR(y, c.yaw, 1e-4);
        }
    }
}

TEST(PicoReceiver, acceptedDatagram_fillsCacheEntriesAndCount)
{
    // The receiver is never started: parseDatagram is fed directly, so no socket or port is
    // involved.
    PicoUdpTrackerSource src;
    Bytes b = datagram(2294);
    putFloat(b, recordAt(20, 0), 0.1f);
    putFloat(b, recordAt(20, 1), 1.2f);
    putFloat(b, recordAt(20, 5), 0.7071068f);   // z
    putFloat(b, recordAt(20, 6), 0.7071068f);   // w
    putFloat(b, recordAt(3, 9), 4.5f);
    sealCrc(b);
    // Positions arrive in metres and are shown in millimetres: 0.1 becomes 100 and 1.2 becomes
    // 1200. Equal z and w parts are a 90 degree turn about z, hence the yaw below.
    ASSERT_TRUE(src.parseDatagram(qbytes(b), QHostAddress::LocalHost, 5000));
    EXPECT_TRUE(src.hasData());
    EXPECT_EQ(src.packetCount(), 1);
    EXPECT_FLOAT_EQ(src.joints()[3][9], 4.5f);
    const QList<TrackerDeviceState> e = src.entries();
    // Records 20 and 21 each give an entry, although the test filled in just the first.
    ASSERT_EQ(e.size(), 2);
    EXPECT_EQ(e[0].serial, QStringLiteral("20"));
    EXPECT_EQ(e[0].status, QStringLiteral("跟踪中"));
    EXPECT_NEAR(e[0].xMm, 100.0, 1e-3);
    EXPECT_NEAR(e[0].yMm, 1200.0, 1e-3);
    EXPECT_NEAR(e[0].yawDeg, 90.0, 1e-3);
    EXPECT_EQ(e[1].serial, QStringLiteral("21"));
    // A refused datagram must leave the count alone.
    EXPECT_FALSE(src.parseDatagram(qbytes(datagram(2295)), QHostAddress::LocalHost, 5000));
    EXPECT_EQ(src.packetCount(), 1);
}

TEST(PicoReceiver, secondSender_ignoredAndLoggedOnceUntilHeadsetGoesStale)
{
    FakeClock clock;
    PicoUdpTrackerSource src;
    src.setClock(clock.fn());
    const QByteArray good = qbytes(datagram(2294));
    const QHostAddress host(QStringLiteral("127.0.0.1"));
    ASSERT_TRUE(src.parseDatagram(good, host, 4001));
    QStringList lines = src.takeLogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral("127.0.0.1:4001"))) << lines[0].toStdString();

    clock.now += 10;
    EXPECT_FALSE(src.parseDatagram(good, host, 4002));
    EXPECT_FALSE(src.parseDatagram(good, host, 4002));
    EXPECT_EQ(src.takeLogLines().size(), 1);   // once
    EXPECT_EQ(src.packetCount(), 1);
    clock.now += 500;
    EXPECT_TRUE(src.parseDatagram(good, host, 4001));   // the headset goes on

    // The silence runs from the datagram accepted just above. One millisecond past the bound keeps
    // the test clear of how the exact limit is treated.
    clock.now += PicoUdpTrackerSource::kStaleMs + 1;    // headset stale: the next sender takes over
    EXPECT_TRUE(src.parseDatagram(good, host, 4002));
    lines = src.takeLogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral(":4002")));
    // The roles are now swapped: the former headset is the stranger and has no right to return.
    EXPECT_FALSE(src.parseDatagram(good, host, 4001));
}

TEST(PicoReceiver, portHeldByAnotherSocket_failsWithBindText)
{
    QUdpSocket holder;
    // Port 0 lets the system pick a free one. The holder stays bound until the test ends, so
    // start() meets a port that is really taken.
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0));
    const quint16 port = holder.localPort();
    PicoUdpTrackerSource src;
    QString error;
    EXPECT_FALSE(src.start(port, &error));
    // Only the prefix is compared, as the rest is the reason for the failed bind and may differ
    // between systems.
    EXPECT_TRUE(error.startsWith(QStringLiteral("UDP bind 失败(%1): ").arg(port))) << error.toStdString();
    EXPECT_FALSE(src.isListening());
    EXPECT_FALSE(src.hasData());
}

TEST(PicoReceiver, floodOnThePort_boundedPerPollRestDroppedAndCountedOncePerSecond)
{
    FakeClock clock;
    PicoUdpTrackerSource src;
    src.setClock(clock.fn());
    const quint16 port = freePort();
    ASSERT_TRUE(src.start(port));
    QUdpSocket sender;
    constexpr int kOver = 9;
    ASSERT_TRUE(sendJunk(sender, port, PicoUdpTrackerSource::kMaxTakenPerPoll + kOver));
    src.poll();
    // One poll handles kMaxTakenPerPoll datagrams and then empties the queue without parsing, so
    // exactly the 9 extra ones count as dropped.
    EXPECT_EQ(src.droppedCount(), kOver);
    QStringList lines = src.takeLogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(lines[0], QStringLiteral("[pico] 数据包过多，已丢弃 %1 个").arg(kOver));

    // Nothing was left queued: a headset datagram after the flood is taken at once.
    const Bytes good = datagram(2294);
    sender.writeDatagram(reinterpret_cast<const char*>(good.data()), qint64(good.size()), QHostAddress::LocalHost, port);
    ASSERT_TRUE(sendJunk(sender, port, 0));
    src.poll();
    EXPECT_TRUE(src.hasData());
    EXPECT_EQ(src.packetCount(), 1);

    // Within the second: counted, not said; once it has passed: said with the count.
    ASSERT_TRUE(sendJunk(sender, port, PicoUdpTrackerSource::kMaxTakenPerPoll + 5));
    src.poll();
    // droppedCount() is a running total, 9 + 5 = 14, while the log line further down names just
    // the 5 not yet reported.
    EXPECT_EQ(src.droppedCount(), kOver + 5);
    // Filtered because the headset datagram accepted above also logs a line about its sender.
    EXPECT_TRUE(src.takeLogLines().filter(QStringLiteral("已丢弃")).isEmpty());
    // A step of exactly the spacing is enough, and the poll reports the old count even with
    // nothing new in the queue.
    clock.now += PicoUdpTrackerSource::kDropLogSpacingMs;
    src.poll();
    EXPECT_EQ(src.takeLogLines(), QStringList{QStringLiteral("[pico] 数据包过多，已丢弃 5 个")});

    // A count not yet said when the receiver stops is said then, not lost.
    ASSERT_TRUE(sendJunk(sender, port, PicoUdpTrackerSource::kMaxTakenPerPoll + 2));
    src.poll();
    // The clock has not moved since the last report, so the spacing holds this one back.
    EXPECT_TRUE(src.takeLogLines().isEmpty());
    src.stop();
    EXPECT_EQ(src.takeLogLines(), QStringList{QStringLiteral("[pico] 数据包过多，已丢弃 2 个")});
}

TEST(PicoReceiver, slowDatagrams_pollEndsAtItsTimeBudgetAndDropsTheRest)
{
    // Each reading of this clock takes a millisecond: the budget runs out long
    // before the count does.
    qint64 now = 100000;
    PicoUdpTrackerSource src;
    // The lambda holds a reference, so the counter is declared before the receiver and outlives
    // it.
    src.setClock([&now] { return now++; });
    const quint16 port = freePort();
    ASSERT_TRUE(src.start(port));
    QUdpSocket sender;
    constexpr int kSent = 20;
    // Keeps the sent number below the count bound, so that time alone can end the poll.
    static_assert(kSent < PicoUdpTrackerSource::kMaxTakenPerPoll);
    ASSERT_TRUE(sendJunk(sender, port, kSent));
    src.poll();
    // Each datagram read costs at least one clock reading, that is one millisecond, so no more
    // than kPollBudgetMs of the 20 can be read and the rest must be dropped.
    EXPECT_GE(src.droppedCount(), kSent - PicoUdpTrackerSource::kPollBudgetMs);
    EXPECT_LT(src.droppedCount(), kSent);   // it did read some
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

