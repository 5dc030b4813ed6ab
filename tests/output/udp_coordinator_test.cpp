// Drives OutputCoordinator end to end: its real send thread sends datagrams to
// a QUdpSocket bound on 127.0.0.1 (ephemeral port) in the test. Paced cases
// replace the clock and the wait with a hand-stepped pair, so every tick runs
// exactly when the test releases it, on a virtual time line.
#include "LatestFrameSlot.h"
#include "OutputCoordinator.h"
#include "PacedClock.h"
#include "PacedWaiter.h"
#include "UdpPacer.h"
#include "UdpSender.h"
#include "udp_datagram_fixture.h"

#include "TestApp.h"
#include "Wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <span>
#include <mutex>
#include <thread>
#include <vector>

using namespace orv;
using namespace orv::testsupport;

namespace {

class FakeClock final : public PacedClock {
public:
    explicit FakeClock(std::atomic<std::int64_t>& now) : m_now(now) {}
    std::int64_t nowNs() const override { return m_now.load(); }
private:
    std::atomic<std::int64_t>& m_now;
};

// Blocks every wait until the test releases it; a release moves the shared
// virtual clock to the wait's deadline plus an optional lateness. A wake()
// ends a wait without moving the clock (the loop then simply waits again).
class StepWaiter final : public PacedWaiter {
public:
    explicit StepWaiter(std::atomic<std::int64_t>& now) : m_now(now) {}

    PacedWaitEnd waitUntil(std::int64_t deadlineNs) override
    {
        std::unique_lock lock(m_mutex);
        ++m_waits;
        m_inWait = true;
        m_deadline = deadlineNs;
        m_cv.notify_all();
        m_cv.wait(lock, [this] { return m_stopped || m_woken || m_releases > 0; });
        PacedWaitEnd end = m_stopped ? PacedWaitEnd::Stopped : m_woken ? PacedWaitEnd::Woken : PacedWaitEnd::Deadline;
        if (end == PacedWaitEnd::Deadline) {
            --m_releases;
            m_now.store(std::max(m_now.load(), deadlineNs) + m_lateNs);
        }
        m_woken = false;
        m_inWait = false;
        m_cv.notify_all();
        return end;
    }
    void wake() override { notify([this] { m_woken = true; }); }
    void stop() override { notify([this] { m_stopped = true; }); }
    void restart() override { notify([this] { m_stopped = false; }); }

    // Test side.
    int waits() { std::lock_guard l(m_mutex); return m_waits; }
    std::int64_t lastDeadline() { std::lock_guard l(m_mutex); return m_deadline; }
    // Waits until the loop sits in a wait that nothing is about to end, after
    // at least n waits in all.
    bool waitForIdle(int n)
    {
        std::unique_lock lock(m_mutex);
        return m_cv.wait_for(lock, std::chrono::seconds(5),
                             [&] { return m_waits >= n && m_inWait && !m_woken && m_releases == 0; });
    }
    // Lets the pending wait end at its deadline (+ late) and returns once the
    // tick it triggers has run and the loop waits again.
    bool step(std::int64_t lateNs = 0)
    {
        int before;
        {
            std::lock_guard l(m_mutex);
            before = m_waits;
            m_lateNs = lateNs;
            ++m_releases;
        }
        m_cv.notify_all();
        return waitForIdle(before + 1);
    }

private:
    void notify(const std::function<void()>& f)
    {
        {
            std::lock_guard l(m_mutex);
            f();
        }
        m_cv.notify_all();
    }

    std::atomic<std::int64_t>& m_now;
    std::mutex m_mutex;
    std::condition_variable m_cv;
    int m_waits = 0;
    int m_releases = 0;
    bool m_inWait = false;
    bool m_stopped = false;
    bool m_woken = false;
    std::int64_t m_lateNs = 0;
    std::int64_t m_deadline = 0;
};

struct Receiver {
    QUdpSocket socket;
    Receiver() { coreApp(); EXPECT_TRUE(socket.bind(QHostAddress::LocalHost, 0)); }
    quint16 port() const { return socket.localPort(); }
    // Collects n datagrams (waiting up to a few seconds for each).
    std::vector<QByteArray> take(int n)
    {
        std::vector<QByteArray> out;
        while (int(out.size()) < n) {
            if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(3000))
                break;
            while (socket.hasPendingDatagrams()) {
                QByteArray d(int(socket.pendingDatagramSize()), 0);
                socket.readDatagram(d.data(), d.size());
                out.push_back(d);
            }
        }
        return out;
    }
    bool empty() { return !socket.hasPendingDatagrams(); }
};

