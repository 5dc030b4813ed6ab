// Drives the tracker pose service with the headset source: its timer,
// throttle and connect wait over real loopback UDP sockets and the headset
// simulator, with an injected steady clock.
#include "PicoDatagramWriter.h"
#include "PicoSimMotion.h"
#include "PicoSimProcess.h"
#include "PicoTestBytes.h"
#include "TrackerPoseService.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QUdpSocket>

#include <gtest/gtest.h>

using namespace orv;
using namespace orv::trackingtest;

// Checks when the pose service polls and reports, how it waits for headset data, and how a wait
// succeeds, times out or is cancelled. The first test moves an injected clock by hand, while the
// connecting tests run in real time. startPico() blocks its caller but keeps the event loop
// running, so timers started beforehand can send data, call the service again or stop it during
// the wait. Signal spies and collected log lines show what the service reported and how often.
TEST(TrackerService, pollIntervalsAndUpdatedThrottle_followSourceAndSteadyClock)
{
    // Declared before the service, so it outlives the service that reads it.
    FakeClock clock;
    TrackerPoseService svc;
    svc.setClock(clock.fn());
    QSignalSpy polled(&svc, &TrackerPoseService::polled);
    QSignalSpy updated(&svc, &TrackerPoseService::updated);
    QSignalSpy logs(&svc, &TrackerPoseService::logMessage);
    // Neither Steam root exists below this folder, so the SteamVR attempt fails.
    qputenv("HOME", QByteArray("/nonexistent-orvelle-home"));
    svc.startPolling();   // SteamVR missing: one attempt, one log line
    EXPECT_EQ(svc.pollIntervalMs(), 2000);
    EXPECT_EQ(polled.count(), 1);
    ASSERT_EQ(logs.count(), 1);
    EXPECT_TRUE(logs[0][0].toString().contains(QStringLiteral("libopenvr_api.so"))) << logs[0][0].toString().toStdString();
    clock.now += 1000;
    svc.poll();   // retry not yet due: silent
    EXPECT_EQ(polled.count(), 1);
    // Now 2001 ms after the first attempt, past the 2000 ms retry interval; the poll at 1000 ms
    // did not even emit polled.
    clock.now += 1001;
    svc.poll();   // due: tries again, logs nothing new
    EXPECT_EQ(polled.count(), 2);
    EXPECT_EQ(logs.count(), 1);

    svc.setSource(TrackerSource::Pico);
    // Cleared after the switch so that signals from setSource() do not enter the counts below.
    polled.clear();
    updated.clear();
    svc.poll();
    EXPECT_EQ(svc.pollIntervalMs(), 2000);   // no receiver
    EXPECT_EQ(updated.count(), 1);
    clock.now += 30;
    svc.poll();
    EXPECT_EQ(updated.count(), 1);   // within 50 ms
    // 30 + 20 = 50 ms since the last updated signal: the limit itself already lets the next one
    // through.
    clock.now += 20;
    svc.poll();
    EXPECT_EQ(updated.count(), 2);
    // polled is not throttled: three polls give three signals, but only two updates.
    EXPECT_EQ(polled.count(), 3);
}

