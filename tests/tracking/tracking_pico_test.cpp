// Drives the headset receiver and the tracker pose service: datagrams by byte
// table, the sender rule and the service's timer, throttle and connect wait
// over real loopback UDP sockets, with an injected steady clock.
#include "PicoDatagram.h"
#include "PicoDatagramWriter.h"
#include "PicoSimProcess.h"
#include "PicoSimMotion.h"
#include "PicoUdpTrackerSource.h"
#include "QuatMath.h"
#include "TrackerPoseService.h"
#include "WireBytes.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace orv;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t crcOf(const Bytes& b, std::size_t n)
{
    std::uint32_t r = 1;
    for (std::size_t i = 0; i < n; ++i) {
        r ^= b[i];
        for (int k = 0; k < 8; ++k)
            r = (r & 1) ? (r >> 1) ^ 0xEDB88320u : r >> 1;
    }
    return r;
}

void putFloat(Bytes& b, std::size_t at, float v)
{
    std::memcpy(&b[at], &v, 4);
}

void sealCrc(Bytes& b)
{
    wire::writeU32(&b[b.size() - 4], crcOf(b, b.size() - 4));
}

// A datagram of the given size with zero records and a correct CRC.
Bytes datagram(std::size_t size)
{
    Bytes b(size, 0);
    b[0] = 0xAA;
    b[1] = 0x55;
    sealCrc(b);
    return b;
}

std::size_t recordAt(int k, int f) { return 10 + 76 * std::size_t(k) + 4 * std::size_t(f); }

QByteArray qbytes(const Bytes& b) { return QByteArray(reinterpret_cast<const char*>(b.data()), qsizetype(b.size())); }

struct FakeClock {
    qint64 now = 100000;
    auto fn() { return [this] { return now; }; }
};

bool waitFor(const std::function<bool()>& done, int ms)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    return done();
}

} // namespace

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
        sealCrc(b);
        if (c.breakCrc)
            b[b.size() - 1] ^= 0x01;
        pico::Packet p;
        EXPECT_EQ(pico::parseDatagram(b, p), c.accepted) << c.name;
    }
}

TEST(PicoDatagram, knownFixtures_matchCrcAndSimulatorEncoder)
{
    // Zero records; header command 0x0301, length, sequence 0 and 7.
    Bytes shortForm = datagram(2294);
    shortForm[2] = 0x01;
    shortForm[3] = 0x03;
    shortForm[4] = 0xEC;
    shortForm[5] = 0x08;
    sealCrc(shortForm);
    const std::uint8_t expectShort[4] = {0x3A, 0xA6, 0x70, 0x72};
    EXPECT_EQ(0, std::memcmp(&shortForm[2290], expectShort, 4));

    float zero[32][picosim::kRecordFloats] = {};
    const Bytes encodedShort = picosim::encodeDatagram(0, zero, 30);
    EXPECT_EQ(encodedShort, shortForm);
    const Bytes encodedLong = picosim::encodeDatagram(7, zero, 32);
    ASSERT_EQ(encodedLong.size(), 2446u);
    const std::uint8_t expectLong[4] = {0xAF, 0x51, 0x7B, 0xCF};
    EXPECT_EQ(0, std::memcmp(&encodedLong[2442], expectLong, 4));

    pico::Packet p;
    EXPECT_TRUE(pico::parseDatagram(encodedLong, p));
    EXPECT_FALSE(pico::parseDatagram(picosim::encodeDatagram(1, zero, 30, true), p));
    EXPECT_FALSE(pico::parseDatagram(picosim::encodeDatagram(1, zero, 30, false, true), p));
}

TEST(PicoDatagram, controllerFloats_setButtonBitsAndAxes)
{
    Bytes b = datagram(2446);
    putFloat(b, recordAt(30, 7), 0.5f);    // bit 1
    putFloat(b, recordAt(30, 8), 0.49f);   // below the threshold
    putFloat(b, recordAt(30, 11), 0.5f);   // bit 5
    putFloat(b, recordAt(30, 13), -0.25f);
    putFloat(b, recordAt(30, 14), 0.75f);
    putFloat(b, recordAt(31, 9), 1.0f);    // bit 3
    putFloat(b, recordAt(31, 10), 2.0f);   // bit 4
    putFloat(b, recordAt(31, 12), 1.0f);   // not a button
    sealCrc(b);
    pico::Packet p;
    ASSERT_TRUE(pico::parseDatagram(b, p));
    EXPECT_EQ(p.controllers[0].buttons, 34);
    EXPECT_FLOAT_EQ(p.controllers[0].axis1, -0.25f);
    EXPECT_FLOAT_EQ(p.controllers[0].axis2, 0.75f);
    EXPECT_EQ(p.controllers[1].buttons, 8 + 16);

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
        if (std::abs(c.pitch) < 89) {
            EXPECT_NEAR(r, c.roll, 1e-4);
            EXPECT_NEAR(y, c.yaw, 1e-4);
        }
    }
}