template <typename T>
T field(const QByteArray& d, int offset)
{
    T v;
    std::memcpy(&v, d.constData() + offset, sizeof v);
    return v;
}

constexpr std::int64_t kT0 = 1'000'000'000'000LL;

struct Paced {
    std::atomic<std::int64_t> now{kT0};
    StepWaiter* waiter = nullptr;
    std::unique_ptr<OutputCoordinator> out;
    LatestFrameSlot frameSlots[2];
    Receiver rx;

    Paced()
    {
        auto w = std::make_unique<StepWaiter>(now);
        waiter = w.get();
        coreApp();
        out = std::make_unique<OutputCoordinator>(std::make_unique<FakeClock>(now), std::move(w));
        out->setFrameSlots(frameSlots);
        out->setTarget(QStringLiteral("127.0.0.1"), rx.port());
    }
};

HandFrameSnapshot handFrame(int hand, int index, float xMetres = 0.f)
{
    HandFrameSnapshot s = testfix::datagramSnapshot(hand);
    s.frameIndex = index;
    s.sensorPos[0][0] = xMetres;
    return s;
}

} // namespace

// The socket under the coordinator: an IPv4 target (written as a mapped
// address on a dual-stack socket) and, where the system has it, an IPv6 one;
// a batch arrives whole and in order; a null address is no destination.
TEST(UdpSender, batchArrivesInOrderToEitherAddressFamily)
{
    coreApp();
    UdpSender sender;
    ASSERT_TRUE(sender.open());
    EXPECT_FALSE(sender.destinationFor(QHostAddress(), 15001).valid());
    const std::uint8_t a[] = {1, 2, 3};
    const std::uint8_t b[] = {4, 5, 6, 7};
    const std::span<const std::uint8_t> batch[] = {a, b};
    for (const QHostAddress& host : {QHostAddress(QHostAddress::LocalHost), QHostAddress(QHostAddress::LocalHostIPv6)}) {
        SCOPED_TRACE(host.toString().toStdString());
        QUdpSocket rx;
        if (!rx.bind(host, 0)) {
            EXPECT_EQ(host, QHostAddress(QHostAddress::LocalHostIPv6)) << "IPv4 loopback must bind";
            continue;
        }
        const UdpSender::Destination to = sender.destinationFor(host, rx.localPort());
        ASSERT_TRUE(to.valid());
        EXPECT_TRUE(sender.send(a, to));
        EXPECT_EQ(sender.sendBatch(batch, to), 2);
        std::vector<QByteArray> got;
        while (got.size() < 3 && (rx.hasPendingDatagrams() || rx.waitForReadyRead(3000))) {
            QByteArray d(int(rx.pendingDatagramSize()), 0);
            rx.readDatagram(d.data(), d.size());
            got.push_back(d);
        }
        ASSERT_EQ(got.size(), 3u);
        EXPECT_EQ(got[0], QByteArray("\x01\x02\x03", 3));
        EXPECT_EQ(got[1], QByteArray("\x01\x02\x03", 3));
        EXPECT_EQ(got[2], QByteArray("\x04\x05\x06\x07", 4));
    }
    sender.close();
    EXPECT_FALSE(sender.send(a, sender.destinationFor(QHostAddress(QHostAddress::LocalHost), 15001)));
}

TEST(OutputCoordinatorDirect, eachFrameGoesOutAsOneDatagramOfTheModesSize)
{
    Receiver rx;
    OutputCoordinator out;
    out.setTarget(QStringLiteral("127.0.0.1"), rx.port());
    out.setRateHz(120);
    out.setEnabled(true);
    struct Case { int mode; int size; std::uint8_t flags; } cases[] = {
        {0, 240, 0x00}, {1, 612, 0x01}, {3, 640, 0x03}, {4, 384, 0x00}, {6, 240, 0x00}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        out.setStreamMode(c.mode);
        out.submitSnapshot(handFrame(1, ++n));
        const auto got = rx.take(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].size(), c.size);
        EXPECT_EQ(std::uint8_t(got[0][7]), c.flags);
        EXPECT_EQ(field<std::uint32_t>(got[0], 8), std::uint32_t(n));
    }
    out.resetStreams();   // the counter moves just after the datagram leaves
    const auto k = out.counters();
    EXPECT_EQ(k.sentDatagrams, 5u);
    EXPECT_EQ(k.submittedFrames, 5u);
    EXPECT_EQ(k.failedDatagrams, 0u);
}

