// Drives the simulated glove through its QIODevice adapter, the way the host's
// link functions use a port: write requests, poll bytesAvailable, read. Most
// cases run on an injected clock; one uses the real steady clock.
#include "GloveSimTestUtil.h"
#include "SimFrame.h"
#include "SimulatedGloveDevice.h"
#include "TestApp.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace orv::glovesim;
using namespace orv::glovesim::test;

namespace {

// Checks that the simulated glove behaves as a sequential QIODevice while it streams, while it is
// paused and after it hangs up. Two cases pass a clock lambda over a local variable, so setting
// that variable moves device time and makes byte counts exact. The streaming case runs on real
// time and needs the event loop to turn. Each case takes the shared core application first, since
// the device's signals depend on that loop.
constexpr std::int64_t kMs = 1'000'000;

std::vector<std::uint8_t> readAllBytes(QIODevice& dev)
{
    const QByteArray b = dev.readAll();
    return {b.begin(), b.end()};
}

qint64 writeBytes(QIODevice& dev, const std::vector<std::uint8_t>& bytes)
{
    return dev.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
}

} // namespace

TEST(SimulatedGloveDevice, pauseThenVersionQuery_onAnInjectedClock)
{
    orv::testsupport::coreApp();
    std::int64_t now = 0;
    SimulatedGloveDevice dev(GloveSimConfig{}, nullptr, [&] { return now; });
    ASSERT_TRUE(dev.open(QIODevice::ReadWrite));
    EXPECT_TRUE(dev.isSequential());

    now = 100 * kMs;
    // At 120 Hz, 100 ms holds 12 intervals, and the sample at time zero makes 13.
    EXPECT_EQ(dev.bytesAvailable(), 13 * static_cast<qint64>(orv::wire::kSamplePacketSize));
    EXPECT_EQ(writeBytes(dev, bytesOf("AT+STREAM_MODE=10001\r\n")), 22);
    // Drops samples queued before the stop, so the zero at 600 ms proves that no new ones came.
    readAllBytes(dev);
    now = 600 * kMs;
    EXPECT_EQ(dev.bytesAvailable(), 0);

    EXPECT_EQ(writeBytes(dev, versionRequestBytes()), 34);
    // 256 payload bytes plus 10 of framing: sync, command and length take 6, the CRC 4.
    EXPECT_EQ(dev.bytesAvailable(), 266);
    // A reader taking a few bytes at a time still gets the frame whole.
    std::vector<std::uint8_t> got;
    char buf[7];
    // 266 bytes make 38 full reads of 7; the next read returns no data and ends the loop.
    for (qint64 n; (n = dev.read(buf, sizeof buf)) > 0;)
        got.insert(got.end(), buf, buf + n);
    const auto f = firstGoodFrame(got, kCmdVersionReply);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->payload[232], 1);
    EXPECT_FALSE(dev.waitForReadyRead(50));   // paused: nothing comes
}

TEST(SimulatedGloveDevice, streamingEmitsReadyReadFromItsTimer)
{
    orv::testsupport::coreApp();
    SimulatedGloveDevice dev(GloveSimConfig{});
    ASSERT_TRUE(dev.open(QIODevice::ReadWrite));
    int ready = 0;
    QObject::connect(&dev, &QIODevice::readyRead, [&] { ++ready; });
    QElapsedTimer t;
    t.start();
    while (ready < 3 && t.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_GE(ready, 3);

    std::vector<orv::wire::SamplePacket> packets;
    orv::wire::SampleStreamDecoder dec;
    dec.push(readAllBytes(dev), packets);
    EXPECT_GE(packets.size(), 1u);
    // Zero skipped bytes means the output began on a packet boundary.
    EXPECT_EQ(dec.skippedBytes(), 0u);
    EXPECT_TRUE(dev.waitForReadyRead(1000));
}

TEST(SimulatedGloveDevice, hangup_endsInputOnceAndFailsWrites)
{
    orv::testsupport::coreApp();
    std::int64_t now = 0;
    GloveSimConfig c;
    c.faults.hangupAfterSec = 0.2;
    SimulatedGloveDevice dev(c, nullptr, [&] { return now; });
    ASSERT_TRUE(dev.open(QIODevice::ReadWrite));
    int finished = 0;
    QObject::connect(&dev, &QIODevice::readChannelFinished, [&] { ++finished; });
    now = 100 * kMs;
    EXPECT_GT(dev.bytesAvailable(), 0);
    now = 300 * kMs;
    // The injected clock stands still at 300 ms, past the hangup at 200 ms, so a real timer has to
    // bound this wait.
    QElapsedTimer t;
    t.start();
    while (finished == 0 && t.elapsed() < 1000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
    EXPECT_EQ(finished, 1);
    EXPECT_TRUE(dev.hungUp());
    EXPECT_EQ(dev.bytesAvailable(), 0);
    char b[4];
    // -1 marks the end of input; 0 would only mean nothing to read yet.
    EXPECT_EQ(dev.read(b, 4), -1);
    EXPECT_EQ(writeBytes(dev, bytesOf("AT+PR\r")), -1);
    // One more turn of the loop would deliver a second finished signal if there were one.
    QCoreApplication::processEvents();
    EXPECT_EQ(finished, 1);
}