TEST(PicoReceiver, acceptedDatagram_fillsCacheEntriesAndCount)
{
    PicoUdpTrackerSource src;
    Bytes b = datagram(2294);
    putFloat(b, recordAt(20, 0), 0.1f);
    putFloat(b, recordAt(20, 1), 1.2f);
    putFloat(b, recordAt(20, 5), 0.7071068f);   // z
    putFloat(b, recordAt(20, 6), 0.7071068f);   // w
    putFloat(b, recordAt(3, 9), 4.5f);
    sealCrc(b);
    ASSERT_TRUE(src.parseDatagram(qbytes(b), QHostAddress::LocalHost, 5000));
    EXPECT_TRUE(src.hasData());
    EXPECT_EQ(src.packetCount(), 1);
    EXPECT_FLOAT_EQ(src.joints()[3][9], 4.5f);
    const QList<TrackerDeviceState> e = src.entries();
    ASSERT_EQ(e.size(), 2);
    EXPECT_EQ(e[0].serial, QStringLiteral("20"));
    EXPECT_EQ(e[0].status, QStringLiteral("跟踪中"));
    EXPECT_NEAR(e[0].xMm, 100.0, 1e-3);
    EXPECT_NEAR(e[0].yMm, 1200.0, 1e-3);
    EXPECT_NEAR(e[0].yawDeg, 90.0, 1e-3);
    EXPECT_EQ(e[1].serial, QStringLiteral("21"));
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

    clock.now += PicoUdpTrackerSource::kStaleMs + 1;    // headset stale: the next sender takes over
    EXPECT_TRUE(src.parseDatagram(good, host, 4002));
    lines = src.takeLogLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines[0].contains(QStringLiteral(":4002")));
    EXPECT_FALSE(src.parseDatagram(good, host, 4001));
}

TEST(PicoReceiver, portHeldByAnotherSocket_failsWithBindText)
{
    QUdpSocket holder;
    ASSERT_TRUE(holder.bind(QHostAddress::AnyIPv4, 0));
    const quint16 port = holder.localPort();
    PicoUdpTrackerSource src;
    QString error;
    EXPECT_FALSE(src.start(port, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("UDP bind 失败(%1): ").arg(port))) << error.toStdString();
    EXPECT_FALSE(src.isListening());
    EXPECT_FALSE(src.hasData());
}

TEST(TrackerService, pollIntervalsAndUpdatedThrottle_followSourceAndSteadyClock)
{
    FakeClock clock;
    TrackerPoseService svc;
    svc.setClock(clock.fn());
    QSignalSpy polled(&svc, &TrackerPoseService::polled);
    QSignalSpy updated(&svc, &TrackerPoseService::updated);
    QSignalSpy logs(&svc, &TrackerPoseService::logMessage);
    qputenv("HOME", QByteArray("/nonexistent-orvelle-home"));
    svc.startPolling();   // SteamVR missing: one attempt, one log line
    EXPECT_EQ(svc.pollIntervalMs(), 2000);
    EXPECT_EQ(polled.count(), 1);
    ASSERT_EQ(logs.count(), 1);
    EXPECT_TRUE(logs[0][0].toString().contains(QStringLiteral("libopenvr_api.so"))) << logs[0][0].toString().toStdString();
    clock.now += 1000;
    svc.poll();   // retry not yet due: silent
    EXPECT_EQ(polled.count(), 1);
    clock.now += 1001;
    svc.poll();   // due: tries again, logs nothing new
    EXPECT_EQ(polled.count(), 2);
    EXPECT_EQ(logs.count(), 1);

    svc.setSource(TrackerSource::Pico);
    polled.clear();
    updated.clear();
    svc.poll();
    EXPECT_EQ(svc.pollIntervalMs(), 2000);   // no receiver
    EXPECT_EQ(updated.count(), 1);
    clock.now += 30;
    svc.poll();
    EXPECT_EQ(updated.count(), 1);   // within 50 ms
    clock.now += 20;
    svc.poll();
    EXPECT_EQ(updated.count(), 2);
    EXPECT_EQ(polled.count(), 3);
}

TEST(TrackerService, startPico_refusedUnderSteamVrSource)
{
    TrackerPoseService svc;
    QSignalSpy updated(&svc, &TrackerPoseService::updated);
    QString error;
    EXPECT_FALSE(svc.startPico(16000, &error));
    EXPECT_EQ(error, QStringLiteral("当前不是 PICO Tracker 源"));
    EXPECT_EQ(updated.count(), 0);
}