TEST(OutputCoordinatorDirect, framesThatMustNotBeSentLeaveTheirTraceInTheCounters)
{
    struct Case { const char* what; bool enabled; int rate; int mode; bool playback; bool skeleton; quint64 submitted; };
    const Case cases[] = {
        {"sending disabled", false, 120, 0, false, true, 0},
        {"above 120 Hz the pacer reads the frameSlots instead", true, 121, 0, false, true, 0},
        {"playback active: drained and discarded", true, 120, 0, true, true, 1},
        {"wrist mode without a skeleton", true, 120, 1, false, false, 1},
        {"body mode never sends hand frames", true, 120, 2, false, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Receiver rx;
        std::atomic<bool> playback{c.playback};
        OutputCoordinator out;
        out.setPlaybackFlag(&playback);
        out.setTarget(QStringLiteral("127.0.0.1"), rx.port());
        out.setStreamMode(c.mode);
        out.setRateHz(c.rate);
        out.setEnabled(c.enabled);
        HandFrameSnapshot s = handFrame(0, 1);
        s.ikValid = c.skeleton ? 1 : 0;
        out.submitSnapshot(s);
        out.resetStreams();   // returns after the drain queued before it
        const auto k = out.counters();
        EXPECT_EQ(k.submittedFrames, c.submitted);
        EXPECT_EQ(k.sentDatagrams, 0u);
        EXPECT_EQ(k.failedDatagrams, 0u);
        EXPECT_TRUE(rx.empty());
    }
}

// Both hands' threads submit at once, so one often finds the other sending
// and leaves its frame in the ring for it: every frame is sent or counted as
// dropped, and each hand's datagrams arrive in submission order.
TEST(OutputCoordinatorDirect, twoHandThreadsAtOnceLoseNothingUncountedAndKeepEachHandsOrder)
{
    Receiver rx;
    const int big = 1 << 21;
    rx.socket.setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, big);
    OutputCoordinator out;
    out.setTarget(QStringLiteral("127.0.0.1"), rx.port());
    out.setRateHz(120);
    out.setStreamMode(int(UdpStreamMode::VlorWrist));
    out.setEnabled(true);
    constexpr int kFrames = 300;
    auto hand = [&](int h) {
        for (int i = 1; i <= kFrames; ++i) {
            out.submitSnapshot(handFrame(h, i));
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    };
    std::thread left(hand, 0), right(hand, 1);
    left.join();
    right.join();
    out.resetStreams();   // a drain queued before it has run
    const auto k = out.counters();
    EXPECT_EQ(k.submittedFrames, 2u * kFrames);
    EXPECT_EQ(k.sentDatagrams + k.ringDrops, 2u * kFrames);
    EXPECT_EQ(k.failedDatagrams, 0u);
    const auto got = rx.take(int(k.sentDatagrams));
    ASSERT_EQ(got.size(), std::size_t(k.sentDatagrams));
    std::uint32_t last[2] = {0, 0};
    for (const QByteArray& d : got) {
        ASSERT_EQ(d.size(), 612);
        const int h = std::uint8_t(d[5]) == 1 ? 0 : 1;   // header hand byte: 1 left, 2 right
        const std::uint32_t index = field<std::uint32_t>(d, 8);
        EXPECT_GT(index, last[h]) << "hand " << h << " out of order";
        last[h] = index;
    }
}

TEST(OutputCoordinatorDirect, fullRingDropsTheOldestAndSendsTheRestInOrder)
{
    // Body mode at 120 Hz: frames are queued while the pacing loop holds the
    // send thread in its wait.
    Paced p;
    p.out->setRateHz(120);
    p.out->setEnabled(true);
    p.out->setStreamMode(2);
    ASSERT_TRUE(p.waiter->waitForIdle(1));
    for (int i = 1; i <= 17; ++i)
        p.out->submitSnapshot(handFrame(1, i));
    EXPECT_EQ(p.out->counters().submittedFrames, 17u);
    EXPECT_EQ(p.out->counters().ringDrops, 1u);
    p.out->setStreamMode(0);   // wakes the wait; the queued drain now sends
    const auto got = p.rx.take(16);
    ASSERT_EQ(got.size(), 16u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(field<std::uint32_t>(got[std::size_t(i)], 8), std::uint32_t(i + 2));
    EXPECT_TRUE(waitUntil([&] { return !p.out->isPacing(); }));
}

TEST(OutputCoordinatorPaced, at240HzEveryTickSendsTheTargetTimeAndInterpolates)
{
    Paced p;
    p.out->setEnabled(true);
    p.out->setStreamMode(0);
    p.out->setRateHz(240);
    ASSERT_TRUE(p.waiter->waitForIdle(1));
    const std::int64_t period = 1'000'000'000LL / 240;
    std::int64_t prevTs = 0;
    int frame = 0;
    for (int k = 1; k <= 9; ++k) {
        if (k % 2 == 1) {   // a 120 Hz glove: a new frame every second tick, 1 mm further each
            p.frameSlots[1].write(handFrame(1, frame + 1, 0.001f * float(frame)));
            ++frame;
        }
        ASSERT_TRUE(p.waiter->step());
        const auto got = p.rx.take(1);
        ASSERT_EQ(got.size(), 1u) << "tick " << k;
        const std::int64_t ts = field<std::int64_t>(got[0], 12);
        EXPECT_EQ(ts, kT0 + k * period - UdpPacer::kRenderDelayNs);
        if (prevTs) {
            EXPECT_EQ(ts - prevTs, period);
        }
        prevTs = ts;
        const float x = field<float>(got[0], 24);   // thumb sensor x, mm
        const double expected = k < 3 ? 0.0 : double(ts - (kT0 + period)) / double(2 * period);
        EXPECT_NEAR(x, expected, 2e-3) << "tick " << k;
    }
    EXPECT_TRUE(p.rx.empty()) << "one datagram per tick for the one live hand";
}

TEST(OutputCoordinatorPaced, lateTickSchedulesNowPlusPeriodAndRateChangeActsAtOnce)
{
    Paced p;
    p.out->setEnabled(true);
    p.out->setStreamMode(1);
    p.out->setRateHz(240);
    ASSERT_TRUE(p.waiter->waitForIdle(1));   // first tick ran with nothing to send
    p.frameSlots[0].write(handFrame(0, 1));
    const std::int64_t period = 1'000'000'000LL / 240;
    ASSERT_TRUE(p.waiter->step(3 * period));   // woke three periods late
    EXPECT_EQ(p.waiter->lastDeadline(), p.now.load() + period);
    auto got = p.rx.take(1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].size(), 612);
    EXPECT_EQ(std::uint8_t(got[0][7]), 0x05) << "paced wrist datagram";
    EXPECT_TRUE(p.rx.empty()) << "no burst after a late tick";

    const int waits = p.waiter->waits();
    const std::int64_t at = p.now.load();
    p.out->setRateHz(200);   // interrupts the wait; deadline = now, period 5 ms
    ASSERT_TRUE(p.waiter->waitForIdle(waits + 1));
    EXPECT_EQ(p.waiter->lastDeadline(), at + 5'000'000);
    EXPECT_EQ(p.rx.take(1).size(), 1u) << "the restarted schedule is due at once";
}

TEST(OutputCoordinatorPaced, bodyModeSendsOneBodyDatagramPerTickWhileAFrameIsHeld)
{
    Paced p;
    p.out->setEnabled(true);
    p.out->setRateHz(120);
    p.out->setStreamMode(2);
    ASSERT_TRUE(p.waiter->waitForIdle(1));
    ASSERT_TRUE(p.waiter->step());
    EXPECT_TRUE(p.rx.empty()) << "no body frame yet";

    const BodyOutputFrame b = testfix::datagramBody();
    p.out->setBodyFrame(b.position, b.rotation, b.timestampNs, b.buttons, b.analog);
    p.out->setBodyFrame(nullptr, b.rotation, 1, b.buttons, b.analog);   // ignored
    for (int k = 0; k < 2; ++k) {
        ASSERT_TRUE(p.waiter->step());
        const auto got = p.rx.take(1);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].size(), 1860);
        EXPECT_EQ(field<std::uint64_t>(got[0], 6), b.timestampNs);
    }
    EXPECT_TRUE(p.rx.empty());
    p.out->resetStreams();   // also drops the body frame
    ASSERT_TRUE(p.waiter->step());
    EXPECT_TRUE(p.rx.empty());
    EXPECT_EQ(p.out->counters().sentDatagrams, 2u);
}