TEST(TrackerService, startPico_refusedUnderSteamVrSource)
{
    // No source is set, so this also checks that SteamVR is the default.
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
    // Port 0 lets the system choose a free port. The probe stays bound for now, which makes the
    // same port busy for the service.
    QUdpSocket probe;
    ASSERT_TRUE(probe.bind(QHostAddress::AnyIPv4, 0));
    const quint16 port = probe.localPort();

    // Busy port.
    QString error;
    QSignalSpy updated(&svc, &TrackerPoseService::updated);
    EXPECT_FALSE(svc.startPico(port, &error));
    EXPECT_TRUE(error.startsWith(QStringLiteral("UDP bind 失败"))) << error.toStdString();
    // A failed bind still announces a change, unlike the refusal under the wrong source.
    EXPECT_EQ(updated.count(), 1);
    EXPECT_FALSE(svc.isPicoListening());
    // Frees the port for the connection attempts that follow.
    probe.close();

    // A sender streaming at 90 Hz.
    QUdpSocket sender;
    float records[32][picosim::kRecordFloats];
    picosim::poseAt(0.5, records);
    const Bytes bytes = picosim::encodeDatagram(1, records, 32);
    QTimer stream;
    // Fires only while an event loop runs, which here means inside the wait of startPico().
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
    // Queued now, but it runs once startPico() enters its event loop.
    QTimer::singleShot(0, [&] {
        QString again;
        EXPECT_TRUE(svc.isPicoConnecting());
        EXPECT_FALSE(svc.startPico(port, &again));
        EXPECT_FALSE(again.isEmpty());
        svc.setSource(TrackerSource::Vive);
        EXPECT_EQ(svc.source(), TrackerSource::Pico);
        // Without this flag the test would pass even if the lambda, and the checks in it, never
        // ran.
        checkedDuringWait = true;
    });
    EXPECT_TRUE(svc.startPico(port, &error)) << error.toStdString();
    // Well below the 3 s limit, so the wait ended on data and not on the timeout.
    EXPECT_LT(t.elapsed(), 2000);
    EXPECT_TRUE(checkedDuringWait);
    EXPECT_FALSE(svc.isPicoConnecting());
    EXPECT_TRUE(svc.hasPicoData());
    // The interval is checked after a poll, with data already received.
    svc.poll();
    EXPECT_EQ(svc.pollIntervalMs(), 11);   // data flows
    EXPECT_TRUE(lines.contains(QStringLiteral("[pico] 已收到数据: 端口 %1").arg(port)));
    float joints[30][10];
    ASSERT_TRUE(svc.readPicoJoints(joints));
    EXPECT_FLOAT_EQ(joints[20][0], records[20][0]);
    // A datagram of 32 records holds 30 joints, and the remaining two are the controllers.
    PicoControllerState ctl[2];
    svc.readPicoControllers(ctl);
    EXPECT_NE(ctl[0].buttons, 0);

    // The stream stops: said once.
    stream.stop();
    // Waits until the last packet is more than a second old, with 3 s as the upper limit.
    ASSERT_TRUE(waitFor([&] { return !svc.isPicoDataFresh(1000); }, 3000));
    svc.poll();
    // The second poll sees the same silence and must not log it again.
    svc.poll();
    EXPECT_EQ(lines.filter(QStringLiteral("[pico] 无数据")).size(), 1);
    svc.stopPico();
    EXPECT_FALSE(svc.isPicoListening());
    // Stopping also resets the packet count, so a later start does not begin with old packets.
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

TEST(TrackerService, stopDuringConnectWait_endsTheWaitAndClosesThePort)
{
    TrackerPoseService svc;
    svc.setSource(TrackerSource::Pico);
    const quint16 port = freePort();
    QStringList lines;
    QObject::connect(&svc, &TrackerPoseService::logMessage, [&](const QString& l) { lines << l; });
    // The headset starts sending just after the stop: a wait that went on would take it.
    QUdpSocket sender;
    const Bytes good = datagram(2294);
    // Prepared here but started only by the lambda below, after the stop.
    QTimer stream;
    QObject::connect(&stream, &QTimer::timeout, [&] {
        sender.writeDatagram(reinterpret_cast<const char*>(good.data()), qint64(good.size()), QHostAddress::LocalHost,
                             port);
    });
    bool stopped = false;
    // Stops the service from inside the running wait, so stopPico() has to work while startPico()
    // is still on the call stack.
    QTimer::singleShot(50, [&] {
        EXPECT_TRUE(svc.isPicoConnecting());
        svc.stopPico();
        stopped = true;
        stream.start(11);
    });
    QString error;
    EXPECT_FALSE(svc.startPico(port, &error));
    stream.stop();
    EXPECT_TRUE(stopped);
    // A cancelled wait has its own text, distinct from the 3 s timeout.
    EXPECT_EQ(error, QStringLiteral("PICO 连接已取消"));
    EXPECT_FALSE(svc.isPicoConnecting());
    EXPECT_FALSE(svc.isPicoListening());
    EXPECT_FALSE(svc.hasPicoData());
    EXPECT_TRUE(lines.contains(QStringLiteral("[pico] UDP 监听已停止")));
    QUdpSocket again;   // the port is closed, not just ignored
    // DontShareAddress asks for sole use of the port, so the bind would fail if the receiver still
    // held it.
    EXPECT_TRUE(again.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::DontShareAddress));
}

TEST(TrackerService, simulatorOptions_badFormsAreNeverTakenShortFormHasNoControllers)
{
    struct Case {
        const char* option;
        bool connects;
    };
    // The first two options must run into the timeout, so each costs about 3 s of real time.
    const Case cases[] = {{"--bad-crc", false}, {"--wrong-size", false}, {"--records=30", true}};
    for (const Case& c : cases) {
        quint16 port = 0;
        {
            // The inner scope closes the probe before the service has to bind the same port.
            QUdpSocket probe;
            ASSERT_TRUE(probe.bind(QHostAddress::LocalHost, 0));
            port = probe.localPort();
        }
        QStringList args = {QStringLiteral("--port"), QString::number(port)};
        // The table keeps the option as one string, but it is passed to the simulator as two
        // arguments.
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
            // With 30 records there is nothing left for the controllers, so their state reads as
            // zero.
            EXPECT_EQ(ctl[0].buttons, 0);
            EXPECT_EQ(ctl[1].axis1, 0.f);
        } else {
            EXPECT_EQ(error, QStringLiteral("3s 内未收到合法 Pico 数据包"));
        }
        // Shows that the sender was still alive, so a timeout means its datagrams were rejected
        // and not that they had stopped.
        EXPECT_TRUE(sim.running()) << c.option;
    }
}

int main(int argc, char** argv)
{
    // The timers and sockets in these tests need an application object for their event loop.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