TEST(TrackerService, startPico_withSenderSucceedsWithoutTimesOutBusyPortFails)
{
    TrackerPoseService svc;
    svc.setSource(TrackerSource::Pico);
    svc.startPolling();
    EXPECT_EQ(svc.pollIntervalMs(), 2000);   // Pico source, no receiver
    QUdpSocket probe;
    ASSERT_TRUE(probe.bind(QHostAddress::AnyIPv4, 0));
    const quint16 port = probe.localPort();

    // Busy port.
    QString error;
    QSignalSpy updated(&svc, &TrackerPoseService::updated);
    EXPECT_FALSE(svc.startPico(port, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("UDP bind 失败"))) << error.toStdString();
    EXPECT_EQ(updated.count(), 1);
    EXPECT_FALSE(svc.isPicoListening());
    probe.close();

    // A sender streaming at 90 Hz.
    QUdpSocket sender;
    float records[32][picosim::kRecordFloats];
    picosim::poseAt(0.5, records);
    const Bytes bytes = picosim::encodeDatagram(1, records, 32);
    QTimer stream;
    QObject::connect(&stream, &QTimer::timeout, [&] {
        sender.writeDatagram(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()), QHostAddress::LocalHost,
                             port);
    });
    stream.start(11);
    QElapsedTimer t;
    t.start();
    QStringList lines;
    QObject::connect(&svc, &TrackerPoseService::logMessage, [&](const QString& l) { lines << l; });
    // While the first start waits, a second start and a source switch are refused.
    bool checkedDuringWait = false;
    QTimer::singleShot(0, [&] {
        QString again;
        EXPECT_TRUE(svc.isPicoConnecting());
        EXPECT_FALSE(svc.startPico(port, &again));
        EXPECT_FALSE(again.isEmpty());
        svc.setSource(TrackerSource::Vive);
        EXPECT_EQ(svc.source(), TrackerSource::Pico);
        checkedDuringWait = true;
    });
    EXPECT_TRUE(svc.startPico(port, &error)) << error.toStdString();
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_TRUE(checkedDuringWait);
    EXPECT_FALSE(svc.isPicoConnecting());
    EXPECT_TRUE(svc.hasPicoData());
    svc.poll();
    EXPECT_EQ(svc.pollIntervalMs(), 11);   // data flows
    EXPECT_TRUE(lines.contains(QStringLiteral("[pico] 已收到数据: 端口 %1").arg(port)));
    float joints[30][10];
    ASSERT_TRUE(svc.readPicoJoints(joints));
    EXPECT_FLOAT_EQ(joints[20][0], records[20][0]);
    PicoControllerState ctl[2];
    svc.readPicoControllers(ctl);
    EXPECT_NE(ctl[0].buttons, 0);

    // The stream stops: said once.
    stream.stop();
    ASSERT_TRUE(waitFor([&] { return !svc.isPicoDataFresh(1000); }, 3000));
    svc.poll();
    svc.poll();
    EXPECT_EQ(lines.filter(QStringLiteral("[pico] 无数据")).size(), 1);
    svc.stopPico();
    EXPECT_FALSE(svc.isPicoListening());
    EXPECT_EQ(svc.picoPacketCount(), 0);
    svc.poll();
    EXPECT_EQ(svc.pollIntervalMs(), 2000);

    // Nobody sends: fails after the wait, receiver stopped.
    t.restart();
    EXPECT_FALSE(svc.startPico(port, &error));
    EXPECT_GE(t.elapsed(), 2500);   // it waited (about 3 s), it did not fail at once
    EXPECT_EQ(error, QStringLiteral("3s 内未收到合法 Pico 数据包"));
    EXPECT_FALSE(svc.isPicoListening());
}

TEST(TrackerService, simulatorOptions_badFormsAreNeverTakenShortFormHasNoControllers)
{
    struct Case {
        const char* option;
        bool connects;
    };
    const Case cases[] = {{"--bad-crc", false}, {"--wrong-size", false}, {"--records=30", true}};
    for (const Case& c : cases) {
        quint16 port = 0;
        {
            QUdpSocket probe;
            ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
            port = probe.localPort();
        }
        QStringList args = {QStringLiteral("--port"), QString::number(port)};
        if (QString::fromLatin1(c.option) == QStringLiteral("--records=30"))
            args << QStringLiteral("--records") << QStringLiteral("30");
        else
            args << QString::fromLatin1(c.option);
        trackingtest::PicoSimProcess sim;
        ASSERT_TRUE(sim.start(args));
        TrackerPoseService svc;
        svc.setSource(TrackerSource::Pico);
        QString error;
        EXPECT_EQ(svc.startPico(port, &error), c.connects) << c.option << " " << error.toStdString();
        if (c.connects) {
            PicoControllerState ctl[2];
            svc.readPicoControllers(ctl);
            EXPECT_EQ(ctl[0].buttons, 0);
            EXPECT_EQ(ctl[1].axis1, 0.f);
        } else {
            EXPECT_EQ(error, QStringLiteral("3s 内未收到合法 Pico 数据包"));
        }
        EXPECT_TRUE(sim.running()) << c.option;
    }
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