TEST(OutputCoordinatorPaced, realClockAt240HzStreamsPacedWristDatagramsAndStopsCleanly)
{
    Receiver rx;
    LatestFrameSlot frameSlots[2];
    frameSlots[0].write(handFrame(0, 1));
    auto out = std::make_unique<OutputCoordinator>();
    out->setFrameSlots(frameSlots);
    out->setTarget(QStringLiteral("127.0.0.1"), rx.port());
    out->setStreamMode(1);
    out->setEnabled(true);
    out->setRateHz(240);
    const auto got = rx.take(5);
    ASSERT_GE(got.size(), 5u);
    for (const QByteArray& d : got) {
        EXPECT_EQ(d.size(), 612);
        EXPECT_EQ(std::uint8_t(d[7]), 0x05);
        EXPECT_EQ(std::uint8_t(d[5]), 1) << "left hand";
    }
    out.reset();   // must end the tick loop and the thread
}

TEST(OutputCoordinatorTarget, addressNameAndUnresolvableHost)
{
    Receiver rx;
    OutputCoordinator out;
    QSignalSpy messages(&out, &OutputCoordinator::statusMessage);
    out.setTarget(QString(), 0);
    EXPECT_EQ(out.targetAddress(), QHostAddress(QHostAddress::LocalHost));
    EXPECT_EQ(out.targetPort(), 15001);

    out.setTarget(QStringLiteral("localhost"), rx.port());
    ASSERT_TRUE(waitUntil([&] { return !out.targetAddress().isNull(); }));
    EXPECT_EQ(out.targetAddress(), QHostAddress(QHostAddress::LocalHost));
    out.setEnabled(true);
    out.submitSnapshot(handFrame(1, 1));
    EXPECT_EQ(rx.take(1).size(), 1u) << "a resolved name is really used";

    out.setTarget(QStringLiteral("bad host!"), rx.port());
    ASSERT_TRUE(waitUntil([&] {
        for (const auto& args : messages)
            if (args.at(0).toString().contains(QStringLiteral("无法解析")))
                return true;
        return false;
    }));
    EXPECT_TRUE(out.targetAddress().isNull()) << "never silently 127.0.0.1";
    out.submitSnapshot(handFrame(1, 2));
    out.resetStreams();
    EXPECT_EQ(out.counters().failedDatagrams, 1u);
    EXPECT_TRUE(rx.empty());
}

