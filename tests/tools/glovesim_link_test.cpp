// The host's own link functions against the simulated glove: through
// QextSerialPort on the simulator's real pseudo-terminal, and in-process through
// SimulatedGloveDevice. Pause, version query, a TX header exchange, stream on.
#include "GloveLink.h"
#include "GloveSimTestUtil.h"
#include "QextSerialPort.h"
#include "SampleWire.h"
#include "SimGloveProcess.h"
#include "SimulatedGloveDevice.h"
#include "TempDir.h"
#include "TestApp.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <gtest/gtest.h>

using namespace orv::glovesim;
using namespace orv::glovesim::test;
using namespace orv::testsupport;

namespace {

void expectIdentity(const orv::VersionReply& v, bool right)
{
    // Serial and node UIDs are worked out again from the hand alone, so the reply is compared with
    // the simulator's own rule and not with copied numbers.
    const auto serial = defaultSerialFor(right);
    EXPECT_EQ(v.handType, right ? 1 : 0);
    for (int w = 0; w < 3; ++w)
        EXPECT_EQ(v.mainSerial[w], serial[w]);
    for (int c = 0; c < 6; ++c) {
        // Each UID depends on the node's index, so nodes reported in the wrong order fail here.
        const auto uid = nodeUidFor(serial, c);
        for (int w = 0; w < 3; ++w)
            EXPECT_EQ(v.nodeUid[c][w], uid[w]);
        EXPECT_NE(v.rxCalibrationMark[c], 0);
    }
    EXPECT_STREQ(v.mainBaseBoardVersion, "OVMB");
}

// Streams on as the hand worker does and counts the samples that arrive.
std::size_t streamSamples(QIODevice* port, std::size_t wanted, int timeoutMs, orv::wire::SampleStreamDecoder* dec)
{
    // The bare line end comes first to close any unfinished text on the glove's side; by itself it
    // makes no command.
    for (const char* text : {"\r\n", orv::kAtStreamStart, orv::kAtPcStreamOn})
        EXPECT_TRUE(orv::sendAsciiCommand(port, QByteArray(text)));
    std::vector<orv::wire::SamplePacket> packets;
    QElapsedTimer t;
    t.start();
    // Gives up after timeoutMs and returns what came. One read can hold several samples, so the
    // result may exceed wanted and callers compare with >=. The decoder is the caller's, who can
    // look at its error counts afterwards.
    while (packets.size() < wanted && t.elapsed() < timeoutMs) {
        if (port->bytesAvailable() <= 0) {
            QThread::msleep(5);
            continue;
        }
        const QByteArray b = port->readAll();
        dec->push(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(b.data()),
                                                static_cast<std::size_t>(b.size())),
                  packets);
    }
    return packets.size();
}

} // namespace

TEST(GloveSimLink, qextSerialPortOnThePty)
{
    coreApp();
    TempDir dir;
    const std::string link = dir.path() + "/glove-right";
    {
        SimGloveProcess sim;
        ASSERT_TRUE(sim.startOnLink("right", link));

        QextSerialPort port(QString::fromStdString(link), QextSerialPort::Polling);
        port.setBaudRate(921600);
        ASSERT_TRUE(port.open(QIODevice::ReadWrite)) << port.errorString().toStdString();
        ASSERT_TRUE(orv::pauseStream(&port));
        orv::VersionReply v{};
        ASSERT_TRUE(orv::queryVersion(&port, &v, 3000));
        expectIdentity(v, true);

        const QByteArray head = orv::requestCommandFrame(&port, 30200, {}, 30200, 3000);
        // 22 bytes is the header frame without its max field. The check also keeps the index below
        // inside the array when the request failed and returned less.
        ASSERT_GE(head.size(), 22);
        EXPECT_EQ(head[6] & 0x0F, 0);

        orv::wire::SampleStreamDecoder dec;
        EXPECT_GE(streamSamples(&port, 20, 3000, &dec), 20u);
        EXPECT_EQ(dec.crcErrors(), 0u);
        port.close();
        sim.signal(SIGTERM);
        // SIGTERM by default kills a process without an exit status, so a 0 here needs the
        // simulator to catch it and leave by itself.
        EXPECT_EQ(sim.waitExit(), 0);
    }
}

TEST(GloveSimLink, inProcessDevice)
{
    coreApp();
    GloveSimConfig c;
    c.rightHand = false;
    SimulatedGloveDevice dev(c);
    ASSERT_TRUE(dev.open(QIODevice::ReadWrite));
    ASSERT_TRUE(orv::pauseStream(&dev));
    orv::VersionReply v{};
    ASSERT_TRUE(orv::queryVersion(&dev, &v, 1500));
    expectIdentity(v, false);
    orv::wire::SampleStreamDecoder dec;
    EXPECT_GE(streamSamples(&dev, 10, 2000, &dec), 10u);
    // Decoding starts after the pause and the version query, so a leftover piece of either would
    // be counted here.
    EXPECT_EQ(dec.skippedBytes(), 0u);
}

TEST(GloveSimLink, noReplyFault_failsTheQueryInTime)
{
    coreApp();
    GloveSimConfig c;
    c.faults.noReplyVersion = true;
    c.streamAtPowerOn = false;
    SimulatedGloveDevice dev(c);
    ASSERT_TRUE(dev.open(QIODevice::ReadWrite));
    orv::VersionReply v{};
    EXPECT_FALSE(orv::queryVersion(&dev, &v, 200));
    // v starts zeroed, and a failed query must not leave a right hand's 1 in it.
    EXPECT_EQ(v.handType, 0);
}