TEST(OutputCoordinatorSettings, rateIsClampedAndEnableAnnouncesTheTarget)
{
    // The send thread's event loop needs the application object, or the
    // destructor's blocking call waits out its whole bound.
    coreApp();
    OutputCoordinator out;
    QSignalSpy messages(&out, &OutputCoordinator::statusMessage);
    out.setRateHz(0);
    EXPECT_EQ(out.rateHz(), 1);
    out.setRateHz(500);
    EXPECT_EQ(out.rateHz(), 240);
    out.setTarget(QStringLiteral("10.1.2.3"), 16001);
    out.setEnabled(true);
    ASSERT_EQ(messages.size(), 1);
    EXPECT_EQ(messages.at(0).at(0).toString(), QStringLiteral("UDP 发送: 10.1.2.3:16001 @ 240 Hz"));
}

TEST(OutputCoordinatorRecording, refusedOrFailedStartReturnsTheSwitchToOff)
{
    coreApp();
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    OutputCoordinator out;
    QSignalSpy messages(&out, &OutputCoordinator::statusMessage);
    QSignalSpy requestChanged(&out, &OutputCoordinator::recordingRequestChanged);
    QSignalSpy finished(&out, &OutputCoordinator::recordingFinished);

    // No folder: refused at once, and the next request is not swallowed.
    out.setStorageDir(QString());
    EXPECT_FALSE(out.setRecording(true));
    EXPECT_FALSE(out.recordingRequested());
    EXPECT_FALSE(out.setRecording(true));

    // A folder that cannot be made: the start fails later, the request drops to off.
    QFile blocker(tmp.filePath(QStringLiteral("not_a_dir")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    out.setStorageDir(tmp.filePath(QStringLiteral("not_a_dir/sub")));
    EXPECT_TRUE(out.setRecording(true));
    ASSERT_TRUE(waitUntil([&] { return requestChanged.size() == 1; }));
    EXPECT_FALSE(requestChanged.at(0).at(0).toBool());
    EXPECT_FALSE(out.recordingRequested());
    EXPECT_FALSE(out.isRecording());

    // A good folder: starts once, stops on request.
    out.setStorageDir(tmp.path());
    QSignalSpy started(&out, &OutputCoordinator::recordingStarted);
    EXPECT_TRUE(out.setRecording(true));
    EXPECT_TRUE(out.setRecording(true));   // same request: nothing new
    ASSERT_TRUE(waitUntil([&] { return started.size() == 1; }));
    EXPECT_TRUE(out.isRecording());
    const int finishedBefore = finished.size();
    EXPECT_TRUE(out.setRecording(false));
    EXPECT_EQ(messages.last().at(0).toString(), QStringLiteral("录制: 关"));
    ASSERT_TRUE(waitUntil([&] { return finished.size() == finishedBefore + 1; }));
    EXPECT_EQ(requestChanged.size(), 1) << "a requested stop is not reported as a lost recording";
    EXPECT_EQ(started.size(), 1);
}
